/*
 * Builds an HTML review page and its thumbnails' folder from one card per picture. open() checks
 * the target page and any existing "_files" folder, then makes a private temporary folder beside
 * the target. add() writes each card's thumbnail into that folder, keeps a slim copy of the card
 * in memory and appends the whole card to a spill file. finish() adds the run-wide flags, has
 * writePage() stream the page into the temporary folder by reading each card back from the spill,
 * swaps the folder into place with placeFolder() and renames the page onto the target. m_cards,
 * m_flags, m_thumbnails and m_spilledAt are all indexed by the card's position, so open() must
 * come before add() for thumbnails to be kept, and finish() comes after the last add().
 */
#include "report_writer.h"

#include "flags.h"
#include "own_temporaries.h"
#include "page_assets.h"

#include "measure/object_csv.h"

#include <QDateTime>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace report {

namespace {

// A marker file in the thumbnails' folder listing the files the report put
// there, one name a line after its first line: a rerun replaces only a
// folder that holds it and nothing else, never one of somebody else's of
// the same name nor a file somebody put into a report's folder.
const QString kMarker = QStringLiteral(".skotula-report");
// The page while it is written, in the temporary folder.
const QString kPartialPage = QStringLiteral(".skotula-page.part");
// Opens every marker written by placeFolder(); folderRefusal() rejects a non-empty marker whose
// first line differs, and reads the following lines as the names the folder may hold.
const QByteArray kMarkerFirstLine = QByteArrayLiteral("skotula review report's folder: the files it wrote");
// An earlier version's marker was empty: its files were the thumbnails alone.
const QRegularExpression kOldThumbnail(QStringLiteral("^[0-9]{5,}\\.(jpg|png|svg)$"));
// Pictures named per run flag in the summary line at most.
constexpr int kNamedInSummary = 5;

// Formats one card field for the page. It shows nothing when the field is absent, digit-groups
// count fields, and rescales and rounds the parsed value when significant digits or decimals are
// set; otherwise it keeps the raw text. For example, a dark_fraction of "0.1234" with scale 100,
// two decimals and no significant digits gives "12.34" followed by a no-break space and "%".
QString shownNumber(const Card& card, const CardNumber& number)
{
    const QString text = card.text(number.field);
    // An empty result makes cardHtml() leave out the whole row for this number.
    if (text.isEmpty())
        return QString();
    QString shown = text;
    // Counts keep their exact digits; only thin spaces are added between groups.
    if (number.count) {
        shown = groupedDigits(text);
    } else if (number.significant > 0 || number.decimals >= 0) {
        const auto value = card.number(number.field);
        // Text that does not parse as a number is dropped rather than shown unscaled next to a
        // unit.
        if (!value)
            return QString();
        // A significant-digit count wins, with number.decimals as its cap; otherwise the value
        // gets exactly number.decimals decimals.
        shown = number.significant > 0 ? readableNumber(*value * number.scale, number.significant, number.decimals)
                                       : QString::number(*value * number.scale, 'f', number.decimals);
    }
    // The no-break space keeps a number and its unit on one line when the card wraps.
    return number.unit.isEmpty() ? shown : shown + QChar(0x00a0) + number.unit;
}

// One unit spelling and one decimal point on the page: the run's facts come
// from files and options that write "mm2" and, in calib.cfg, a comma.
QString pageUnits(QString text) { return text.replace(QLatin1String("mm2"), QStringLiteral("mm²")); }
// Every comma becomes a point, so "0,0123" reads "0.0123"; the limit, slope and intercept are
// shown through this function.
QString pageNumber(QString text) { return text.replace(u',', u'.'); }

QString calibrationText(const RunFacts& facts)
{
    QString source;
    if (facts.calibrationSource == QLatin1String("defaults"))
        source = QStringLiteral("the defaults: no calibration was fitted");
    else if (facts.calibrationSource == QLatin1String("options"))
        source = QStringLiteral("given as --slope and --intercept");
    else
        source = QStringLiteral("from ") + facts.calibrationSource;
    return QStringLiteral("slope %1 mm² per pixel, intercept %2 mm² (%3)")
        .arg(pageNumber(facts.slope), pageNumber(facts.intercept), source);
}

// The URL of a file in the thumbnails' folder, relative to the page.
QString relativeUrl(const QString& folderName, const QString& file)
{
    // The folder and file names are encoded apart, keeping only letters, digits and "-._~", and
    // the joining slash is added raw. A space or "#" in a name therefore cannot break the link:
    // "my run_files" gives "my%20run_files/00001.jpg".
    return QString::fromUtf8(QUrl::toPercentEncoding(folderName, "-._~") + '/'
                             + QUrl::toPercentEncoding(file, "-._~"));
}

} // namespace

// Puts a narrow no-break space (U+202F) between groups of three digits, counting from the right,
// but only for five digits or more: "1234" stays as it is, while "-12345" becomes "-12 345". The
// input must be a whole number with no decimal point, which is how readableNumber() calls it.
QString groupedDigits(const QString& digits)
{
    const bool negative = digits.startsWith(u'-');
    QString whole = negative ? digits.mid(1) : digits;
    if (whole.size() >= 5) {
        // Insertions go from right to left, so each one shifts only characters that were already
        // grouped. With five digits, "at" is 2 and then -1, so exactly one space goes in.
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
            whole.insert(at, QChar(0x202f));
    }
    return negative ? QStringLiteral("-") + whole : whole;
}

// Rounds to `significant` significant digits, never keeping more than maxDecimals decimals when
// that is non-negative, then groups the whole part. A value that is not finite gives empty text.
// For example, 1234.5678 with (7, 2) has magnitude 3, so 7-1-3 = 3 decimals, capped to 2, giving
// "1234.57". And 12345678.9 with 7 significant digits needs -1 decimals: 1234568 followed by one
// zero gives "12 345 680".
QString readableNumber(double value, int significant, int maxDecimals)
{
    if (!std::isfinite(value))
        return QString();
    const double size = std::abs(value);
    // Zero has no logarithm, so it counts as magnitude 0 and gets significant-1 decimals.
    const int magnitude = size > 0 ? int(std::floor(std::log10(size))) : 0;
    int decimals = significant - 1 - magnitude;
    if (maxDecimals >= 0)
        decimals = std::min(decimals, maxDecimals);
    QString text;
    if (decimals >= 0) {
        text = QString::number(value, 'f', decimals);
    } else {
        // Beyond the significant digits the whole part is zeros: its leading
        // digits rounded as a whole number, the zeros written out.
        const double leading = std::round(size / std::pow(10.0, -decimals));
        // The leading digits are rounded from the absolute size, and the sign is added afterwards,
        // so negative values round the same way as positive ones.
        text = QString::number(leading, 'f', 0) + QString(-decimals, u'0');
        if (value < 0)
            text.prepend(u'-');
    }
    // Only the digits before the point are grouped; the decimals are kept exactly as
    // QString::number wrote them.
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.left(point);
    return groupedDigits(whole) + (point < 0 ? QString() : text.mid(point));
}

// Lists the numbers a card can show. The list's order sets the order of rows on each card, the
// data-n-* attributes, the sort options, and the slots of m_numberShown. The list is static, so
// every caller shares one instance.
const std::vector<CardNumber>& cardNumbers()
{
    // Measured numbers with seven significant digits at most, the scale
    // with six; counts exact.
    static const std::vector<CardNumber> numbers{
        {QStringLiteral("dark_area_mm2"), QStringLiteral("Dark area"), QStringLiteral("mm²"), 1, 2, 7},
        {QStringLiteral("dark_fraction"), QStringLiteral("Dark fraction"), QStringLiteral("%"), 100, 2},
        {QStringLiteral("dark_pixels"), QStringLiteral("Dark pixels"), QString(), 1, -1, 0, true},
        {QStringLiteral("objects"), QStringLiteral("Objects"), QString(), 1, -1, 0, true},
        {QStringLiteral("object_area_mm2"), QStringLiteral("Object area"), QStringLiteral("mm²"), 1, 2, 7},
        {QStringLiteral("picture_area_mm2"), QStringLiteral("Picture area"), QStringLiteral("mm²"), 1, 2, 7},
        {QStringLiteral("dpi_x"), QStringLiteral("Resolution"), QStringLiteral("dpi"), 1, 2, 7},
        {QStringLiteral("mm2_per_pixel"), QStringLiteral("Scale"), QStringLiteral("mm²/pixel"), 1, -1, 6},
        {QStringLiteral("severity"), QStringLiteral("Severity"), QStringLiteral("%"), 100, 2},
        {QStringLiteral("lesion_area_mm2"), QStringLiteral("Lesion area"), QStringLiteral("mm²"), 1, 2, 7},
    };
    return numbers;
}

// Only works out the folder name; nothing on disk is touched until open() is called.
ReportWriter::ReportWriter(QString target, bool replace)
    : m_target(std::move(target)), m_folder(folderFor(m_target)), m_replace(replace)
{
}

// A temporary folder that was never put in place is deleted together with every thumbnail in it.
// Its name is then passed to forgetTemporary, as every path that ends a temporary's life does.
ReportWriter::~ReportWriter()
{
    if (m_partial.isEmpty())
        return;
    QDir(m_partial).removeRecursively();
    forgetTemporary(QFile::encodeName(m_partial));
}

// Strips the last extension and adds "_files" in the same directory, so "/out/run.html" gives
// "/out/run_files". A name with a dot only at position 0, such as ".html", keeps its whole name.
QString ReportWriter::folderFor(const QString& target)
{
    const QFileInfo info(target);
    QString base = info.fileName();
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot > 0)
        base.truncate(dot);
    return info.dir().filePath(base + QStringLiteral("_files"));
}

// finish() writes these bytes first in every page; open() compares an existing file's first bytes
// with them to recognise an earlier report.
QByteArray ReportWriter::signature() { return QByteArrayLiteral("<!DOCTYPE html>\n<!-- skotula review report -->\n"); }

// Returns empty text when the folder may be created or replaced, and a reason otherwise. Several
// things are refused: a symlink, anything that is not a directory, and a folder without a regular
// marker file of at most 16 MiB. Given an empty marker, every other entry must match
// kOldThumbnail. Otherwise the marker's first line must match, and every other entry must be a
// regular, non-symlink file listed in it. A folder whose marker lists 00001.jpg but which also
// holds notes.txt is refused, with notes.txt named.
QString ReportWriter::folderRefusal(const QString& folder)
{
    const QFileInfo info(folder);
    // exists() follows links, so a dangling symlink is caught by isSymLink() and refused below
    // instead of being taken as free.
    if (!info.exists() && !info.isSymLink())
        return QString();
    const QString notOurs = QStringLiteral("%1 already exists and is not a report's folder of this program; not replaced");
    if (!info.isDir() || info.isSymLink())
        return notOurs.arg(folder);
    QFile marker(QDir(folder).filePath(kMarker));
    const QFileInfo markerInfo(marker.fileName());
    // Bounded: a list of names, not somebody's large file of that name.
    if (!markerInfo.isFile() || markerInfo.isSymLink() || markerInfo.size() > (16 << 20)
        || !marker.open(QIODevice::ReadOnly))
        return notOurs.arg(folder);
    const QByteArray listed = marker.readAll();
    QSet<QString> own;
    const bool old = listed.isEmpty();
    if (!old) {
        // The marker is not empty here, so the list has a first line; an empty line left by a
        // trailing newline is skipped.
        QList<QByteArray> lines = listed.split('\n');
        if (lines.front() != kMarkerFirstLine)
            return notOurs.arg(folder);
        for (const QByteArray& line : lines.mid(1))
            if (!line.isEmpty())
                own.insert(QString::fromUtf8(line));
    }
    // Hidden and system entries are listed as well, so a dotfile or special file also stops the
    // replacement.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name == kMarker)
            continue;
        const bool listedHere = old ? kOldThumbnail.match(name).hasMatch() : own.contains(name);
        if (!listedHere || !entry.isFile() || entry.isSymLink())
            return QStringLiteral("%1 holds %2, which no earlier report wrote; not replaced").arg(folder, name);
    }
    return QString();
}

// Returns empty text on success, or the reason nothing can be written. The target must end in
// .html or .htm in any case. An existing target must be a regular, non-symlink file that is either
// an earlier report or allowed by m_replace. The thumbnails' folder must pass folderRefusal(). The
// temporary folder is created in the target's own directory, which keeps the later renames within
// one filesystem.
QString ReportWriter::open()
{
    const QFileInfo target(m_target);
    if (!m_target.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)
        && !m_target.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
        return QStringLiteral("--report takes a file name ending in .html or .htm, not %1").arg(m_target);
    if (target.exists() || target.isSymLink()) {
        if (!target.isFile() || target.isSymLink())
            return QStringLiteral("%1 is not a regular file; not replaced").arg(m_target);
        QFile existing(m_target);
        // A file that cannot be opened or read counts as not being a report of this program.
        const bool ours = existing.open(QIODevice::ReadOnly)
                          && existing.read(signature().size()) == signature();
        // The overwrite option only lets a foreign page be replaced; the folder check below still
        // applies.
        if (!ours && !m_replace)
            return QStringLiteral("%1 already exists and is not a report of this program; not replaced (see --overwrite)")
                .arg(m_target);
    }
    if (QString refusal = folderRefusal(m_folder); !refusal.isEmpty())
        return refusal;
    const QString parent = target.absolutePath();
    const QByteArray parentName = QFile::encodeName(parent);
    removeStaleTemporaries(parentName);
    QByteArray partial;
    int error = 0;
    // Up to 100 names are tried. Only EEXIST leads to another try; any other mkdir error stops at
    // once and is the one reported.
    for (int attempt = 0; attempt < 100 && partial.isEmpty(); ++attempt) {
        const QByteArray name = ownTemporaryName(parentName, "-report");
        // The owner's alone until it is put in place.
        if (createTemporary(name, [&] { return ::mkdir(name.constData(), 0700) == 0; }))
            partial = name;
        else if ((error = errno) != EEXIST)
            break;
    }
    if (partial.isEmpty())
        return QStringLiteral("cannot write into %1: %2").arg(parent, QString::fromLocal8Bit(std::strerror(error)));
    // From here on the destructor owns the cleanup of this folder.
    m_partial = QFile::decodeName(partial);
    QFile marker(QDir(m_partial).filePath(kMarker));
    // The marker starts out empty; placeFolder() fills it in with the list of thumbnails before
    // the folder takes the report's name.
    if (!marker.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write into %1: %2").arg(parent, marker.errorString());
    return QString();
}

// Records one picture and returns empty text, or the reason its thumbnail could not be written;
// the card is counted and kept either way. Thumbnails are named after the 1-based position, padded
// to five digits, so the third card with a "jpg" suffix gives "00003.jpg". m_numberShown notes
// every number that at least one card had, for the sort menu.
QString ReportWriter::add(Card card)
{
    const std::size_t index = m_cards.size();
    QString failure;
    QString name;
    // Measured cards feed the counts, the object plot, and whether that plot is drawn at all.
    if (card.measured()) {
        ++m_measured;
        if (!card.text(QStringLiteral("objects")).isEmpty())
            m_objects = true;
        for (double area : card.extras.objectAreas)
            m_objectAreas.add(area);
    } else {
        ++m_failed;
    }
    // Before open() there is no folder to write into, so cards then get no thumbnail.
    if (!card.extras.thumbnail.isEmpty() && !m_partial.isEmpty()) {
        name = QStringLiteral("%1.%2").arg(index + 1, 5, 10, QLatin1Char('0')).arg(card.extras.thumbnailSuffix);
        QFile file(QDir(m_partial).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(card.extras.thumbnail) != card.extras.thumbnail.size()) {
            failure = QStringLiteral("cannot write its thumbnail in %1: %2").arg(m_partial, file.errorString());
            // A cleared name makes the card show "no thumbnail" and keeps the file out of the
            // marker's list.
            name.clear();
        }
    }
    m_thumbnails.push_back(name);
    m_flags.push_back(pictureFlags(card));
    const std::vector<CardNumber>& numbers = cardNumbers();
    // The table never changes size, so this grows the vector only on the first call.
    m_numberShown.resize(numbers.size(), false);
    for (std::size_t n = 0; n < numbers.size(); ++n)
        m_numberShown[n] = m_numberShown[n] || !card.text(numbers[n].field).isEmpty();

    // The card whole waits in the spill file; memory keeps what the run's
    // flags and plots read, each field name one copy for all the cards.
    QByteArray bytes;
    {
        // The order and types written here must match card()'s reads exactly; changing either one
        // means changing both.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << card.file << card.failure << quint32(card.fields.size());
        for (const Field& field : card.fields)
            out << field.name << field.value;
        const CardExtras& extras = card.extras;
        out << qint32(extras.thumbnailWidth) << qint32(extras.thumbnailHeight) << quint64(extras.objectsTouchingEdge)
            << quint32(extras.leaves.size());
        for (const CardExtras::Leaf& leaf : extras.leaves)
            out << quint64(leaf.number) << quint64(leaf.pixels) << quint64(leaf.lesionPixels) << quint64(leaf.lesions);
        out << quint64(extras.leavesNotListed) << quint64(extras.lesions);
    }
    // Each record is a quint32 length followed by its bytes, and m_spilledAt keeps the offset
    // where the length starts.
    const quint32 size = quint32(bytes.size());
    m_spilledAt.push_back(m_spill.size());
    // A failed append closes the spill rather than stopping the run; the problem shows up in
    // writePage() through card() and m_spill.failure().
    if (!m_spill.append(&size, sizeof size) || !m_spill.append(bytes.constData(), std::size_t(bytes.size())))
        m_spill.close();
    // Only the fields read by runFlags, the plots and the summary stay in memory; dpi_y is among
    // them although no card row shows it.
    static const QStringList kHeld{QStringLiteral("dark_fraction"), QStringLiteral("objects"),
                                   QStringLiteral("dpi_x"), QStringLiteral("dpi_y"), QStringLiteral("severity")};
    Card held;
    held.file = card.file;
    // The held copy keeps a short failure text only; the page reads the real reason back from the
    // spill.
    if (!card.measured())
        held.failure = QStringLiteral("-");
    for (const QString& field : kHeld) {
        QString value = card.text(field);
        if (value.isEmpty())
            continue;
        // Trims the spare capacity so that each held value costs only its own characters.
        value.squeeze();
        held.fields.push_back({field, value});
    }
    held.fields.shrink_to_fit();
    m_cards.push_back(std::move(held));
    return failure;
}

// Reads a card back from its spill record: the length, then that many bytes, decoded in add()'s
// order. It gives nothing when either read fails or the stream ends in an error. The index must be
// lower than the number of cards added, since m_spilledAt is read unchecked.
std::optional<Card> ReportWriter::card(std::size_t index)
{
    quint32 size = 0;
    if (!m_spill.read(m_spilledAt[index], &size, sizeof size))
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!m_spill.read(m_spilledAt[index] + sizeof size, bytes.data(), size))
        return std::nullopt;
    QDataStream in(bytes);
    Card card;
    quint32 fields = 0;
    in >> card.file >> card.failure >> fields;
    card.fields.resize(fields);
    for (Field& field : card.fields)
        in >> field.name >> field.value;
    CardExtras& extras = card.extras;
    qint32 width = 0, height = 0;
    quint64 touching = 0;
    quint32 leaves = 0;
    in >> width >> height >> touching >> leaves;
    extras.thumbnailWidth = width;
    extras.thumbnailHeight = height;
    extras.objectsTouchingEdge = touching;
    extras.leaves.resize(leaves);
    for (CardExtras::Leaf& leaf : extras.leaves) {
        quint64 number = 0, pixels = 0, lesionPixels = 0, lesions = 0;
        in >> number >> pixels >> lesionPixels >> lesions;
        leaf = {number, pixels, lesionPixels, lesions};
    }
    quint64 notListed = 0, lesions = 0;
    in >> notListed >> lesions;
    extras.leavesNotListed = notListed;
    extras.lesions = lesions;
    // One check after all the reads catches a record that is cut short or damaged at any point.
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return card;
}

// Puts the temporary folder in place under the report's folder name and returns empty text, or a
// reason. It opens the folder's mode, writes the final marker, checks the existing folder again,
// moves that folder aside, renames the new one into place, then deletes the old one. If the rename
// fails, the old folder is moved back.
QString ReportWriter::placeFolder()
{
    // The old folder (a report of ours) steps aside under a hidden name,
    // the new one takes its name, then the old one goes.
    // A temporary folder is the owner's alone; a report's folder is read
    // as any output file is, with the mode the umask gives.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(m_partial).constData(), 0777 & ~mask);
    // What the marker says the folder holds, and again whether the old
    // folder holds nothing else: a file put there during the run stays.
    {
        QFile marker(QDir(m_partial).filePath(kMarker));
        // The marker lists only the thumbnails that were written, for example the first line
        // followed by "00001.jpg" and "00003.png", one per line.
        QByteArray listed = kMarkerFirstLine + '\n';
        for (const QString& name : m_thumbnails)
            if (!name.isEmpty())
                listed += name.toUtf8() + '\n';
        // Truncate drops anything open() left in the file; a short write or a failed flush stops
        // the placing before any rename.
        if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) || marker.write(listed) != listed.size()
            || !marker.flush())
            return QStringLiteral("cannot write into %1: %2").arg(m_partial, marker.errorString());
    }
    // The check is repeated because a file added to the old folder during the run must keep that
    // folder from being replaced.
    if (QString refusal = folderRefusal(m_folder); !refusal.isEmpty())
        return refusal;
    QByteArray aside;
    const QByteArray folder = QFile::encodeName(m_folder);
    // folderRefusal() has just passed, so an existing directory here is an earlier report's folder
    // and can be moved aside.
    if (QFileInfo(m_folder).isDir()) {
        aside = ownTemporaryName(QFile::encodeName(QFileInfo(m_partial).absolutePath()), "-old");
        if (!createTemporary(aside, [&] { return ::rename(folder.constData(), aside.constData()) == 0; }))
            return QStringLiteral("cannot replace %1").arg(m_folder);
    }
    const QByteArray partial = QFile::encodeName(m_partial);
    if (::rename(partial.constData(), folder.constData()) != 0) {
        // Moves the old folder back under its name. If that fails too, it stays under its
        // temporary name.
        if (!aside.isEmpty() && ::rename(aside.constData(), folder.constData()) == 0)
            forgetTemporary(aside);
        return QStringLiteral("cannot create %1").arg(m_folder);
    }
    // The new folder is no longer temporary; clearing m_partial keeps the destructor from deleting
    // the placed report.
    forgetTemporary(partial);
    m_partial.clear();
    if (!aside.isEmpty()) {
        QDir(QFile::decodeName(aside)).removeRecursively();
        forgetTemporary(aside);
    }
    return QString();
}

// Completes the report and returns empty text, or a reason. It merges the run-wide flags into each
// card's flags, then writes and syncs the page inside the temporary folder. It sets the page's
// mode, places the folder, and renames the page, which moved with the folder, onto the target.
QString ReportWriter::finish(const RunFacts& facts)
{
    // The picture flags came with each card; the run's are known now.
    const std::vector<QStringList> run = runFlags(m_cards);
    // The flags are merged even when open() failed, so summary() still counts them.
    for (std::size_t i = 0; i < m_cards.size(); ++i)
        m_flags[i] += run[i];

    if (m_partial.isEmpty())
        return QStringLiteral("the report was not opened");
    // The page grows in the temporary folder, so an interrupt takes it with
    // the folder; it steps out to its name once the thumbnails are in place.
    const QString partialPage = QDir(m_partial).filePath(kPartialPage);
    {
        QFile page(partialPage);
        if (!page.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1: %2").arg(m_target, page.errorString());
        // The signature goes first so that a later run recognises this page as its own.
        page.write(signature());
        if (QString failure = writePage(page, facts); !failure.isEmpty())
            return QStringLiteral("cannot write %1: %2").arg(m_target, failure);
        // The data is flushed and synced before the rename, so the target never names a page whose
        // content is not yet on disk.
        if (page.error() != QFileDevice::NoError || !page.flush() || ::fsync(page.handle()) != 0)
            return QStringLiteral("cannot write %1: %2")
                .arg(m_target, page.error() != QFileDevice::NoError ? page.errorString()
                                                                    : QString::fromLocal8Bit(std::strerror(errno)));
    }
    // A file replaced keeps its mode, as the other outputs do.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // An existing regular target passes its permission bits on; a new page gets 0666 less the
    // umask, so 0644 with a umask of 022.
    struct stat old {};
    const QByteArray target = QFile::encodeName(m_target);
    ::chmod(QFile::encodeName(partialPage).constData(),
            ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0666 & ~mask);
    // The thumbnails first: the page names them.
    if (QString failure = placeFolder(); !failure.isEmpty())
        return failure;
    // The page was inside the temporary folder, so it now sits in the placed folder under its
    // temporary name.
    const QByteArray placedPage = QFile::encodeName(QDir(m_folder).filePath(kPartialPage));
    // rename replaces any old page in one step. On failure the placed folder stays and only the
    // new page is removed.
    if (::rename(placedPage.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(placedPage.constData());
        return QStringLiteral("cannot write %1: %2").arg(m_target, QString::fromLocal8Bit(std::strerror(error)));
    }
    return QString();
}

// Builds a one-line summary: the counts, then each flag with its number of pictures, in
// flagRules() order. Run-scope flags name up to five files and end with ", …" when there are more,
// for example "X 7 (a, b, c, d, e, …)". Picture flags give their count alone.
QString ReportWriter::summary() const
{
    QStringList parts;
    int flagged = 0;
    for (const QStringList& flags : m_flags)
        flagged += flags.isEmpty() ? 0 : 1;
    for (const FlagRule& rule : flagRules()) {
        QStringList names;
        int count = 0;
        for (std::size_t i = 0; i < m_cards.size(); ++i) {
            if (!m_flags[i].contains(rule.id))
                continue;
            // The count still grows past five; it only stops adding names.
            if (++count <= kNamedInSummary && rule.scope == FlagScope::Run)
                names << m_cards[i].file;
        }
        if (count == 0)
            continue;
        QString part = QStringLiteral("%1 %2").arg(rule.id).arg(count);
        if (!names.isEmpty())
            part += QStringLiteral(" (%1%2)").arg(names.join(QLatin1String(", ")),
                                                  count > kNamedInSummary ? QStringLiteral(", …") : QString());
        parts << part;
    }
    return QStringLiteral("report %1: %2 pictures, %3 measured, %4 failed, %5 flagged%6")
        .arg(m_target)
        .arg(m_cards.size())
        .arg(m_measured)
        .arg(m_failed)
        .arg(flagged)
        .arg(parts.isEmpty() ? QString() : QStringLiteral(": ") + parts.join(QLatin1String("; ")));
}

// Writes one card as an <li> with the 1-based id "p<n>". For measured cards with a number that
// parses, the field's raw text also goes into a data-n-* attribute for the page script. The card
// holds the thumbnail link, or a placeholder that links to the card itself, then either the
// numbers or the failure reason, then its flags.
QString ReportWriter::cardHtml(const Card& card, std::size_t index) const
{
    const QStringList& flags = m_flags[index];
    QString classes = QStringLiteral("card");
    if (!card.measured())
        classes += QStringLiteral(" failed");
    if (!flags.isEmpty())
        classes += QStringLiteral(" flagged");
    QString html = QStringLiteral("<li class=\"%1\" id=\"p%2\" data-index=\"%2\" data-failed=\"%3\" data-flags=\"%4\"")
                       .arg(classes)
                       .arg(index + 1)
                       .arg(card.measured() ? 0 : 1)
                       .arg(flagsText(flags));
    for (const CardNumber& number : cardNumbers()) {
        // The attributes carry the unscaled text, so the sorting compares the field's own values,
        // not the rounded figures on the card.
        if (const auto value = card.number(number.field); value && card.measured())
            html += QStringLiteral(" data-n-%1=\"%2\"").arg(number.field, escaped(card.text(number.field)));
    }
    html += u'>';
    const QString name = escaped(card.file);
    if (!m_thumbnails[index].isEmpty()) {
        // Only the folder's own name is used, because the page and the folder sit in the same
        // directory.
        const QString url = relativeUrl(QFileInfo(m_folder).fileName(), m_thumbnails[index]);
        html += QStringLiteral("<a class=\"thumb\" href=\"%1\"><img src=\"%1\" loading=\"lazy\" decoding=\"async\" "
                               "width=\"%2\" height=\"%3\" alt=\"%4, marked\"></a>")
                    .arg(url)
                    .arg(card.extras.thumbnailWidth)
                    .arg(card.extras.thumbnailHeight)
                    .arg(name);
    } else {
        html += QStringLiteral("<a class=\"thumb nothumb\" href=\"#p%1\">%2</a>")
                    .arg(index + 1)
                    .arg(card.measured() ? QStringLiteral("no thumbnail") : QStringLiteral("not measured"));
    }
    html += QStringLiteral("<h3 title=\"%1\">%1</h3>").arg(name);
    if (card.measured()) {
        html += QStringLiteral("<dl class=\"numbers\">");
        for (const CardNumber& number : cardNumbers()) {
            const QString shown = shownNumber(card, number);
            if (!shown.isEmpty())
                html += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(escaped(number.label), escaped(shown));
        }
        html += QStringLiteral("</dl>");
    } else {
        html += QStringLiteral("<p class=\"reason\">%1</p>").arg(escaped(card.failure));
    }
    if (!flags.isEmpty()) {
        html += QStringLiteral("<ul class=\"flags\">");
        for (const QString& id : flags) {
            const FlagRule* rule = flagRule(id);
            html += QStringLiteral("<li class=\"%1\" data-flag=\"%2\" title=\"%3\">%4</li>")
                        .arg(rule->scope == FlagScope::Run ? QStringLiteral("run") : QStringLiteral("picture"), id,
                             escaped(rule->legend), escaped(rule->label));
        }
        html += QStringLiteral("</ul>");
    }
    html += QStringLiteral("</li>\n");
    return html;
}

// Serialises the run, with an empty "pictures" array, and splits the text just after
// `"pictures":[`. writePage() can then stream every picture between the two halves without holding
// them all in memory. The first half ends in "[" and the second starts with "]".
std::pair<QByteArray, QByteArray> ReportWriter::dataBlockAround(const RunFacts& facts) const
{
    QJsonObject run{{QStringLiteral("format"), QStringLiteral("skotula-report 1")},
                    {QStringLiteral("program"), facts.program},
                    {QStringLiteral("version"), facts.version},
                    {QStringLiteral("command_line"), facts.commandLine},
                    {QStringLiteral("limit"), facts.limit},
                    {QStringLiteral("rule"), facts.rule},
                    {QStringLiteral("region"), facts.region},
                    {QStringLiteral("slope"), facts.slope},
                    {QStringLiteral("intercept"), facts.intercept},
                    {QStringLiteral("calibration"), facts.calibrationSource},
                    {QStringLiteral("scale"), facts.scale},
                    {QStringLiteral("objects"), facts.objects},
                    {QStringLiteral("date"), facts.date},
                    {QStringLiteral("measured"), m_measured},
                    {QStringLiteral("failed"), m_failed}};
    QJsonArray legend;
    for (const FlagRule& rule : flagRules()) {
        int count = 0;
        for (const QStringList& flags : m_flags)
            count += flags.contains(rule.id) ? 1 : 0;
        // Each flag's count is the number of pictures that carry it, including run-scope flags.
        legend.append(QJsonObject{{QStringLiteral("id"), rule.id},
                                  {QStringLiteral("label"), rule.label},
                                  {QStringLiteral("legend"), rule.legend},
                                  {QStringLiteral("scope"), rule.scope == FlagScope::Run ? QStringLiteral("run")
                                                                                         : QStringLiteral("picture")},
                                  {QStringLiteral("count"), count}});
    }
    run.insert(QStringLiteral("flags"), legend);
    // An empty list where the pictures go: the text before it and after,
    // each picture's object written between them as pictureJson() makes it.
    run.insert(QStringLiteral("pictures"), QJsonArray());
    // Compact output writes no space after the colon, so the search below matches the key exactly.
    QByteArray json = QJsonDocument(run).toJson(QJsonDocument::Compact);
    // Inside <script> nothing may read as a closing tag or a comment.
    json.replace('<', QByteArrayLiteral("\\u003c"));
    // Only the run object has this key, and inside strings quotes are escaped.
    static const QByteArray kPictures = QByteArrayLiteral("\"pictures\":[");
    const qsizetype at = json.indexOf(kPictures) + kPictures.size();
    return {json.left(at), json.mid(at)};
}

// Builds one picture's JSON from the card read back from the spill. It includes every field, each
// leaf with its severity, the thumbnail URL or null, and the failure or null. The flags are split
// as well: own holds the flags pictureFlags() recomputes, and runOnly holds the rest. For example,
// flags [A, R] with own [A] give run_flags [R].
QByteArray ReportWriter::pictureJson(const Card& card, std::size_t i) const
{
    const QString folderName = QFileInfo(m_folder).fileName();
    QJsonObject fields;
    for (const Field& field : card.fields)
        fields.insert(field.name, field.value);
    // Each leaf's severity as the objects file writes it, and in percent
    // with two decimals as the cards show it.
    QJsonArray leaves;
    for (const CardExtras::Leaf& leaf : card.extras.leaves) {
        // A leaf with no pixels gets severity 0 instead of a division by zero; 250 lesion pixels
        // out of 1000 give 0.25, shown as "25.00".
        const double severity = leaf.pixels ? double(leaf.lesionPixels) / double(leaf.pixels) : 0.0;
        leaves.append(QJsonObject{
            {QStringLiteral("object"), qint64(leaf.number)},
            {QStringLiteral("pixels"), qint64(leaf.pixels)},
            {QStringLiteral("lesions"), qint64(leaf.lesions)},
            {QStringLiteral("lesion_pixels"), qint64(leaf.lesionPixels)},
            {QStringLiteral("severity"), QString::fromStdString(measure::fractionText(leaf.lesionPixels, leaf.pixels))},
            {QStringLiteral("severity_percent"), QString::number(severity * 100.0, 'f', 2)}});
    }
    const QStringList own = pictureFlags(card);
    QStringList runOnly = m_flags[i];
    for (const QString& id : own)
        runOnly.removeOne(id);
    const QJsonObject picture{
        {QStringLiteral("index"), qint64(i + 1)},
        {QStringLiteral("file"), card.file},
        {QStringLiteral("failure"), card.measured() ? QJsonValue() : QJsonValue(card.failure)},
        {QStringLiteral("thumbnail"), m_thumbnails[i].isEmpty() ? QJsonValue()
                                                                : QJsonValue(relativeUrl(folderName, m_thumbnails[i]))},
        {QStringLiteral("flags"), QJsonArray::fromStringList(m_flags[i])},
        {QStringLiteral("picture_flags"), QJsonArray::fromStringList(own)},
        {QStringLiteral("run_flags"), QJsonArray::fromStringList(runOnly)},
        {QStringLiteral("objects_touching_edge"), qint64(card.extras.objectsTouchingEdge)},
        {QStringLiteral("thumbnail_width"), card.extras.thumbnailWidth},
        {QStringLiteral("thumbnail_height"), card.extras.thumbnailHeight},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("leaves"), leaves},
        {QStringLiteral("leaves_not_listed"), qint64(card.extras.leavesNotListed)}};
    QByteArray json = QJsonDocument(picture).toJson(QJsonDocument::Compact);
    json.replace('<', QByteArrayLiteral("\\u003c"));
    return json;
}

// Writes the page and returns empty text, or the failure. The header, facts, legend, plots and
// controls are built in memory; the cards and the JSON pictures are streamed one at a time from
// the spill. The plots take their inputs from the held cards only.
QString ReportWriter::writePage(QIODevice& out, const RunFacts& given)
{
    RunFacts facts = given;
    if (facts.date.isEmpty())
        facts.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    int flagged = 0;
    std::vector<double> fractions;
    std::vector<bool> fractionFlagged;
    std::vector<double> severities;
    std::vector<bool> severityFlagged;
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        flagged += m_flags[i].isEmpty() ? 0 : 1;
        // Only measured cards whose dark fraction parses go into the plot, each with whether it
        // carries any flag.
        if (const auto fraction = m_cards[i].number(QStringLiteral("dark_fraction")); fraction && m_cards[i].measured()) {
            fractions.push_back(*fraction);
            fractionFlagged.push_back(!m_flags[i].isEmpty());
        }
        if (const auto severity = m_cards[i].number(QStringLiteral("severity")); severity && m_cards[i].measured()) {
            severities.push_back(*severity);
            severityFlagged.push_back(!m_flags[i].isEmpty());
        }
    }

    QString html;
    // The policy lets images load only from the page's own origin, file: or data: URLs, and allows
    // only the inline style and script.
    html += QStringLiteral(
                "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                // Nothing from elsewhere, whatever a file name holds.
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file: data:; "
                "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
                "<meta name=\"generator\" content=\"%1\">\n"
                "<title>Review report: %2 pictures</title>\n<style>%3</style>\n</head>\n<body>\n")
                .arg(escaped(facts.program))
                .arg(m_cards.size())
                .arg(kPageStyle);
    // The flagged count opens the flagged view.
    html += QStringLiteral("<h1>Review report: %1 pictures, <a href=\"#show=flagged\">%2 flagged</a></h1>\n")
                .arg(m_cards.size())
                .arg(flagged);

    // Only the value is escaped; every name passed in is a literal.
    const auto fact = [](const QString& name, const QString& value) {
        return QStringLiteral("<tr><th scope=\"row\">%1</th><td>%2</td></tr>\n").arg(name, escaped(value));
    };
    html += QStringLiteral("<table class=\"facts\" aria-label=\"How the run was made\">\n");
    html += fact(QStringLiteral("Program"), facts.program);
    html += fact(QStringLiteral("Command"), facts.commandLine);
    html += fact(QStringLiteral("Limit"), pageNumber(facts.limit));
    html += fact(QStringLiteral("Rule"), facts.rule);
    html += fact(QStringLiteral("Region"), facts.region.isEmpty() ? QStringLiteral("whole pictures")
                                                                  : facts.region + QStringLiteral(" (left,top,width,height)"));
    // Only the scale in force: the calibration line, or the picture's own.
    if (facts.scale.isEmpty())
        html += fact(QStringLiteral("Calibration"), calibrationText(facts));
    else
        html += fact(QStringLiteral("Scale"), pageUnits(facts.scale));
    if (!facts.objects.isEmpty())
        html += fact(QStringLiteral("Objects"), pageUnits(facts.objects));
    html += fact(QStringLiteral("Date"), facts.date);
    html += fact(QStringLiteral("Pictures"), QStringLiteral("%1 measured, %2 failed, %3 flagged")
                                                 .arg(m_measured)
                                                 .arg(m_failed)
                                                 .arg(flagged));
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2 class=\"section\">Flags</h2>\n<table class=\"legend\">\n"
                           "<tr><th scope=\"col\">Flag</th><th scope=\"col\">Pictures</th>"
                           "<th scope=\"col\">Meaning</th></tr>\n");
    for (const FlagRule& rule : flagRules()) {
        int count = 0;
        for (const QStringList& flags : m_flags)
            count += flags.contains(rule.id) ? 1 : 0;
        html += QStringLiteral("<tr><td><ul class=\"flags\"><li class=\"%1\">%2</li></ul></td><td class=\"count\">%3</td>"
                               "<td>%4%5</td></tr>\n")
                    .arg(rule.scope == FlagScope::Run ? QStringLiteral("run") : QStringLiteral("picture"),
                         escaped(rule.label))
                    .arg(count)
                    .arg(escaped(rule.legend),
                         rule.scope == FlagScope::Run
                             ? QStringLiteral(" Compares the picture with the run: in this report only.")
                             : QStringLiteral(" Also in the flags column of the csv and json rows."));
    }
    html += QStringLiteral("</table>\n");

    // The dark-fraction plot is always drawn, even with no measured pictures; the severity plot
    // only when some card has a severity.
    html += QStringLiteral("<h2 class=\"section\">Plots</h2>\n<div class=\"plots\">\n<figure>%1<figcaption>Dark "
                           "fraction of the %2 measured pictures</figcaption></figure>\n")
                .arg(darkFractionPlot(fractions, fractionFlagged))
                .arg(fractions.size());
    if (!severities.empty())
        html += QStringLiteral("<figure>%1<figcaption>Severity (lesion pixels / dark pixels) of the %2 measured "
                               "pictures</figcaption></figure>\n")
                    .arg(severityPlot(severities, severityFlagged))
                    .arg(severities.size());
    // m_objects is set once any measured card has an objects field.
    if (m_objects)
        html += QStringLiteral("<figure>%1<figcaption>Area of every kept object</figcaption></figure>\n")
                    .arg(objectAreaPlot(m_objectAreas));
    html += QStringLiteral("</div>\n");

    html += QStringLiteral("<h2 class=\"section\" id=\"pictures\">Pictures</h2>\n<div class=\"controls\">\n"
                           "<fieldset><legend>Show</legend>"
                           "<label><input type=\"radio\" name=\"show\" value=\"all\" checked> all (%1)</label> "
                           "<label><input type=\"radio\" name=\"show\" value=\"flagged\"> only flagged (%2)</label> "
                           "<label><input type=\"radio\" name=\"show\" value=\"failed\"> only failed (%3)</label>"
                           "</fieldset>\n<label for=\"sort\">Sort by</label> <select id=\"sort\">"
                           "<option value=\"index\">input order</option>")
                .arg(m_cards.size())
                .arg(flagged)
                .arg(m_failed);
    const std::vector<CardNumber>& numbers = cardNumbers();
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        // The bound check is needed because m_numberShown is only sized in add(), so it stays
        // empty when no card was added.
        if (n < m_numberShown.size() && m_numberShown[n])
            html += QStringLiteral("<option value=\"%1\">%2</option>").arg(numbers[n].field, escaped(numbers[n].label));
    }
    html += QStringLiteral("</select> <select id=\"order\" aria-label=\"Order\"><option value=\"asc\">ascending</option>"
                           "<option value=\"desc\">descending</option></select>\n"
                           "<span id=\"shown\" role=\"status\" aria-live=\"polite\">%1 of %1 pictures shown</span>\n"
                           "</div>\n<ol id=\"cards\">\n")
                .arg(m_cards.size());
    // Each card read back and written in turn: the page is never whole in memory.
    const auto put = [&out](const QByteArray& bytes) { return out.write(bytes) == bytes.size(); };
    const QString unread = QStringLiteral("the cards' temporary file: %1");
    if (!put(html.toUtf8()))
        return out.errorString();
    // Cards are written in index order, so their ids line up with the JSON "index" values.
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        const std::optional<Card> card = this->card(i);
        if (!card)
            return unread.arg(QString::fromStdString(m_spill.failure()));
        if (!put(cardHtml(*card, i).toUtf8()))
            return out.errorString();
    }
    html = QStringLiteral("</ol>\n");
    html += QStringLiteral(
        "<dialog id=\"view\" aria-labelledby=\"view-title\"><div class=\"view\"><img id=\"view-image\" alt=\"\">"
        "<div class=\"side\"><h2 id=\"view-title\"></h2><div id=\"view-details\"></div>"
        "<button type=\"button\" id=\"view-close\">Close</button></div></div></dialog>\n");
    // The machine-readable block: the run, the flags' legend and every
    // picture with its fields and flags, as JSON (see README).
    html += QStringLiteral("<script type=\"application/json\" id=\"skotula-report-data\">\n");
    const auto [before, after] = dataBlockAround(facts);
    if (!put(html.toUtf8()) || !put(before))
        return out.errorString();
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        const std::optional<Card> card = this->card(i);
        if (!card)
            return unread.arg(QString::fromStdString(m_spill.failure()));
        // A comma goes before every picture but the first, so the array stays valid JSON.
        if ((i > 0 && !put(QByteArrayLiteral(","))) || !put(pictureJson(*card, i)))
            return out.errorString();
    }
    html = QStringLiteral("\n</script>\n");
    html += QStringLiteral("<script>%1</script>\n</body>\n</html>\n").arg(kPageScript);
    // The closing half of the run object and the page script finish the page.
    if (!put(after) || !put(html.toUtf8()))
        return out.errorString();
    return QString();
}

} // namespace report
