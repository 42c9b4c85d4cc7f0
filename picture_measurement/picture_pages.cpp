/*
 * Expands a list of picture entries into one entry per chosen page, and turns the --pages option
 * text to and from a PageChoice. parsePageChoice and pageChoiceText agree on the forms "all", "N"
 * and "N-M". entriesPerPage asks pagesOf for each usable entry's page count: pagesOf reads the
 * file's first eight bytes for its format and, for a TIFF, counts its directories. onPage then
 * copies the entry once per page. A picture whose count cannot be told keeps a single entry, so
 * measuring it later reports the reason.
 */
#include "picture_pages.h"

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "decoding/slide_decoder.h"
#include "decoding/tiff_directories.h"

#include <QRegularExpression>

namespace picture_measurement {

namespace {

// How many pages the file has, as far as its first bytes and directories
// tell; nothing when it cannot be opened or is a TIFF whose header cannot
// be read (its measurement then says why).
std::optional<std::int64_t> pagesOf(const QByteArray& path)
{
    decoding::FileSource file;
    // A non-empty result from open is a failure; the caller then keeps one entry, and opening it
    // again at measuring time gives the message.
    if (!file.open(path.toStdString()).empty())
        return std::nullopt;
    char head[8] = {};
    const std::int64_t got = file.readAt(0, head, sizeof head);
    // A failed read may return a negative count, clamped to zero so the signature is taken from an
    // empty view; a file shorter than eight bytes gives only the bytes it has.
    const auto format =
        decoding::formatOfSignature(std::string_view(head, std::size_t(std::max<std::int64_t>(got, 0))));
    if (format == decoding::PictureFormat::Unknown)
        return std::nullopt;
    // Any recognised format other than TIFF holds one picture, so no directory is walked.
    if (format != decoding::PictureFormat::Tiff)
        return 1;
    const decoding::TiffDirectories directories(file);
    if (!directories.valid())
        return std::nullopt;
    const std::int64_t pages = directories.countDirectories();
    // A TIFF with no directory counted is handled like one whose header cannot be read.
    if (pages < 1)
        return std::nullopt;
    // A slide's pages are its levels: one picture.
    if (pages > 1 && decoding::isWholeSlide(path.toStdString()))
        return 1;
    return pages;
}

PictureEntry onPage(const PictureEntry& entry, std::int64_t page)
{
    PictureEntry paged = entry;
    paged.page = page;
    return paged;
}

} // namespace

std::optional<PageChoice> parsePageChoice(const QString& text)
{
    if (text == QLatin1String("all"))
        return PageChoice{true, 1, kMaxPage};
    // At most eight digits on each side keeps toLongLong far from overflow; the range check below
    // then bounds the numbers. "3-2" matches but fails last < first, "0" fails first < 1, and "2-"
    // or " 2" do not match at all.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,8})(?:-([0-9]{1,8}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const std::int64_t first = match.captured(1).toLongLong();
    const std::int64_t last = match.hasCaptured(2) ? match.captured(2).toLongLong() : first;
    if (first < 1 || last < first || last > kMaxPage)
        return std::nullopt;
    return PageChoice{false, first, last};
}

QString pageChoiceText(const PageChoice& choice)
{
    if (choice.all)
        return QStringLiteral("all");
    if (choice.first == choice.last)
        return QString::number(choice.first);
    return QStringLiteral("%1-%2").arg(choice.first).arg(choice.last);
}

std::vector<PictureEntry> entriesPerPage(const std::vector<PictureEntry>& entries, const PageChoice& choice)
{
    std::vector<PictureEntry> paged;
    paged.reserve(entries.size());
    for (const PictureEntry& entry : entries) {
        if (!entry.ok()) {
            // A failed entry is not opened at all: it keeps one row, at the choice's first page.
            paged.push_back(onPage(entry, choice.first));
            continue;
        }
        const std::optional<std::int64_t> pages = pagesOf(entry.path);
        if (!pages) {
            paged.push_back(onPage(entry, choice.first));
            continue;
        }
        // With "all" every page is taken. For "2-5" on a 3-page TIFF, last is min(5, 3) = 3, so
        // pages 2 and 3 become entries.
        const std::int64_t last = choice.all ? *pages : std::min(choice.last, *pages);
        for (std::int64_t page = choice.first; page <= last; ++page)
            paged.push_back(onPage(entry, page));
        if (!choice.all && choice.last > *pages) {
            // The failed page is the first one past the end that the choice names: "2-5" on 3
            // pages gives page max(2, 4) = 4, while "7-9" gives no page in the loop above and
            // fails at page max(7, 4) = 7.
            PictureEntry missing = onPage(entry, std::max(choice.first, *pages + 1));
            // The decoder's own sentence, so a page is missing in the same words by every route.
            missing.failure = QString::fromStdString(decoding::missingPageText(*pages, missing.page));
            paged.push_back(std::move(missing));
        }
    }
    return paged;
}

QString nameWithPage(const QString& name, std::int64_t page)
{
    return QStringLiteral("%1 (page %2)").arg(name).arg(page);
}

} // namespace picture_measurement
