// The BMP conformance suite (tests/data/bmpsuite): good files decode to
// exactly their reference pictures, bad files are refused, and each
// questionable file gets the answer chosen in kQuestionable below.

#include "qimage_decoding.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QTest>

namespace {

// Each file's expected outcome. decodesAsChosen stops early for Refused and
// DecodesReferenceRedrawn, and firstDifference reads the other values to decide which pixels to
// skip and how much difference to allow.
enum class Expect {
    MatchesReference, // decodes to exactly the reference's pixels
    // Alpha ignored: matches the reference's colours wherever the reference
    // is not fully transparent (where it is, the reference has no colour).
    MatchesReferenceWhereVisible,
    // Fields wider than 8 bits are narrowed with rounding; the reference was
    // rounded from the generator's finer source, so it may differ by one.
    MatchesReferenceWithinOneLevel,
    // The embedded profile swaps red and green; profiles are not applied.
    MatchesReferenceRedGreenSwapped,
    // The reference is redrawn for the pixel shape (resampled, twice as
    // tall), so only the size relation can be compared.
    DecodesReferenceRedrawn,
    Refused,
};

} // namespace

// Registers Expect with Qt's meta-type system, so QTest::addColumn<Expect> and QFETCH can carry it
// in data rows.
Q_DECLARE_METATYPE(Expect)

namespace {

// One row of kQuestionable. file is a bare name inside the questionable folder and must match the
// folder listing exactly. why records the reason for the choice; no test here reads it.
struct Choice {
    const char* file;
    Expect expect;
    const char* why;
};

// One row per questionable file; a file in the folder without a row fails
// the test, so every answer is a choice made here.
const Choice kQuestionable[] = {
    {"pal1huffmsb.bmp", Expect::Refused, "OS/2 Huffman compression is not supported"},
    {"pal1p1.bmp", Expect::MatchesReference, "a one-colour palette is enough when every pixel uses it"},
    {"pal2.bmp", Expect::MatchesReference, "2 bits per pixel (Windows CE) costs nothing extra"},
    {"pal2color.bmp", Expect::MatchesReference, "2 bits per pixel, coloured palette"},
    {"pal4rlecut.bmp", Expect::Refused, "RLE that ends early leaves pixels the file does not give"},
    {"pal4rletrns.bmp", Expect::Refused, "RLE skips (delta) leave pixels the file does not give"},
    {"pal8offs.bmp", Expect::MatchesReference, "a gap before the pixel data is harmless"},
    {"pal8os2-hs.bmp", Expect::MatchesReference, "OS/2 writers fill the reserved fields"},
    {"pal8os2-sz.bmp", Expect::MatchesReference, "OS/2 writers put the header size in the file size"},
    {"pal8os2sp.bmp", Expect::MatchesReference, "OS/2 palette shortened to the room before the pixels"},
    {"pal8os2v2-16.bmp", Expect::MatchesReference, "OS/2 2.x, 16-byte header"},
    {"pal8os2v2-40sz.bmp", Expect::MatchesReference, "OS/2 2.x, 40-byte header, header size as file size"},
    {"pal8os2v2-sz.bmp", Expect::MatchesReference, "OS/2 2.x, 64-byte header, header size as file size"},
    {"pal8os2v2.bmp", Expect::MatchesReference, "OS/2 2.x, 64-byte header"},
    {"pal8oversizepal.bmp", Expect::MatchesReference, "palette entries past 256 are never used"},
    {"pal8rlecut.bmp", Expect::Refused, "RLE that ends early leaves pixels the file does not give"},
    {"pal8rletrns.bmp", Expect::Refused, "RLE skips (delta) leave pixels the file does not give"},
    {"rgb16-231.bmp", Expect::MatchesReference, "narrow bit fields widened to full scale"},
    {"rgb16-3103.bmp", Expect::MatchesReference, "a 10-bit field narrowed with rounding"},
    {"rgb16faketrns.bmp", Expect::MatchesReference, "the unused bit is ignored"},
    {"rgb24jpeg.bmp", Expect::Refused, "a JPEG wrapped in a BMP is not supported"},
    {"rgb24largepal.bmp", Expect::MatchesReference, "an unused palette is skipped"},
    {"rgb24lprof.bmp", Expect::MatchesReference, "colour profiles are not applied: pixels as stored"},
    {"rgb24png.bmp", Expect::Refused, "a PNG wrapped in a BMP is not supported"},
    {"rgb24prof.bmp", Expect::MatchesReference, "colour profiles are not applied: pixels as stored"},
    {"rgb24prof2.bmp", Expect::MatchesReferenceRedGreenSwapped, "colour profiles are not applied: pixels as stored"},
    {"rgb24rle24.bmp", Expect::Refused, "OS/2 RLE24 is not supported"},
    {"rgb32-111110.bmp", Expect::MatchesReferenceWithinOneLevel, "11-, 11- and 10-bit fields narrowed with rounding"},
    {"rgb32-7187.bmp", Expect::MatchesReference, "7-, 18- and 7-bit fields scaled with rounding"},
    {"rgb32-xbgr.bmp", Expect::MatchesReference, "bit fields in an unusual order"},
    {"rgb32fakealpha.bmp", Expect::MatchesReference, "the unused byte is ignored"},
    {"rgb32h52.bmp", Expect::MatchesReference, "masks inside a 52-byte header"},
    {"rgba16-1924.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba16-4444.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba16-5551.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32-1.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32-1010102.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32-2.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32-61754.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32-81284.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32abf.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba32h56.bmp", Expect::MatchesReferenceWhereVisible, "alpha ignored"},
    {"rgba64.bmp", Expect::Refused, "64-bit linear-light pixels are not supported"},
};

// The suite root, taken from SKOTULA_TESTDATA. If the variable is unset, the result is the root
// path "/bmpsuite".
QString suiteDir()
{
    return QString::fromLocal8Bit(qgetenv("SKOTULA_TESTDATA")) + QStringLiteral("/bmpsuite");
}

// Maps each test file's suite-relative path (such as "good/x.bmp") to its reference picture's
// suite-relative path. If reference.tsv cannot be opened, the hash is empty, and initTestCase
// fails on that. The table is read again on every call, including once per decodesAsChosen row.
QHash<QString, QString> referenceOf()
{
    QHash<QString, QString> references;
    QFile table(suiteDir() + QStringLiteral("/reference.tsv"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return references;
    // The first line is always discarded, so a table without a heading line loses its first data
    // row.
    table.readLine(); // column names
    while (!table.atEnd()) {
        // trimmed() removes the line ending, but it also removes a tab at either end. A row with
        // an empty second column therefore splits into one column and is dropped. If a name is
        // listed twice, insert() keeps the later row.
        const QStringList columns = QString::fromUtf8(table.readLine()).trimmed().split(QLatin1Char('\t'));
        if (columns.size() == 2)
            references.insert(columns[0], columns[1]);
    }
    return references;
}

// Regular files matching *.bmp, sorted by name. everyQuestionableFileHasAChoice sorts its own list
// too, so the comparison does not depend on the order of kQuestionable.
QStringList bmpFiles(const QString& folder)
{
    return QDir(suiteDir() + QLatin1Char('/') + folder).entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name);
}

// The first pixel that differs from the reference, as text, or an empty
// string. The reference is read unpremultiplied, its alpha not applied.
QString firstDifference(const QImage& decoded, const QString& referencePath, Expect expect)
{
    // Converting to Format_ARGB32 keeps colour and alpha unpremultiplied, so a transparent
    // reference pixel's colour channels are compared as stored.
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_ARGB32);
    if (reference.isNull())
        return QStringLiteral("no reference picture");
    // A size mismatch is reported before any pixel is looked at, which also keeps the scan-line
    // reads below in bounds.
    if (decoded.size() != reference.size())
        return QStringLiteral("size %1×%2, reference %3×%4")
            .arg(decoded.width())
            .arg(decoded.height())
            .arg(reference.width())
            .arg(reference.height());
    // With tolerance 1, a decoded red of 0x80 passes against a reference of 0x7f, but 0x7e fails
    // against 0x80. Alpha is never given tolerance.
    const int tolerance = expect == Expect::MatchesReferenceWithinOneLevel ? 1 : 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb want = reference.pixel(x, y);
            // Skipping applies only to MatchesReferenceWhereVisible. For every other expectation,
            // a transparent reference pixel is still compared.
            if (qAlpha(want) == 0 && expect == Expect::MatchesReferenceWhereVisible)
                continue;
            // The raw word: QImage::pixel would hide a wrong alpha byte.
            QRgb got = reinterpret_cast<const QRgb*>(decoded.constScanLine(y))[x];
            // Only the decoded pixel is swapped. For example, 0xff102030 is compared as
            // 0xff201030.
            if (expect == Expect::MatchesReferenceRedGreenSwapped)
                got = qRgb(qGreen(got), qRed(got), qBlue(got));
            // Alpha must be exactly 255 in the raw word. Since decodesAsChosen has already
            // required Format_RGB32, any other alpha byte means the decoder left that byte unset.
            if (qAbs(qRed(got) - qRed(want)) > tolerance || qAbs(qGreen(got) - qGreen(want)) > tolerance
                || qAbs(qBlue(got) - qBlue(want)) > tolerance || qAlpha(got) != 255)
                return QStringLiteral("pixel (%1, %2) is %3, reference %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(want, 8, 16, QLatin1Char('0'));
        }
    // An empty string means every compared pixel matched.
    return QString();
}

} // namespace

// QtTest slots: the setup checks run first, then the completeness check, then one decodesAsChosen
// run per data row.
class BmpSuiteTest : public QObject {
    Q_OBJECT

private slots:
    // Fails the whole run at once if the suite folder or its reference table is missing, instead
    // of failing every row separately.
    void initTestCase()
    {
        QVERIFY2(QDir(suiteDir()).exists(), qPrintable(suiteDir()));
        QVERIFY(!referenceOf().isEmpty());
    }

    // Fails if a questionable file has no row, if a row names a file that is not in the folder, or
    // if a file is listed twice.
    void everyQuestionableFileHasAChoice()
    {
        QStringList chosen;
        for (const Choice& choice : kQuestionable)
            chosen << QString::fromLatin1(choice.file);
        chosen.sort();
        QCOMPARE(chosen, bmpFiles(QStringLiteral("questionable")));
    }

    // Row names are the same suite-relative paths that referenceOf uses as keys. Good files must
    // match their reference, except pal8nonsquare.bmp. Every bad file must be refused.
    // Questionable rows come from kQuestionable, not from the folder.
    void decodesAsChosen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Expect>("expect");
        for (const QString& name : bmpFiles(QStringLiteral("good")))
            QTest::newRow(qPrintable(QStringLiteral("good/") + name))
                << QStringLiteral("good/") + name
                << (name == QLatin1String("pal8nonsquare.bmp") ? Expect::DecodesReferenceRedrawn
                                                               : Expect::MatchesReference);
        for (const QString& name : bmpFiles(QStringLiteral("bad")))
            QTest::newRow(qPrintable(QStringLiteral("bad/") + name))
                << QStringLiteral("bad/") + name << Expect::Refused;
        for (const Choice& choice : kQuestionable) {
            const QString file = QStringLiteral("questionable/") + QString::fromLatin1(choice.file);
            QTest::newRow(qPrintable(file)) << file << choice.expect;
        }
    }

    void decodesAsChosen()
    {
        QFETCH(QString, file);
        QFETCH(Expect, expect);
        // The path is absolute: suite root plus the row's relative path.
        const decoding_test::DecodedPicture picture = decoding_test::decodeFile(suiteDir() + QLatin1Char('/') + file);
        // A refusal must show all three signs: ok() false, a null image and a non-empty failure
        // text. Decoding part of a picture and then failing does not count as refused.
        if (expect == Expect::Refused) {
            QVERIFY2(!picture.ok(), "decoded a file that must be refused");
            QVERIFY(picture.image.isNull());
            QVERIFY(!picture.failure.isEmpty());
            return;
        }
        QVERIFY2(picture.ok(), qPrintable(picture.failure));
        // Every accepted file must come out as RGB32, whatever its bit depth, and firstDifference
        // relies on that word layout.
        QCOMPARE(picture.image.format(), QImage::Format_RGB32);
        const QString referenceName = referenceOf().value(file);
        QVERIFY2(!referenceName.isEmpty(), "no reference in reference.tsv");
        const QString referencePath = suiteDir() + QLatin1Char('/') + referenceName;
        // Only the sizes are compared. For example, a decoded 100×30 picture needs a 100×60
        // reference.
        if (expect == Expect::DecodesReferenceRedrawn) {
            const QImage reference(referencePath);
            QCOMPARE(reference.width(), picture.image.width());
            QCOMPARE(reference.height(), 2 * picture.image.height());
            return;
        }
        const QString difference = firstDifference(picture.image, referencePath, expect);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

// Creates a non-GUI application object, so the test runs without a display.
QTEST_GUILESS_MAIN(BmpSuiteTest)
#include "bmp_suite_test.moc"
