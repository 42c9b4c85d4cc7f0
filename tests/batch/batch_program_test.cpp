/*
 * Runs the batch measuring program as a child process on pictures the tests write into temporary
 * folders, and checks its standard output, standard error and exit status against the measuring
 * core called directly in this process. fixturePicture and the byte builders jfifJpeg, tinyTiff
 * and greyTiff make the inputs. expectedFor and expectedInRegion decode the same file and run the
 * core to get the numbers the program must print. jsonRows and csvRows turn the program's output
 * back into rows keyed by column name. Each slot of BatchProgramTest makes its own temporary
 * folder and expects status 0 when every input was measured, 1 when some input or output failed,
 * and 2 with empty output for usage and calibration errors.
 */
#include "csv_reader.h"
#include "program_run.h"

#include "measure/limit_text.h"
#include "measure/measurement.h"
#include "measure/packed_color.h"
#include "measure/rule_histogram.h"
#include "tests/decoding/qimage_decoding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QImageWriter>
#include <QBuffer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <tiffio.h>

#include <csignal>
#include <filesystem>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

namespace {

using batch_test::kDotLocale;
using batch_test::kProgram;
using batch_test::Run;
using batch_test::runProgram;
// A locale whose decimal separator is a comma, paired with kDotLocale in
// tableShowsTheLocaleSeparator, where the table must show ',' and csv must still show '.'.
const QString kCommaLocale = QStringLiteral("cs_CZ.UTF-8");

// Pixels of every kind the dark test tells apart: greys around any limit, a
// blue component that decides against high red and green, dark blues, and
// colours with all three components varying.
QImage fixturePicture(int width, int height, int seed)
{
    // The grey level v steps by 7 along x and by 13 down y, wrapping at 256, and the seed shifts
    // it by 31, so different seeds give different pictures of the same size.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Example: x = 1, y = 0, seed = 1 gives v = (7 + 0 + 31) % 256 = 38.
            const int v = (x * 7 + y * 13 + seed * 31) % 256;
            QRgb pixel = qRgb(v, v, v);
            // The class (x + 2y + seed) mod 4 picks the kind of pixel; for x = 1, y = 0, seed = 1
            // it is 2, giving qRgb(38, 0, 1) with the v above, while class 0 keeps the grey.
            switch ((x + 2 * y + seed) % 4) {
            case 1: pixel = qRgb(255, 255, v); break;
            case 2: pixel = qRgb(v, (x * y) % 256, (y * 5 + seed) % 256); break;
            case 3: pixel = qRgb(0, 0, v); break;
            default: break;
            }
            image.setPixel(x, y, pixel);
        }
    }
    // The top-left pixel is set to white for every seed and size, so each fixture holds at least
    // one pure white pixel.
    image.setPixel(0, 0, qRgb(255, 255, 255));
    return image;
}

void savePicture(const QString& path, const QImage& image)
{
    // Only a name ending in .jpg, in any case, picks JPEG at quality 90; every other name, .JPEG
    // and .png included, is written as BMP with the default quality -1.
    const bool isJpeg = path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
    // A failed check fails the running test but returns only from this helper; the caller goes on
    // without the file.
    QVERIFY2(image.save(path, isJpeg ? "JPEG" : "BMP", isJpeg ? 90 : -1), qPrintable(path));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    // Opening WriteOnly creates or truncates, so an existing file's bytes are replaced and an
    // empty array leaves an empty file, as c_empty.bmp needs.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A JPEG whose JFIF header gives `unit` (0 aspect, 1 per inch, 2 per cm)
// and the densities: Qt's writer only writes dots per inch.
QByteArray jfifJpeg(int unit, int x, int y)
{
    // The picture is encoded into memory so its header bytes can be patched before the caller
    // writes them to a file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    fixturePicture(8, 6, 1).save(&buffer, "JPEG");
    // The marker text with its terminating zero locates the APP0 segment; if Qt wrote none, qFatal
    // ends the whole test program.
    const qsizetype app0 = bytes.indexOf("JFIF\0", 0);
    if (app0 < 0)
        qFatal("Qt wrote no JFIF header");
    // JFIF\0, version (2 bytes), then the unit and the two densities.
    bytes[app0 + 7] = char(unit);
    // Densities are 16-bit big-endian: for x = 40 the byte at +8 is 0 and the byte at +9 is 40,
    // and jfifJpeg(2, 40, 80) is 40 and 80 per centimetre.
    bytes[app0 + 8] = char(x >> 8);
    bytes[app0 + 9] = char(x);
    bytes[app0 + 10] = char(y >> 8);
    bytes[app0 + 11] = char(y);
    return bytes;
}

// A grey 4 × 3 TIFF with the resolution tags, written by libtiff.
QByteArray tinyTiff(std::uint16_t unit, float x, float y)
{
    // TIFFOpen takes a file name, so the TIFF is written into a temporary folder that
    // QTemporaryDir removes on return, after the bytes have been read back.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("t.tif"));
    TIFF* tiff = TIFFOpen(path.constData(), "w");
    // Four columns, three rows, one 8-bit grey sample each: 12 bytes in a single strip, matching
    // the rows array, with MINISBLACK making 0 black.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(4));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(3));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(3));
    // The resolutions are floats read against RESOLUTIONUNIT: tinyTiff(RESUNIT_CENTIMETER, 100,
    // 100) means 100 per centimetre, which the program must report as 254 dpi.
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
    std::uint8_t rows[12] = {0, 50, 100, 150, 200, 250, 10, 20, 30, 40, 60, 70};
    TIFFWriteEncodedStrip(tiff, 0, rows, sizeof rows);
    // The file is read only after TIFFClose has written out the directory; read earlier, the bytes
    // would lack it.
    TIFFClose(tiff);
    QFile file(dir.filePath("t.tif"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// What the desktop program computes for the picture and texts, straight from
// the decoder and the core.
struct Expected {
    // The decoded size, the SHA-256 of the file's bytes as lowercase hex, and the core's counts
    // and areas, each compared by machineOutputEqualsTheCore with a column of the program's row.
    int width = 0;
    int height = 0;
    QString sha256;
    measure::MeasurementResult result;
};

// Decodes with the tests' decoder, wraps the image's pixels as PixelRows, parses the calibration
// texts, and measures with the limit text; both core calls get '.' as their separator argument,
// which is why callers pass a limit already turned to '.'. std::get throws std::bad_variant_access
// when parseCalibration returns no Calibration, so only calibration texts that parse belong here.
Expected expectedFor(const QString& path, const QString& limit, const QString& slope, const QString& intercept)
{
    decoding_test::DecodedPicture decoded = decoding_test::decodeFile(path);
    // With no decoded picture there is nothing to compare, so qFatal ends the whole test program.
    if (!decoded.ok())
        qFatal("fixture %s does not decode: %s", qPrintable(path), qPrintable(decoded.failure));
    QImage& image = decoded.image;
    // The row stride is given in 32-bit words: bytesPerLine divided by 4.
    const measure::PixelRows rows{reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4,
                                  image.width(), image.height()};
    const auto calibration = measure::parseCalibration(slope.toStdString(), intercept.toStdString(), '.');
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    // The file is read again for the hash, so the digest covers the bytes on disk, which the
    // program's sha256 column must match.
    return {image.width(), image.height(),
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()),
            measure::measureDarkArea(&rows, std::get<measure::Calibration>(calibration), limit.toStdString(), '.')};
}

// Expected areas for the machine formats, formatted with '.', as csv and json print them even
// under the comma locale.
QString dotted(const measure::CalibratedArea& area) { return QString::fromStdString(measure::formatArea(area, '.')); }

// The whole standard output is parsed as one JSON document. On a parse error or a non-array it
// only warns, and array() then yields an empty array, so the caller's size comparison fails with
// the output already shown.
QJsonArray jsonRows(const Run& run)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        qWarning("not a JSON array (%s): %s", qPrintable(error.errorString()), qPrintable(run.out));
    return document.array();
}

// The data rows of CSV output, each mapped by the header's names.
QList<QMap<QString, QString>> csvRows(const Run& run)
{
    // readCsv gives nothing for text that is not valid CSV; both that and an empty record list
    // give no rows after a warning.
    const auto records = readCsv(run.out);
    if (!records || records->isEmpty()) {
        qWarning("not RFC 4180 CSV: %s", qPrintable(run.out));
        return {};
    }
    QList<QMap<QString, QString>> rows;
    // The first record is the header; each later record is zipped with it up to the shorter of the
    // two, so a short record yields fewer keys and an extra cell is dropped. Example: header
    // "file,width" and record "x.bmp" give {file: x.bmp}.
    const QStringList header = records->first();
    for (qsizetype r = 1; r < records->size(); ++r) {
        QMap<QString, QString> row;
        for (qsizetype c = 0; c < header.size() && c < records->at(r).size(); ++c)
            row.insert(header.at(c), records->at(r).at(c));
        rows << row;
    }
    return rows;
}

// Empty pieces are dropped, so a trailing newline or a blank line is not counted; a '\r' stays
// part of its line.
QStringList nonEmptyLines(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

} // namespace


// Each private slot is one test that QtTest runs in declaration order, and a slot ending in _data
// fills the table whose rows run the slot of the same name once each; slots share no state.
class BatchProgramTest : public QObject {
    Q_OBJECT

private slots:
    void machineOutputEqualsTheCore_data();
    void machineOutputEqualsTheCore();
    void tableShowsTheLocaleSeparator_data();
    void tableShowsTheLocaleSeparator();
    void calibrationComesFromOptionsFileOrDefaults();
    void badCalibrationStopsBeforeMeasuring_data();
    void badCalibrationStopsBeforeMeasuring();
    void failedPicturesAreReportedAndTheOthersMeasured();
    void recursiveTakesSubfoldersInNameOrder();
    void aTerminalSeesHowTheRunWent();
    void oddNamesAndEntriesAreMeasuredOrReported();
    void memoryBudgetRefusesOrMakesPicturesWait();
    void pngAndTiffFromAFolderWithTheirPages();
    void markedPicturesAreGreenExactlyWhereDark_data();
    void markedPicturesAreGreenExactlyWhereDark();
    void markedPicturesReplaceOnlyWhenAsked();
    void markedPicturesMirrorSubfolders();
    void interruptedMarkingLeavesNothing();
    void failedMarkedWriteSaysWhy_data();
    void failedMarkedWriteSaysWhy();
    void resolutionComesFromTheFile_data();
    void resolutionComesFromTheFile();
    void longNamesAreShortenedInErrorLines();
    void limitMustBeANumberFrom0To256_data();
    void limitMustBeANumberFrom0To256();
    void outputKeepsInputOrderOnManyThreads();
    void usageErrorsGiveStatusTwo_data();
    void usageErrorsGiveStatusTwo();
    void unwritableOutputIsAFailure();
    void ruleAndRegionMeasureLikeTheCoreOnTheCroppedPicture_data();
    void ruleAndRegionMeasureLikeTheCoreOnTheCroppedPicture();
    void regionOutsideAPictureFailsThatPicture();
    void suggestLimitPrintsTheHistogramsLimitPerPicture();
    void helpAndVersion();
};

void BatchProgramTest::machineOutputEqualsTheCore_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("intercept");

    // The same slope and intercept texts that calibrationComesFromOptionsFileOrDefaults expects as
    // the program's defaults, here given as options.
    QTest::newRow("the desktop defaults") << "225" << "0,062166" << "-2,045003";
    QTest::newRow("fractional limit, dot texts") << "99.5" << "0.25" << "1.5";
    QTest::newRow("decimal comma in the limit") << "99,5" << "1" << "0";
    QTest::newRow("limit 0: nothing dark") << "0" << "0,062166" << "-2,045003";
    QTest::newRow("limit 256: all dark") << "256" << "0,5" << "0";
    QTest::newRow("limit with a bare fraction") << ",5" << "2" << "-1";
    // Slope 0,005 and intercept 0,0049 give areas that must round the same way in the program and
    // in the core.
    QTest::newRow("rounding at the second decimal") << "128" << "0,005" << "0,0049";
}

// The same pictures and texts through the program (csv and json) and through
// the core directly: every number agrees, and both formats hold the same row.
void BatchProgramTest::machineOutputEqualsTheCore()
{
    QFETCH(QString, limit);
    QFETCH(QString, slope);
    QFETCH(QString, intercept);
    // Either decimal separator; the rows and the core read it with ".".
    const QString dottedLimit = QString(limit).replace(',', '.');

    QTemporaryDir dir;
    // Above 32767 pixels the core widens its counts; the odd name needs
    // quoting in CSV and escaping in JSON.
    const QStringList names{QStringLiteral("a_large.bmp"), QStringLiteral("b_small.BMP"),
                            QStringLiteral("c_photo.jpg"),
                            QString::fromUtf8("d we,ird \"name\"\t\\ \n\x01 sn\xc3\xadmek.bmp")};
    // 200 × 180 is 36000 pixels, the only picture above 32767; the others have 527, 3072 and 15.
    // savePicture writes three BMPs and one JPEG, c_photo.jpg.
    savePicture(dir.filePath(names[0]), fixturePicture(200, 180, 1));
    savePicture(dir.filePath(names[1]), fixturePicture(31, 17, 2));
    savePicture(dir.filePath(names[2]), fixturePicture(64, 48, 3));
    savePicture(dir.filePath(names[3]), fixturePicture(5, 3, 4));

    const QStringList settings{"--limit", limit, "--slope", slope, "--intercept", intercept};
    // Both runs get the same settings and folder, so their rows must agree with each other and
    // with the core.
    const Run json = runProgram(settings + QStringList{"--format", "json", dir.path()});
    const Run csv = runProgram(settings + QStringList{"--format", "csv", dir.path()});
    QVERIFY_STATUS(json, 0);
    QVERIFY_STATUS(csv, 0);
    // Only the json run needs an empty standard error; the csv run is checked by its status and
    // rows.
    QCOMPARE(json.err, QString());

    const QJsonArray jsonPictures = jsonRows(json);
    const auto csvPictures = csvRows(csv);
    // Rows are compared by index with names, so the folder walk must give them in name order,
    // which the prefixes a_ to d_ fix.
    QCOMPARE(jsonPictures.size(), names.size());
    QCOMPARE(csvPictures.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = QDir(dir.path()).filePath(names[i]);
        const Expected expected = expectedFor(path, dottedLimit, slope, intercept);
        const auto& counts = expected.result.counts;
        // Example: dark 30 and light 10 give 0.75; with both counts at 0 the fraction is taken as
        // 0 rather than dividing by zero.
        const double fraction = counts.dark + counts.light == 0
            ? 0.0
            : double(counts.dark) / double(counts.dark + counts.light);

        // The limit is expected as dottedLimit whatever separator was typed, while slope and
        // intercept keep the user's text; calibration reads options because both came from --slope
        // and --intercept.
        const QMap<QString, QString> wanted{
            {"file", path},
            {"sha256", expected.sha256},
            {"width", QString::number(expected.width)},
            {"height", QString::number(expected.height)},
            {"pages", "1"},
            {"limit", dottedLimit},
            {"slope", slope},
            {"intercept", intercept},
            {"calibration", "options"},
            {"dark_pixels", QString::number(counts.dark)},
            {"light_pixels", QString::number(counts.light)},
            {"picture_area_mm2", dotted(expected.result.pictureArea)},
            {"dark_area_mm2", dotted(expected.result.darkArea)},
            {"version", "1.0.0"},
            {"rule", "packed"},
            {"region", ""},
            {"error", ""},
        };
        const QMap<QString, QString>& csvRow = csvPictures[i];
        const QJsonObject jsonRow = jsonPictures[i].toObject();
        // dark_fraction and the resolution are checked apart.
        QCOMPARE(csvRow.size(), wanted.size() + 3);
        QCOMPARE(jsonRow.size(), wanted.size() + 3);
        // A JSON number is compared as a double, so 36000 matches the text "36000"; anything else
        // is compared as text, and a null reads as empty text and matches an empty wanted value.
        for (auto field = wanted.cbegin(); field != wanted.cend(); ++field) {
            QCOMPARE(csvRow.value(field.key()), field.value());
            const QJsonValue value = jsonRow.value(field.key());
            if (value.isDouble())
                QCOMPARE(value.toDouble(), field.value().toDouble());
            else
                QCOMPARE(value.toString(), field.value());
        }
        // QCOMPARE on doubles uses QtTest's fuzzy comparison, so rounding in the last digits of
        // the fraction passes.
        QCOMPARE(csvRow.value("dark_fraction").toDouble(), fraction);
        QCOMPARE(jsonRow.value("dark_fraction").toDouble(), fraction);
        // Counts and areas must be JSON numbers, not quoted text, even though the loop above would
        // accept either.
        QVERIFY(jsonRow.value("dark_pixels").isDouble());
        QVERIFY(jsonRow.value("picture_area_mm2").isDouble());
    }
}

void BatchProgramTest::tableShowsTheLocaleSeparator_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<char>("separator");
    QTest::newRow("comma locale") << kCommaLocale << ',';
    QTest::newRow("dot locale") << kDotLocale << '.';
}

// The table shows the areas as the window would under the user's locale;
// the machine formats keep "." whatever the locale.
void BatchProgramTest::tableShowsTheLocaleSeparator()
{
    QFETCH(QString, locale);
    QFETCH(char, separator);

    QTemporaryDir dir;
    const QString picture = dir.filePath("scan.bmp");
    savePicture(picture, fixturePicture(70, 50, 5));
    // The calibration texts use commas even in the dot locale; the settings line must echo them as
    // typed.
    const QStringList settings{"--slope", "0,062166", "--intercept", "-2,045003", "--limit", "140"};
    const Expected expected = expectedFor(picture, "140", "0,062166", "-2,045003");

    const Run table = runProgram(settings + QStringList{picture}, locale);
    QVERIFY_STATUS(table, 0);
    // Three non-empty lines: the settings line, the column header and the picture's row.
    QStringList lines = nonEmptyLines(table.out);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.takeFirst(), "Limit 140; calibration: slope 0,062166 mm2 per pixel, intercept -2,045003 mm2 "
                                "(from --slope and --intercept)");
    QCOMPARE(lines[0].size(), lines[1].size()); // aligned under the header
    // Cells are runs of text between spaces, so the row splits into path, size, picture area, dark
    // area and dark count.
    const QStringList cells = lines[1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The areas carry the locale's separator from the row's separator column; the dark count is a
    // plain integer.
    const QStringList wanted{picture, "70x50",
                             QString::fromStdString(measure::formatArea(expected.result.pictureArea, separator)),
                             QString::fromStdString(measure::formatArea(expected.result.darkArea, separator)),
                             QString::number(expected.result.counts.dark)};
    QCOMPARE(cells, wanted);

    // The same settings in csv under the same locale must still print the area with '.'.
    const Run csv = runProgram(settings + QStringList{"--format", "csv", picture}, locale);
    QCOMPARE(csvRows(csv).value(0).value("picture_area_mm2"), dotted(expected.result.pictureArea));
}

// Options win, then --calib FILE, then calib.cfg beside the program, then
// the desktop defaults. The program is copied into a temporary folder so the
// calib.cfg beside it is the test's own.
void BatchProgramTest::calibrationComesFromOptionsFileOrDefaults()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath("p.bmp");
    savePicture(picture, fixturePicture(20, 20, 6));
    // bin is a sibling of p.bmp, so a calib.cfg written there later is found only as the file
    // beside the copied program.
    QVERIFY(QDir(dir.path()).mkdir("bin"));
    const QString program = dir.filePath("bin/skotula-measure");
    QVERIFY(QFile::copy(kProgram, program));

    // Runs the copy in json and returns the calibration source, slope, intercept and dark area
    // text. A failing run prints its error and still returns; at(0) of an empty array then gives
    // an empty object, and the comparison fails on empty fields.
    auto calibrationOf = [&](const QStringList& arguments) {
        const Run run = runProgram(arguments + QStringList{"--format", "json", picture}, kDotLocale, program);
        if (run.exitCode != 0)
            qWarning("%s", qPrintable(run.err));
        const QJsonObject row = jsonRows(run).at(0).toObject();
        return QStringList{row.value("calibration").toString(), row.value("slope").toString(),
                           row.value("intercept").toString(), row.value("dark_area_mm2").toVariant().toString()};
    };
    // The expected dark area at limit 225, the limit these runs leave as the default. formatArea's
    // text is turned into a number and back, because the json field is a number whose
    // toVariant().toString() gives number text, not formatArea's.
    const auto darkArea = [&](const QString& slope, const QString& intercept) {
        return QString::number(QString::fromStdString(
                                   measure::formatArea(expectedFor(picture, "225", slope, intercept).result.darkArea, '.'))
                                   .toDouble());
    };

    // The table's first line says the same, for people.
    const auto provenanceOf = [&](const QStringList& arguments) {
        return runProgram(arguments + QStringList{picture}, kDotLocale, program).out.section('\n', 0, 0);
    };
    // No option, no --calib and no calib.cfg beside the copy yet: the source reads defaults.
    QCOMPARE(calibrationOf({}),
             (QStringList{"defaults", "0,062166", "-2,045003", darkArea("0,062166", "-2,045003")}));
    QCOMPARE(provenanceOf({}), QString("Limit 225; calibration: slope 0,062166 mm2 per pixel, intercept -2,045003 mm2 "
                                       "(the defaults: no calibration was fitted)"));

    const QString besideProgram = dir.filePath("bin/calib.cfg");
    // One CSV record of two quoted fields ending in CRLF; the quotes keep the decimal commas
    // inside their fields.
    writeBytes(besideProgram, "\"0,5\",\"-1\"\r\n");
    // The file beside the program now wins over the defaults, and its full path is the source.
    QCOMPARE(calibrationOf({}), (QStringList{besideProgram, "0,5", "-1", darkArea("0,5", "-1")}));

    const QString named = dir.filePath("other.cfg");
    writeBytes(named, "\"2\",\"3,25\"\r\n");
    // --calib wins over the file beside the program, which still exists.
    QCOMPARE(calibrationOf({"--calib", named}), (QStringList{named, "2", "3,25", darkArea("2", "3,25")}));
    // The settings line shows the limit 99,5 as 99.5 but keeps the slope and intercept as the file
    // spells them.
    QCOMPARE(provenanceOf({"--calib", named, "--limit", "99,5"}),
             "Limit 99.5; calibration: slope 2 mm2 per pixel, intercept 3,25 mm2 (from " + named + ")");
    // Options win over both files, and the source reads options.
    QCOMPARE(calibrationOf({"--slope", "1", "--intercept", "0"}), (QStringList{"options", "1", "0", darkArea("1", "0")}));
}

void BatchProgramTest::badCalibrationStopsBeforeMeasuring_data()
{
    // The contents "missing" and "link" are markers: the first passes --calib with a path never
    // created, the second makes calib.cfg a link to a file that does not exist.
    QTest::addColumn<QByteArray>("fileContent"); // empty: use options instead of a file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reasonMentions");

    QTest::newRow("slope option not a number") << QByteArray() << QStringList{"--slope", "abc", "--intercept", "1"} << "abc";
    QTest::newRow("empty intercept option") << QByteArray() << QStringList{"--slope", "1", "--intercept", ""} << "intercept";
    QTest::newRow("infinite slope") << QByteArray() << QStringList{"--slope", "1e60", "--intercept", "0"} << "1e60";
    QTest::newRow("file slope not a number") << QByteArray("\"x\",\"1\"\r\n") << QStringList{} << "slope";
    QTest::newRow("file with one field") << QByteArray("\"0,5\"\r\n") << QStringList{} << "calibration";
    QTest::newRow("file missing") << QByteArray("missing") << QStringList{} << "no such";
    // Unquoted, the commas inside 0,05 and -1,5 split the line into four fields.
    QTest::newRow("file with four fields: unquoted decimal commas")
        << QByteArray("0,05 , -1,5\r\n") << QStringList{} << "4 fields";
    QTest::newRow("file slope beyond single precision") << QByteArray("\"1e39\",\"1\"\r\n") << QStringList{}
                                                        << "'1e39' is out of range";
    // The reason shows the quoted line break as '?', which keeps it on one line.
    QTest::newRow("file slope with a line break, quoted on one line")
        << QByteArray("\"x\ny\",\"1\"\r\n") << QStringList{} << "'x?y' does not read";
    QTest::newRow("broken link") << QByteArray("link") << QStringList{} << "does not exist";
}

// A calibration that does not read stops the run with status 2 and a reason:
// measuring with numbers the user did not mean would be worse.
void BatchProgramTest::badCalibrationStopsBeforeMeasuring()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QStringList, options);
    QFETCH(QString, reasonMentions);

    QTemporaryDir dir;
    const QString picture = dir.filePath("p.bmp");
    savePicture(picture, fixturePicture(8, 8, 7));
    QStringList arguments = options;
    // An empty fileContent means the calibration comes from the options alone and no --calib is
    // passed.
    if (!fileContent.isEmpty()) {
        const QString file = dir.filePath("calib.cfg");
        if (fileContent == "link")
            QVERIFY(QFile::link(dir.filePath("gone.cfg"), file));
        else if (fileContent != "missing")
            writeBytes(file, fileContent);
        arguments << "--calib" << file;
    }
    const Run run = runProgram(arguments + QStringList{picture});
    // Status 2, nothing on standard output, and exactly one line on standard error that holds the
    // expected text.
    QVERIFY_STATUS(run, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(nonEmptyLines(run.err).size(), 1);
    QVERIFY2(run.err.contains(reasonMentions), qPrintable(run.err));
}

// Undecodable and empty files and a missing path each give one line naming
// them; the good pictures are still measured, in order; the status is 1.
void BatchProgramTest::failedPicturesAreReportedAndTheOthersMeasured()
{
    QTemporaryDir dir;
    const QDir folder(dir.filePath("scans"));
    QVERIFY(QDir(dir.path()).mkdir("scans"));
    savePicture(folder.filePath("a_good.bmp"), fixturePicture(16, 12, 8));
    // 22 characters repeated 20 times, 440 bytes of text under a .jpg name.
    writeBytes(folder.filePath("b_garbage.jpg"), QByteArray("this is no JPEG at all").repeated(20));
    writeBytes(folder.filePath("c_empty.bmp"), QByteArray());
    // savePicture writes BMP bytes here, since only .jpg selects JPEG; the folder walk must still
    // accept the .JPEG name.
    savePicture(folder.filePath("d_good.JPEG"), fixturePicture(16, 12, 9));
    // Not named like a picture, so it gets neither a row nor an error line.
    writeBytes(folder.filePath("e_notes.txt"), "not a picture, not looked at");
    // A name with a line break, holding a few bytes that do not make a whole picture.
    writeBytes(folder.filePath("f_line\nbreak.jpg"), "\xff\xd8\xff but cut short");
    const QString missing = dir.filePath("missing.bmp");

    // The folder's entries come first in name order, then missing.bmp, as it was named after the
    // folder.
    const Run run = runProgram({"--format", "csv", folder.path(), missing});
    QVERIFY_STATUS(run, 1);
    // Every input keeps its row, in order: a failure with its reason and no
    // measured field, so a script joining rows to its own list sees the gap.
    const auto rows = csvRows(run);
    // Six rows from seven folder entries plus the missing path: e_notes.txt is left out.
    const QStringList files{folder.filePath("a_good.bmp"), folder.filePath("b_garbage.jpg"),
                            folder.filePath("c_empty.bmp"), folder.filePath("d_good.JPEG"),
                            folder.filePath("f_line\nbreak.jpg"), missing};
    QCOMPARE(rows.size(), files.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].value("file"), files[i]);
        // Only a_good.bmp and d_good.JPEG measure; every other row has an error and every measured
        // field empty, while limit and calibration are filled in all rows.
        const bool good = i == 0 || i == 3;
        QCOMPARE(rows[i].value("error").isEmpty(), good);
        for (const char* measured : {"sha256", "width", "height", "pages", "dark_pixels", "light_pixels",
                                     "picture_area_mm2", "dark_area_mm2", "dark_fraction"})
            QCOMPARE(rows[i].value(measured).isEmpty(), !good);
        QCOMPARE(rows[i].value("limit"), QString("225"));
        QCOMPARE(rows[i].value("calibration").isEmpty(), false);
    }
    QCOMPARE(rows[5].value("error"), QString("no such file or folder"));
    const Run json = runProgram({"--format", "json", folder.path(), missing});
    QVERIFY_STATUS(json, 1);
    const QJsonArray jsonPictures = jsonRows(json);
    QCOMPARE(jsonPictures.size(), files.size());
    // In json a failed picture's counts are null rather than empty text, and its error is the same
    // text as in csv.
    QVERIFY(jsonPictures[1].toObject().value("dark_pixels").isNull());
    QCOMPARE(jsonPictures[1].toObject().value("error").toString(), rows[1].value("error"));
    QCOMPARE(jsonPictures[0].toObject().value("error").toString(), QString());

    // Nothing else on stderr: no progress bar when it is not a terminal.
    const QStringList problems = nonEmptyLines(run.err);
    // One problem line for each failure, in row order: b_garbage.jpg, c_empty.bmp, the name with a
    // line break, and missing.bmp.
    QCOMPARE(problems.size(), 4);
    QVERIFY2(problems[0].contains(folder.filePath("b_garbage.jpg")), qPrintable(problems[0]));
    QVERIFY2(problems[1].contains(folder.filePath("c_empty.bmp")), qPrintable(problems[1]));
    // A line break in a name must not split its line.
    QVERIFY2(problems[2].contains(folder.filePath("f_line?break.jpg")), qPrintable(problems[2]));
    QVERIFY2(problems[3].contains(missing), qPrintable(problems[3]));
    // Each line reads program, name, reason, separated by ": ", so the text after the second
    // separator is the reason and must be longer than three characters.
    for (const QString& line : problems)
        QVERIFY2(line.section(QLatin1String(": "), 2).size() > 3, qPrintable(line)); // a reason follows the name

    // Removing the folder's permissions does not stop root from reading it, so the locked case
    // could not fail as expected.
    if (::geteuid() == 0)
        return; // root reads every folder
    const QString locked = dir.filePath("locked");
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    savePicture(QDir(locked).filePath("x.bmp"), fixturePicture(4, 4, 1));
    // With no permissions at all, the owner can neither list the folder nor enter it.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const Run lockedRun = runProgram({folder.filePath("a_good.bmp"), locked});
    // Permissions are restored before any check, because a failed QVERIFY returns at once, and
    // QTemporaryDir could not remove x.bmp from a folder it cannot enter.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The locked folder fails the run and is named on standard error, while a_good.bmp is still
    // measured in the table.
    QVERIFY_STATUS(lockedRun, 1);
    QVERIFY2(lockedRun.err.contains(locked), qPrintable(lockedRun.err));
    QCOMPARE(nonEmptyLines(lockedRun.out).size(), 3); // the settings, the header, the picture
}

void BatchProgramTest::recursiveTakesSubfoldersInNameOrder()
{
    QTemporaryDir dir;
    const QDir top(dir.path());
    QVERIFY(top.mkpath("b_sub/inner"));
    savePicture(top.filePath("a.bmp"), fixturePicture(4, 4, 1));
    savePicture(top.filePath("b_sub/m.bmp"), fixturePicture(4, 4, 2));
    savePicture(top.filePath("b_sub/inner/z.jpg"), fixturePicture(8, 8, 3));
    savePicture(top.filePath("c.bmp"), fixturePicture(4, 4, 4));
    // A link back up the tree must not make the walk endless.
    QVERIFY(QFile::link(dir.path(), top.filePath("b_sub/inner/loop")));

    const auto filesOf = [](const Run& run) {
        QStringList files;
        for (const auto& row : csvRows(run))
            files << row.value("file");
        return files;
    };
    // .hidden exists before any run, yet the walk without -r expects one sub-folder left out, so
    // only b_sub is counted.
    QVERIFY(top.mkpath(".hidden"));
    // Without -r the sub-folders are passed over, and one line says so.
    const Run once = runProgram({"--format", "csv", dir.path()});
    // The top folder's own pictures, a.bmp and c.bmp, measure fine, so the status is 0 even with a
    // sub-folder left out.
    QVERIFY_STATUS(once, 0);
    QCOMPARE(once.err, QStringLiteral("skotula-measure: 1 sub-folder not walked; -r (--recursive) measures the "
                                      "pictures in sub-folders too\n"));

    // A folder named twice is taken twice, like a file named twice.
    const Run flat = runProgram({"--format", "csv", dir.path(), dir.path()});
    QVERIFY_STATUS(flat, 0);
    // Each naming of the folder yields a.bmp and c.bmp in name order without the sub-folders, four
    // rows in all.
    QCOMPARE(filesOf(flat), (QStringList{top.filePath("a.bmp"), top.filePath("c.bmp"), top.filePath("a.bmp"),
                                         top.filePath("c.bmp")}));

    // -rj2 groups -r with another short option and its value; the loop link under b_sub/inner
    // points back to the top and must add no rows.
    const Run deep = runProgram({"--format", "csv", "-rj2", dir.path()});
    QVERIFY_STATUS(deep, 0);
    // Files and folders are ordered together by name in each folder: in b_sub the folder inner
    // comes before m.bmp, so z.jpg precedes m.bmp.
    QCOMPARE(filesOf(deep), (QStringList{top.filePath("a.bmp"), top.filePath("b_sub/inner/z.jpg"),
                                         top.filePath("b_sub/m.bmp"), top.filePath("c.bmp")}));
    // With -r no sub-folder is left out, so standard error is empty.
    QCOMPARE(deep.err, QString());
}

// Standard error on a terminal ends with how the run went; piped, it holds
// the problems alone.
void BatchProgramTest::aTerminalSeesHowTheRunWent()
{
    QTemporaryDir dir;
    savePicture(dir.filePath("a.bmp"), fixturePicture(4, 4, 1));
    savePicture(dir.filePath("b.bmp"), fixturePicture(4, 4, 2));
    // c.bmp does not decode, which makes 2 measured and 1 failed of 3.
    writeBytes(dir.filePath("c.bmp"), "not a picture");
    const QStringList arguments{"--format", "csv", dir.path()};

    const Run piped = runProgram(arguments);
    QVERIFY_STATUS(piped, 1);
    // Piped, standard error holds the one failure line and no summary.
    QCOMPARE(nonEmptyLines(piped.err).size(), 1);

    // A pseudo-terminal: the child's standard error goes to its slave side, so the program sees a
    // terminal there while standard output stays a pipe.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const QByteArray side = ::ptsname(terminal);
    QProcess process;
    // The modifier runs in the child after fork and before exec; dup2 puts the terminal on
    // descriptor 2, and O_NOCTTY keeps it from becoming the controlling terminal.
    process.setChildProcessModifier([side] {
        const int fd = ::open(side.constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            ::dup2(fd, STDERR_FILENO);
    });
    process.start(kProgram, arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 1);
    QByteArray shown;
    char buffer[4096];
    // Reads from the master until nothing arrives for 200 ms; the child has already exited, so
    // everything it wrote is waiting there.
    for (pollfd ready{terminal, POLLIN, 0}; ::poll(&ready, 1, 200) > 0;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, got);
    }
    ::close(terminal);
    const QString text = QString::fromUtf8(shown);
    QVERIFY2(text.contains("c.bmp: "), qPrintable(text));
    // trimmed() drops trailing line endings, which a terminal may turn into "\r\n", so only the
    // final summary text is compared.
    QVERIFY2(text.trimmed().endsWith("skotula-measure: 2 of 3 pictures measured, 1 failed"), qPrintable(text));
}

// Every entry named like a picture is either measured or reported: a name
// that is not UTF-8 is measured (and shown escaped); a pipe, a link to a
// device, a looping and a dangling link are reported, and the run fails.
void BatchProgramTest::oddNamesAndEntriesAreMeasuredOrReported()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("odd");
    QVERIFY(QDir(dir.path()).mkdir("odd"));
    // Byte paths are built from the encoded folder so that names that are not UTF-8 can be made
    // with POSIX calls, which take bytes as they are.
    const QByteArray folderBytes = QFile::encodeName(folder);
    savePicture(folder + "/a_good.bmp", fixturePicture(6, 5, 1));
    savePicture(folder + "/latin1.bmp", fixturePicture(7, 3, 2));
    const QByteArray latin1Name = folderBytes + "/caf\xE9.bmp"; // "café" in Latin-1: not UTF-8
    // The Latin-1 byte name goes through ::rename as raw bytes, so the file on disk has exactly
    // that name.
    QCOMPARE(::rename(QFile::encodeName(folder + "/latin1.bmp").constData(), latin1Name.constData()), 0);
    // A FIFO named like a BMP: opening one to read blocks until a writer appears, so the program
    // must report it instead.
    QCOMPARE(::mkfifo((folderBytes + "/fifo.bmp").constData(), 0644), 0);
    QCOMPARE(::symlink("/dev/zero", (folderBytes + "/zero.jpg").constData()), 0);
    // A link whose target is itself, so resolving it loops.
    QCOMPARE(::symlink("loop.JPEG", (folderBytes + "/loop.JPEG").constData()), 0);
    QCOMPARE(::symlink("nowhere.bmp", (folderBytes + "/dangling.bmp").constData()), 0);
    QCOMPARE(::symlink("/dev/zero", (folderBytes + "/zero.txt").constData()), 0); // not named like a picture

    // The expected display of that name: the byte shown as the four characters \xE9, in csv and in
    // the table.
    const QString shownLatin1 = folder + "/caf\\xE9.bmp";
    const Run csv = runProgram({"--format", "csv", folder});
    QVERIFY_STATUS(csv, 1);
    auto rows = csvRows(csv);
    // Error rows are removed so only measured rows remain; the problem lines below account for the
    // others.
    rows.removeIf([](const QMap<QString, QString>& row) { return !row.value("error").isEmpty(); });
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].value("file"), folder + "/a_good.bmp");
    QCOMPARE(rows[1].value("file"), shownLatin1);
    QCOMPARE(rows[1].value("width"), QString("7"));
    QCOMPARE(rows[1].value("height"), QString("3"));
    const QStringList problems = nonEmptyLines(csv.err);
    QCOMPARE(problems.size(), 4);
    // The problem lines come in name order: dangling, fifo, loop, zero.jpg; zero.txt is not
    // reported, since its name is not a picture's.
    const QStringList reported{"dangling.bmp: skipped: a broken link", "fifo.bmp: skipped: not a regular file",
                               "loop.JPEG: skipped: a link that loops", "zero.jpg: skipped: not a regular file"};
    for (int i = 0; i < reported.size(); ++i)
        QVERIFY2(problems[i] == "skotula-measure: " + folder + "/" + reported[i], qPrintable(problems[i]));

    const Run table = runProgram({folder});
    QVERIFY_STATUS(table, 1);
    QVERIFY2(table.out.contains(shownLatin1 + " "), qPrintable(table.out));

    // Named on the command line, through a shell so the name's bytes reach
    // the program as they are (QProcess would encode the arguments as UTF-8).
    QProcess shell;
    // sh -c takes the word after the script as $0 and the next as $1, so $0 is the program and $1
    // the folder; printf's \351 is octal for the byte 0xE9, giving the same name as latin1Name.
    shell.start("/bin/sh", {"-c", "exec \"$0\" --format json \"$1/$(printf 'caf\\351.bmp')\"", kProgram, folder});
    QVERIFY(shell.waitForFinished(60000));
    // A Run built from the shell's exit code and both streams, so the helpers above apply.
    const Run named{shell.exitCode(), QString::fromUtf8(shell.readAllStandardOutput()),
                    QString::fromUtf8(shell.readAllStandardError())};
    QVERIFY_STATUS(named, 0);
    const QJsonArray json = jsonRows(named);
    QCOMPARE(json.size(), 1);
    QCOMPARE(json[0].toObject().value("file").toString(), shownLatin1);
    QFile bytesOfLatin1;
    // The file is opened by its raw byte name through ::open and handed to QFile, which closes it;
    // the digest must equal the sha256 the program printed for the escaped name.
    const int descriptor = ::open(latin1Name.constData(), O_RDONLY);
    QVERIFY(bytesOfLatin1.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QByteArray digest = QCryptographicHash::hash(bytesOfLatin1.readAll(), QCryptographicHash::Sha256);
    QCOMPARE(json[0].toObject().value("sha256").toString(), QString::fromLatin1(digest.toHex()));
}

// Pictures that stream take nothing of the budget; a progressive JPEG holds
// its coefficients, 3 or 6 MiB for 1024 × 1024 (with or without subsampled
// colour), and waits for its share.
void BatchProgramTest::memoryBudgetRefusesOrMakesPicturesWait()
{
    QTemporaryDir dir;
    const QString streamed = dir.filePath("rows.bmp");
    // A 1K budget still measures this BMP, since streamed pictures take none of the budget.
    savePicture(streamed, fixturePicture(512, 512, 3));
    const Run tiny = runProgram({"--memory-budget", "1K", streamed});
    QVERIFY_STATUS(tiny, 0);

    QStringList copies;
    for (const char* name : {"one.jpg", "two.jpg", "three.jpg"}) {
        copies << dir.filePath(name);
        // Progressive scans make each copy a JPEG that must hold its coefficients; all three are
        // the same 1024 × 1024 picture.
        QImageWriter writer(copies.last(), "JPEG");
        writer.setProgressiveScanWrite(true);
        QVERIFY2(writer.write(fixturePicture(1024, 1024, 3)), qPrintable(writer.errorString()));
    }
    // 1023K is just under 1 MiB; the message gives the budget in whole MiB, 0 here, and the
    // picture alone needs more.
    const Run refused = runProgram({"--memory-budget", "1023K", copies[0]});
    QVERIFY_STATUS(refused, 1);
    QVERIFY2(refused.err.startsWith("skotula-measure: " + copies[0] + ": needs ")
                 && refused.err.endsWith(" MiB, the memory budget is 0 MiB\n"),
             qPrintable(refused.err));

    // Room for one at a time: the others wait their turn, none is refused
    // and nothing deadlocks.
    const Run waited = runProgram({"--format", "csv", "--jobs", "3", "--memory-budget", "7M", copies[0], copies[1],
                                   copies[2]});
    // 7 MiB holds one picture at the larger size the overview gives, so with three jobs the others
    // wait; all three rows still come and the status is 0.
    QVERIFY_STATUS(waited, 0);
    QCOMPARE(csvRows(waited).size(), 3);
}

// A TIFF of 8-bit grey, 2 × 1 pixels a page (0 and 200), uncompressed, each
// page's pixels followed by its directory; written byte by byte.
QByteArray greyTiff(int pages)
{
    // Little-endian writers: put16 writes the low byte first, put32 the low half first, matching
    // the II order the header declares.
    const auto put16 = [](QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto put32 = [&](QByteArray& out, quint32 v) {
        put16(out, quint16(v & 0xFFFF));
        put16(out, quint16(v >> 16));
    };
    // The byte order mark II and the TIFF magic number, the first four of the 8-byte header.
    QByteArray tiff("II*\0", 4);
    // The first directory starts at 10: the 8-byte header, then the first page's two pixel bytes.
    put32(tiff, 8 + 2); // the first directory, after the first page's pixels
    for (int page = 0; page < pages; ++page) {
        // This page's strip offset is where its two pixels start.
        const quint32 pixels = quint32(tiff.size());
        tiff.append(char(0)).append(char(200));
        // Nine entries in rising tag order: width 2, height 1, 8 bits per sample, compression 1
        // (none), photometric 1 (0 is black), strip offset, 1 sample per pixel, 1 row per strip,
        // strip byte count 2. Type 3 is SHORT and 4 is LONG; a SHORT fits in the low bytes of the
        // 4-byte field because the file is little-endian.
        const struct { quint16 tag, type; quint32 value; } entries[] = {
            {256, 3, 2}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
            {273, 4, pixels}, {277, 3, 1}, {278, 3, 1}, {279, 4, 2},
        };
        put16(tiff, quint16(std::size(entries)));
        for (const auto& entry : entries) {
            put16(tiff, entry.tag);
            put16(tiff, entry.type);
            // Every entry has a count of 1.
            put32(tiff, 1);
            put32(tiff, entry.value);
        }
        const bool last = page + 1 == pages;
        // The next offset skips its own 4 bytes and the next page's 2 pixel bytes. For three pages
        // the first directory at 10 ends at 120, where the offset 126 is written; the last page
        // writes 0, which ends the chain. One page makes 124 bytes.
        put32(tiff, last ? 0 : quint32(tiff.size() + 4 + 2));
    }
    return tiff;
}

// Folders give PNG and TIFF files too, in any case; a TIFF's row says how
// many pages it has, and its first is measured.
void BatchProgramTest::pngAndTiffFromAFolderWithTheirPages()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Uppercase .PNG and .TIFF names must be taken like lowercase ones.
    QVERIFY(fixturePicture(6, 4, 1).save(folder + "/a.PNG", "PNG"));
    writeBytes(folder + "/b.tif", greyTiff(1));
    writeBytes(folder + "/c.TIFF", greyTiff(3));
    // Limit 100 splits the TIFF's two pixels, 0 and 200, into one dark and one light, as the last
    // checks expect.
    const Run csv = runProgram({"--format", "csv", "--limit", "100", folder});
    QVERIFY_STATUS(csv, 0);
    const auto rows = csvRows(csv);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].value("width"), QString("6"));
    QCOMPARE(rows[0].value("pages"), QString("1"));
    QCOMPARE(rows[1].value("pages"), QString("1"));
    // Name order a.PNG, b.tif, c.TIFF; the three-page TIFF reports 3 pages and the 2 × 1 size of
    // its first page.
    QCOMPARE(rows[2].value("file"), folder + "/c.TIFF");
    QCOMPARE(rows[2].value("pages"), QString("3"));
    QCOMPARE(rows[2].value("width"), QString("2"));
    QCOMPARE(rows[2].value("dark_pixels"), QString("1"));
    QCOMPARE(rows[2].value("light_pixels"), QString("1"));
}

void BatchProgramTest::markedPicturesAreGreenExactlyWhereDark_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QSize>("size");
    QTest::newRow("bmp, middle limit") << "scan.bmp" << "128" << QSize(48, 40);
    QTest::newRow("bmp, 255: all but white") << "scan.bmp" << "255" << QSize(48, 40);
    QTest::newRow("bmp, 0: nothing") << "scan.bmp" << "0" << QSize(48, 40);
    QTest::newRow("jpeg, fractional limit") << "photo.jpg" << "99.5" << QSize(48, 40);
    // Several bands: a bottom-up BMP gives its last rows first, which the
    // PNG may only take after the rows above them.
    QTest::newRow("bmp of several bands") << "tall.bmp" << "128" << QSize(700, 900);
    QTest::newRow("jpeg of several bands") << "tall.jpg" << "128" << QSize(700, 900);
}

// The marked PNG is the decoded picture with exactly its dark pixels (packed
// colour below the packed limit grey) in the marking green, and the rest
// untouched; the count of green pixels is the reported dark count.
void BatchProgramTest::markedPicturesAreGreenExactlyWhereDark()
{
    QFETCH(QString, name);
    QFETCH(QString, limit);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    const QString picture = dir.filePath(name);
    savePicture(picture, fixturePicture(size.width(), size.height(), 10));
    const QString markedFolder = dir.filePath("marked/out"); // created by the program

    // Written files get the mode the umask gives, as any program's output.
    const mode_t umaskBefore = ::umask(022);
    // The child inherits the umask, set only around this run; 022 takes write permission from
    // group and others, which gives the 0644 checked below.
    const Run run = runProgram({"--limit", limit, "--marked", markedFolder, "--format", "json", picture});
    ::umask(umaskBefore);
    QVERIFY_STATUS(run, 0);
    // The marked name is the source's file name with .marked.png appended, inside the marked
    // folder.
    const QString markedPath = QDir(markedFolder).filePath(QFileInfo(name).fileName() + ".marked.png");
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(markedPath).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0644));
    // Exactly one file in the marked folder, hidden ones included, so nothing else is left beside
    // the PNG.
    QCOMPARE(QDir(markedFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(markedPath).fileName()});
    // Converting to RGB32 lets pixels compare as plain QRgb values with the decoded original.
    const QImage marked = QImage(markedPath).convertToFormat(QImage::Format_RGB32);
    const QImage original = decoding_test::decodeFile(picture).image;
    QVERIFY(!marked.isNull());
    QCOMPARE(marked.size(), original.size());

    // leadingNumber reads the number at the start of the limit text, and limitColorFor gives the
    // value each pixel's packed colour is compared with.
    const double limitColor = measure::limitColorFor(measure::leadingNumber(limit.toStdString()));
    const QRgb green = qRgb(0, 128, 0);
    qint64 greens = 0;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            // Dark means strictly below the limit value; dark pixels must be exactly qRgb(0, 128,
            // 0) and all others unchanged.
            const bool dark = measure::packedFromArgb(original.pixel(x, y)) < limitColor;
            const QRgb wanted = dark ? green : original.pixel(x, y);
            // QFAIL stops at the first mismatch and names its position and both colours in hex.
            if (marked.pixel(x, y) != wanted)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4")
                                     .arg(x).arg(y).arg(marked.pixel(x, y), 8, 16).arg(wanted, 8, 16)));
            greens += dark;
        }
    }
    // The green count, summed from the bools, must equal the dark_pixels the json row reports.
    QCOMPARE(jsonRows(run).at(0).toObject().value("dark_pixels").toInteger(), greens);
}

// A marked name that exists already, or that an earlier input took, is that
// picture's marked copy failing: its measurement row still comes, the run
// fails with a line of its own, and the file in the way keeps its bytes.
// --overwrite replaces a regular file, never a pipe.
void BatchProgramTest::markedPicturesReplaceOnlyWhenAsked()
{
    QTemporaryDir dir;
    const QDir top(dir.path());
    QVERIFY(top.mkpath("one") && top.mkpath("two") && top.mkpath("out"));
    // one/same.bmp and two/same.bmp share a file name; without -r both marked copies go straight
    // into out, so the second collides with the first.
    savePicture(top.filePath("one/same.bmp"), fixturePicture(6, 6, 1));
    savePicture(top.filePath("two/same.bmp"), fixturePicture(6, 6, 2));
    savePicture(top.filePath("one/taken.bmp"), fixturePicture(6, 6, 3));
    const QByteArray sentinel("someone's own file");
    // A file already at taken.bmp's marked name, holding text that must survive the run.
    writeBytes(top.filePath("out/taken.bmp.marked.png"), sentinel);
    const QStringList pictures{top.filePath("one/same.bmp"), top.filePath("two/same.bmp"),
                               top.filePath("one/taken.bmp")};

    // All three pictures are still measured; the two failed marked copies give status 1.
    const Run run = runProgram(QStringList{"--format", "csv", "--marked", top.filePath("out")} + pictures);
    QVERIFY_STATUS(run, 1);
    const auto rows = csvRows(run);
    QCOMPARE(rows.size(), 3);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].value("file"), pictures[i]);
        QCOMPARE(rows[i].value("error"), QString()); // measured
        QVERIFY(!rows[i].value("dark_pixels").isEmpty());
    }
    const QStringList problems = nonEmptyLines(run.err);
    // Two problem lines in input order, for two/same.bmp and one/taken.bmp.
    QCOMPARE(problems.size(), 2);
    QVERIFY2(problems[0].contains(top.filePath("two/same.bmp")), qPrintable(problems[0]));
    QVERIFY2(problems[1].contains(top.filePath("one/taken.bmp")) && problems[1].contains("already exists"),
             qPrintable(problems[1]));

    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(bytesOf(top.filePath("out/taken.bmp.marked.png")), sentinel);
    // Only the first same.bmp's copy was written, and taken.bmp's marked name still holds the
    // sentinel.
    QCOMPARE(QDir(top.filePath("out")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"same.bmp.marked.png", "taken.bmp.marked.png"}));

    // A marked "folder" that is a file stops the run before anything is measured.
    const Run notAFolder = runProgram({"--marked", top.filePath("one/taken.bmp"), top.filePath("one/same.bmp")});
    // A marked path that is an existing file gives status 2 with nothing on standard output.
    QVERIFY_STATUS(notAFolder, 2);
    QCOMPARE(notAFolder.out, QString());

    // Running again does not replace the first run's marked pictures...
    const Run again = runProgram({"--format", "csv", "--marked", top.filePath("out"), top.filePath("one/same.bmp")});
    // Without --overwrite, an earlier run's copy is in the way just like a foreign file.
    QVERIFY_STATUS(again, 1);
    QVERIFY2(again.err.contains("already exists"), qPrintable(again.err));
    QCOMPARE(csvRows(again).size(), 1);

    // ...unless asked to; a pipe in the way is still left alone.
    QCOMPARE(::mkfifo(QFile::encodeName(top.filePath("out/same.bmp.marked.png")).constData(), 0644), -1); // exists
    QVERIFY(QFile::remove(top.filePath("out/same.bmp.marked.png")));
    QCOMPARE(::mkfifo(QFile::encodeName(top.filePath("out/same.bmp.marked.png")).constData(), 0644), 0);
    // --overwrite replaces the regular file at taken.bmp's marked name, but the FIFO at same.bmp's
    // is reported and left.
    const Run overwrite = runProgram(QStringList{"--format", "csv", "--marked", top.filePath("out"), "--overwrite",
                                                 top.filePath("one/taken.bmp"), top.filePath("one/same.bmp")});
    QVERIFY_STATUS(overwrite, 1);
    QCOMPARE(csvRows(overwrite).size(), 2);
    QCOMPARE(nonEmptyLines(overwrite.err).size(), 1);
    QVERIFY2(overwrite.err.contains("same.bmp.marked.png is not a regular file"), qPrintable(overwrite.err));
    // What held the sentinel is now a 6 × 6 PNG.
    QCOMPARE(QImage(top.filePath("out/taken.bmp.marked.png")).size(), QSize(6, 6));
    struct stat fifo {};
    // lstat examines the entry itself, so the FIFO is seen as a FIFO.
    QCOMPARE(::lstat(QFile::encodeName(top.filePath("out/same.bmp.marked.png")).constData(), &fifo), 0);
    QVERIFY(S_ISFIFO(fifo.st_mode));
    // Nothing else appears in out, hidden and system entries included.
    QCOMPARE(QDir(top.filePath("out")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"same.bmp.marked.png", "taken.bmp.marked.png"}));
}

// A recursive run keeps the sub-folders under the marked folder, so pictures
// of the same name in different folders each get their marked copy, at the
// source's resolution; the marked name keeps the source's extension, so
// leaf.jpg and leaf.png in one folder do too.
void BatchProgramTest::markedPicturesMirrorSubfolders()
{
    QTemporaryDir dir;
    const QDir top(dir.path());
    QVERIFY(top.mkpath("field/plotA") && top.mkpath("field/plotB/deep"));
    QImage leaf = fixturePicture(9, 7, 1);
    // 11811 dots per metre × 0.0254 is 299.9994, and 23622 gives 599.9988: 300 and 600 dpi.
    leaf.setDotsPerMeterX(11811); // 300 dpi
    leaf.setDotsPerMeterY(23622); // 600 dpi
    QVERIFY(leaf.save(top.filePath("field/plotA/leaf.png"), "PNG"));
    QVERIFY(fixturePicture(5, 5, 2).save(top.filePath("field/plotB/leaf.png"), "PNG"));
    savePicture(top.filePath("field/plotB/deep/leaf.bmp"), fixturePicture(4, 4, 3));
    savePicture(top.filePath("field/top.bmp"), fixturePicture(4, 4, 4));
    QVERIFY(fixturePicture(9, 7, 5).save(top.filePath("field/plotA/leaf.jpg"), "JPEG"));

    const QString out = top.filePath("marked");
    // -r mirrors field's sub-folders under marked, so the two leaf.png files land in plotA and
    // plotB.
    const Run run = runProgram({"-r", "--marked", out, "--format", "csv", top.filePath("field")});
    QVERIFY_STATUS(run, 0);
    // Five pictures: the two leaf.png files, leaf.jpg, deep/leaf.bmp and top.bmp.
    QCOMPARE(csvRows(run).size(), 5);
    const QDir marked(out);
    QCOMPARE(QImage(marked.filePath("plotA/leaf.png.marked.png")).size(), QSize(9, 7));
    QCOMPARE(QImage(marked.filePath("plotB/leaf.png.marked.png")).size(), QSize(5, 5));
    QCOMPARE(QImage(marked.filePath("plotB/deep/leaf.bmp.marked.png")).size(), QSize(4, 4));
    QCOMPARE(QImage(marked.filePath("top.bmp.marked.png")).size(), QSize(4, 4));
    // A JPEG preview beside its PNG master: each has its own marked copy.
    QCOMPARE(QImage(marked.filePath("plotA/leaf.jpg.marked.png")).size(), QSize(9, 7));
    QCOMPARE(QDir(marked.filePath("plotA")).entryList(QDir::Files), (QStringList{"leaf.jpg.marked.png", "leaf.png.marked.png"}));
    // The marked copy keeps the source PNG's dots per metre exactly.
    const QImage withResolution(marked.filePath("plotA/leaf.png.marked.png"));
    QCOMPARE(withResolution.dotsPerMeterX(), 11811);
    QCOMPARE(withResolution.dotsPerMeterY(), 23622);
}

// A run killed while it writes a marked picture leaves nothing in the marked
// folder: the PNG grows in a file without a name until it is complete.
void BatchProgramTest::interruptedMarkingLeavesNothing()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath("big.bmp");
    // 3000 × 2500 makes writing the marked copy last long enough to be caught.
    savePicture(picture, fixturePicture(3000, 2500, 7));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));

    QProcess process;
    process.start(kProgram, {"--marked", out, picture});
    QVERIFY(process.waitForStarted());
    // Wait for the program to hold a file in the marked folder open.
    const std::string fds = "/proc/" + std::to_string(process.processId()) + "/fd";
    const std::string inOut = QFile::encodeName(out).toStdString() + '/';
    bool writing = false;
    // Polls up to 20000 times with 500 µs pauses, about 10 s of waiting in all, stopping as soon
    // as a descriptor points into out or the child has exited.
    for (int attempt = 0; attempt < 20000 && !writing && process.state() == QProcess::Running; ++attempt) {
        std::error_code error;
        // The error_code overloads do not throw, so descriptors vanishing between steps just end
        // that pass.
        for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
            // A target that starts with out and a '/' is a file under the marked folder held open;
            // on error read_symlink gives an empty path, which never matches.
            if (std::filesystem::read_symlink(it->path(), error).native().starts_with(inOut))
                writing = true;
        }
        if (!writing)
            QThread::usleep(500);
    }
    // If the program finished first, there was nothing to interrupt, and the test fails.
    QVERIFY2(writing, "the program finished before it could be interrupted");
    ::kill(pid_t(process.processId()), SIGKILL);
    // SIGKILL gives the program no chance to clean up, so an empty folder afterwards shows that no
    // named partial file existed.
    QVERIFY(process.waitForFinished());
    // Every entry counts here, hidden and system ones too.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void BatchProgramTest::failedMarkedWriteSaysWhy_data()
{
    QTest::addColumn<bool>("fullDisk"); // else the file size limit
    QTest::newRow("file size limit") << false;
    QTest::newRow("full disk") << true;
}

// A marked picture the disk cannot take says what the system said and names
// the file; the measurement row still comes. The full disk is a tiny tmpfs,
// which needs the right to mount; the file size limit takes the same path
// (EFBIG where a full disk gives ENOSPC) anywhere.
void BatchProgramTest::failedMarkedWriteSaysWhy()
{
    QFETCH(bool, fullDisk);
    QTemporaryDir dir;
    const QString picture = dir.filePath("noise.bmp");
    // Both cases leave 64 KiB of room, so the test needs this 600 × 500 picture's marked PNG to
    // need more than that.
    savePicture(picture, fixturePicture(600, 500, 3));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QByteArray outBytes = QFile::encodeName(out);
    // A 64 KiB tmpfs is mounted over out; without the right to mount, the row is skipped.
    if (fullDisk && ::mount("tmpfs", outBytes.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("mounting a small tmpfs needs privileges this run does not have");
    // The guard unmounts on every exit from the function, a failed check included, so the
    // temporary folder can be removed afterwards.
    const auto unmount = qScopeGuard([&] {
        if (fullDisk)
            ::umount(outBytes.constData());
    });

    QProcess process;
    if (!fullDisk) {
        // In the child, SIGXFSZ is ignored, so a write past the file size limit fails with EFBIG
        // instead of killing the program; the soft and hard limits are both 64 KiB.
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process.start(kProgram, {"--format", "csv", "--marked", out, picture});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    // strerror gives the system's text for the error code; the message must hold the marked file's
    // full path, ": " and that text.
    const QString reason = QString::fromLocal8Bit(std::strerror(fullDisk ? ENOSPC : EFBIG));
    QVERIFY2(err.contains(QDir(out).filePath("noise.bmp.marked.png") + ": " + reason), qPrintable(err));
    // That is the only line on standard error.
    QCOMPARE(nonEmptyLines(err).size(), 1);
    // A Run made only to feed csvRows the captured output; its status field is not checked.
    const Run measured{0, QString::fromUtf8(process.readAllStandardOutput()), err};
    QCOMPARE(csvRows(measured).size(), 1);
    QCOMPARE(csvRows(measured)[0].value("width"), QString("600"));
    // The failed write leaves no partial file in out.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void BatchProgramTest::resolutionComesFromTheFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: a QImage with `dotsPerMetre` saved under `name`
    QTest::addColumn<QPoint>("dotsPerMetre");
    QTest::addColumn<QString>("dpiX");
    QTest::addColumn<QString>("dpiY");

    // Qt stores dots per metre: 11811 and 23622 become 300 and 600 dpi after × 0.0254.
    QTest::newRow("bmp, 300 x 600") << "a.bmp" << QByteArray() << QPoint(11811, 23622) << "300" << "600";
    // 2835 × 0.0254 is 72.009, expected as 72.01.
    QTest::newRow("bmp, 72") << "b.bmp" << QByteArray() << QPoint(2835, 2835) << "72.01" << "72.01";
    // 3937 and 7874 dots per metre are 99.9998 and 199.9996 dpi, expected as 100 and 200.
    QTest::newRow("png pHYs") << "c.png" << QByteArray() << QPoint(3937, 7874) << "100" << "200";
    QTest::newRow("jpeg JFIF dots per inch") << "d.jpg" << QByteArray() << QPoint(11811, 11811) << "300" << "300";
    // 40 and 80 per centimetre are 101.6 and 203.2 dpi after × 2.54.
    QTest::newRow("jpeg JFIF per centimetre") << "e.jpg" << jfifJpeg(2, 40, 80) << QPoint() << "101.6" << "203.2";
    // Unit 0 gives only an aspect ratio, so no resolution is reported.
    QTest::newRow("jpeg JFIF aspect only") << "f.jpg" << jfifJpeg(0, 1, 1) << QPoint() << "" << "";
    QTest::newRow("tiff per inch") << "g.tif" << tinyTiff(RESUNIT_INCH, 150, 300) << QPoint() << "150" << "300";
    // 100 per centimetre × 2.54 is 254 dpi.
    QTest::newRow("tiff per centimetre") << "h.tif" << tinyTiff(RESUNIT_CENTIMETER, 100, 100) << QPoint() << "254"
                                         << "254";
    QTest::newRow("tiff without unit") << "i.tif" << tinyTiff(RESUNIT_NONE, 1, 1) << QPoint() << "" << "";
    QByteArray noResolution;
    QBuffer buffer(&noResolution);
    buffer.open(QIODevice::WriteOnly);
    fixturePicture(8, 6, 1).save(&buffer, "BMP");
    // The BMP file header takes 14 bytes; 24 bytes into the info header that follows, at 38, lie
    // the two 4-byte fields, zeroed here.
    noResolution.replace(38, 8, QByteArray(8, '\0')); // the pixels-per-metre fields
    QTest::newRow("bmp without resolution") << "j.bmp" << noResolution << QPoint() << "" << "";
}

// dpi_x and dpi_y carry the resolution the file's own tags give, in dots per
// inch, so a scan at another resolution than its references stands out;
// empty when the file gives none (null in json).
void BatchProgramTest::resolutionComesFromTheFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QPoint, dotsPerMetre);
    QFETCH(QString, dpiX);
    QFETCH(QString, dpiY);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (bytes.isEmpty()) {
        QImage image = fixturePicture(8, 6, 1);
        image.setDotsPerMeterX(dotsPerMetre.x());
        image.setDotsPerMeterY(dotsPerMetre.y());
        // QImage::save picks the format from the suffix and writes the dots per metre set above.
        QVERIFY(image.save(path));
    } else {
        writeBytes(path, bytes);
    }
    const Run csv = runProgram({"--format", "csv", path});
    QVERIFY_STATUS(csv, 0);
    const auto rows = csvRows(csv);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value("dpi_x"), dpiX);
    QCOMPARE(rows[0].value("dpi_y"), dpiY);
    // The header is the first CRLF-terminated line; from column 14 on it ends with version, dpi_x,
    // dpi_y, rule, region and error, 20 columns in all.
    const QStringList header = csv.out.section("\r\n", 0, 0).split(',');
    QCOMPARE(header.mid(14), (QStringList{"version", "dpi_x", "dpi_y", "rule", "region", "error"}));
    const Run json = runProgram({"--format", "json", path});
    const QJsonObject row = jsonRows(json).at(0).toObject();
    // With no resolution the json field is null, not 0 or empty text.
    if (dpiX.isEmpty())
        QVERIFY(row.value("dpi_x").isNull());
    else
        QCOMPARE(row.value("dpi_x").toDouble(), dpiX.toDouble());
}

// Error lines stay one readable line whatever the name's length; the
// machine formats keep the name whole.
void BatchProgramTest::longNamesAreShortenedInErrorLines()
{
    QTemporaryDir dir;
    // A folder name of 100000 characters under the temporary folder makes a path far longer than
    // any line should be.
    const QString missing = dir.filePath(QString(100000, u'n') + "/end.bmp");
    const Run run = runProgram({"--format", "csv", missing});
    QVERIFY_STATUS(run, 1);
    const QStringList lines = nonEmptyLines(run.err);
    QCOMPARE(lines.size(), 1);
    // The line stays under 300 characters, keeps the start and the end of the path, and marks the
    // cut with the ellipsis U+2026.
    QVERIFY2(lines[0].size() < 300, qPrintable(lines[0].left(400)));
    QVERIFY2(lines[0].startsWith("skotula-measure: " + dir.path()), qPrintable(lines[0]));
    QVERIFY2(lines[0].endsWith(QString(u'n') + "/end.bmp: no such file or folder"), qPrintable(lines[0]));
    QVERIFY(lines[0].contains(QChar(0x2026)));
    // The csv row keeps the full path.
    QCOMPARE(csvRows(run).value(0).value("file"), missing);
}

void BatchProgramTest::limitMustBeANumberFrom0To256_data()
{
    QTest::addColumn<QString>("limit");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("hexadecimal") << "0x64";
    QTest::newRow("above 256") << "300";
    // 256.01 is just past the top of the range; 256 itself is accepted, as
    // machineOutputEqualsTheCore's data uses it.
    QTest::newRow("just above 256") << "256.01";
    QTest::newRow("negative") << "-5";
    QTest::newRow("exponent") << "1e2";
    QTest::newRow("trailing text") << "100px";
    QTest::newRow("two separators") << "1.2.3";
    QTest::newRow("space inside") << "1 00";
}

// Scripts call the batch program: a limit that is not a number from 0 to 256
// stops the run as a usage error naming the text, where the window's box
// would read it leniently and measure with 0.
void BatchProgramTest::limitMustBeANumberFrom0To256()
{
    QFETCH(QString, limit);
    QTemporaryDir dir;
    const QString picture = dir.filePath("p.bmp");
    savePicture(picture, fixturePicture(4, 4, 1));
    // Checked when measuring a picture and with --fit, whose reference file is never written, so
    // the limit must be refused before that file is looked at.
    for (const QStringList& arguments : {QStringList{"--limit", limit, picture},
                                         QStringList{"--fit", dir.filePath("refs.csv"), "--limit", limit}}) {
        const Run run = runProgram(arguments);
        QVERIFY_STATUS(run, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("skotula-measure: --limit takes a number from 0 to 256"), qPrintable(run.err));
        // The message quotes the refused text exactly as given.
        QVERIFY2(run.err.contains("not '" + limit + "'"), qPrintable(run.err));
    }
}

// Pictures of very different sizes finish out of order on several threads;
// the output is still in input order and the same as on one thread.
void BatchProgramTest::outputKeepsInputOrderOnManyThreads()
{
    QTemporaryDir dir;
    QStringList expectedFiles;
    for (int i = 0; i < 12; ++i) {
        // Two-digit names p00 to p11 make name order the same as numeric order.
        const QString name = QStringLiteral("p%1.bmp").arg(i, 2, 10, QLatin1Char('0'));
        // p00, p03, p06 and p09 are 400 × 400 and the rest 6 × 6, so on four jobs small pictures
        // after a large one can finish first.
        const int side = i % 3 == 0 ? 400 : 6;
        savePicture(dir.filePath(name), fixturePicture(side, side, i));
        expectedFiles << QDir(dir.path()).filePath(name);
    }
    const Run many = runProgram({"--jobs", "4", "--format", "json", dir.path()});
    const Run one = runProgram({"--jobs", "1", "--format", "json", dir.path()});
    QVERIFY_STATUS(many, 0);
    // The output of four jobs must be byte for byte the same as that of one.
    QCOMPARE(many.out, one.out);
    QStringList files;
    for (const QJsonValue& row : jsonRows(many))
        files << row.toObject().value("file").toString();
    QCOMPARE(files, expectedFiles);
}

void BatchProgramTest::usageErrorsGiveStatusTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no path") << QStringList{};
    QTest::newRow("unknown option") << QStringList{"--colour", "x.bmp"};
    QTest::newRow("unknown format") << QStringList{"--format", "xml", "x.bmp"};
    QTest::newRow("slope without intercept") << QStringList{"--slope", "1", "x.bmp"};
    QTest::newRow("options and file together") << QStringList{"--slope", "1", "--intercept", "2", "--calib", "c.cfg", "x.bmp"};
    QTest::newRow("no jobs") << QStringList{"--jobs", "0", "x.bmp"};
    QTest::newRow("jobs not a number") << QStringList{"--jobs", "many", "x.bmp"};
    QTest::newRow("option without its value") << QStringList{"x.bmp", "--limit"};
    QTest::newRow("long option with one dash") << QStringList{"-limit", "5", "x.bmp"};
    QTest::newRow("memory budget zero") << QStringList{"--memory-budget", "0", "x.bmp"};
    QTest::newRow("memory budget not a size") << QStringList{"--memory-budget", "lots", "x.bmp"};
    QTest::newRow("unknown rule") << QStringList{"--rule", "luma", "x.bmp"};
    QTest::newRow("region of three numbers") << QStringList{"--region", "1,2,3", "x.bmp"};
    QTest::newRow("region without width") << QStringList{"--region", "1,2,0,4", "x.bmp"};
    QTest::newRow("negative region") << QStringList{"--region", "-1,2,3,4", "x.bmp"};
    // --suggest-limit cannot go with --marked, nor --region with --fit.
    QTest::newRow("suggesting marks nothing") << QStringList{"--suggest-limit", "--marked", "m", "x.bmp"};
    QTest::newRow("region with fit") << QStringList{"--fit", "refs.csv", "--region", "0,0,1,1"};
}

void BatchProgramTest::usageErrorsGiveStatusTwo()
{
    QFETCH(QStringList, arguments);
    // x.bmp is never created; since these rows expect status 2 and not the 1 of a missing file,
    // the arguments must be refused before any file is looked at.
    const Run run = runProgram(arguments);
    QVERIFY_STATUS(run, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("skotula-measure: "), qPrintable(run.err));
    QVERIFY2(run.err.contains("Usage: skotula-measure"), qPrintable(run.err));
}

// Results that could not be written are not a success.
void BatchProgramTest::unwritableOutputIsAFailure()
{
    // /dev/full opens fine and fails every write with no space left on the device.
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("needs /dev/full");
    QTemporaryDir dir;
    const QString picture = dir.filePath("p.bmp");
    savePicture(picture, fixturePicture(8, 8, 1));
    QProcess process;
    // The child's standard output goes to /dev/full, so writing the results fails and the status
    // must be 1.
    process.setStandardOutputFile("/dev/full");
    process.start(kProgram, {"--format", "csv", picture});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("cannot write the results"));
}

void BatchProgramTest::helpAndVersion()
{
    const Run help = runProgram({"--help"});
    QVERIFY_STATUS(help, 0);
    QVERIFY(help.out.startsWith("Usage: skotula-measure"));
    QVERIFY(help.out.contains("--marked DIR"));
    QVERIFY(help.out.contains("--memory-budget SIZE"));
    // The help shows how a non-UTF-8 name is escaped, states the packed dark rule, and gives an
    // example pair of colours.
    QVERIFY(help.out.contains("caf\\xE9.bmp"));
    QVERIFY(help.out.contains("R + 256 G + 65536 B < 65793 T"));
    QVERIFY(help.out.contains("pure yellow (255,255,0) counts as\ndark and navy blue (0,0,128) as light"));
    const Run version = runProgram({"--version"});
    QVERIFY_STATUS(version, 0);
    // The version line is exact, newline included.
    QCOMPARE(version.out, QString("skotula-measure 1.0.0\n"));
}

namespace {

// The core on the decoded picture, cropped to the region by QImage itself.
measure::MeasurementResult expectedInRegion(const QString& path, const QString& limit, measure::DarkRule rule,
                                            const QRect& region)
{
    // A null region keeps the whole image; otherwise QImage::copy crops it into a new image whose
    // rows start at the region's corner.
    decoding_test::DecodedPicture decoded = decoding_test::decodeFile(path);
    QImage cropped = region.isNull() ? decoded.image : decoded.image.copy(region);
    const measure::PixelRows rows{reinterpret_cast<std::uint32_t*>(cropped.bits()), cropped.bytesPerLine() / 4,
                                  cropped.width(), cropped.height()};
    // Slope 0.5 and intercept 1 match the --slope and --intercept the test passes, and rule is the
    // one named in the table row.
    return measure::measureDarkArea(&rows, measure::Calibration{0.5f, 1.0f}, limit.toStdString(), rule, '.');
}

} // namespace

void BatchProgramTest::ruleAndRegionMeasureLikeTheCoreOnTheCroppedPicture_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QRect>("region");
    // Two rules × (5 limits × 2 regions + 2 more rows) make 24 rows.
    for (const char* rule : {"packed", "brightness"}) {
        for (const char* limit : {"100", "99.5", "225", "0", "256"}) {
            QTest::addRow("%s %s whole", rule, limit) << rule << limit << QRect();
            // Rows 130 to 178 of 180, so the region crosses the decoder's bands near the bottom.
            QTest::addRow("%s %s inside", rule, limit) << rule << limit << QRect(7, 130, 150, 49);
        }
        // The single top-right pixel.
        QTest::addRow("%s one pixel", rule) << rule << "128" << QRect(199, 0, 1, 1);
        // A region equal to the whole 200 × 180 picture.
        QTest::addRow("%s the whole picture as region", rule) << rule << "128" << QRect(0, 0, 200, 180);
    }
}

// A region cuts across the decoder's bands (a tall picture), and the marked
// picture is green only inside it.
void BatchProgramTest::ruleAndRegionMeasureLikeTheCoreOnTheCroppedPicture()
{
    QFETCH(QString, rule);
    QFETCH(QString, limit);
    QFETCH(QRect, region);

    QTemporaryDir dir;
    const QString path = dir.filePath("leaf.bmp");
    savePicture(path, fixturePicture(200, 180, 5));
    QStringList arguments{"--limit", limit, "--slope", "0.5", "--intercept", "1", "--format", "csv", "--rule", rule,
                          "--marked", dir.filePath("marked")};
    // The region as left,top,width,height text: QRect(7, 130, 150, 49) gives "7,130,150,49"; empty
    // when there is no region.
    const QString regionText = region.isNull() ? QString()
                                               : QStringLiteral("%1,%2,%3,%4")
                                                     .arg(region.left())
                                                     .arg(region.top())
                                                     .arg(region.width())
                                                     .arg(region.height());
    if (!region.isNull())
        arguments << "--region" << regionText;
    QVERIFY(QDir(dir.path()).mkdir("marked"));
    // operator<< appends the path to arguments and passes the grown list.
    const Run csv = runProgram(arguments << path);
    QVERIFY_STATUS(csv, 0);
    const auto rows = csvRows(csv);
    QCOMPARE(rows.size(), 1);

    // The table holds only the two known rule names, so the optional from ruleFromName always
    // holds a rule here.
    const measure::DarkRule darkRule = *measure::ruleFromName(rule.toStdString());
    const measure::MeasurementResult expected = expectedInRegion(path, limit, darkRule, region);
    QCOMPARE(rows[0].value("dark_pixels"), QString::number(expected.counts.dark));
    QCOMPARE(rows[0].value("light_pixels"), QString::number(expected.counts.light));
    QCOMPARE(rows[0].value("picture_area_mm2"), dotted(expected.pictureArea));
    QCOMPARE(rows[0].value("dark_area_mm2"), dotted(expected.darkArea));
    QCOMPARE(rows[0].value("rule"), rule);
    QCOMPARE(rows[0].value("region"), regionText);
    // width stays the whole picture's, even with a region.
    QCOMPARE(rows[0].value("width"), QString("200"));

    const QImage original = decoding_test::decodeFile(path).image;
    const QImage marked = QImage(dir.filePath("marked/leaf.bmp.marked.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(marked.size(), original.size());
    // The same dark test the core applies, built from the rule and the limit's leading number.
    const measure::DarkTest test = measure::darkTestFor(darkRule, measure::leadingNumber(limit.toStdString()));
    const QRect inside = region.isNull() ? original.rect() : region;
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) {
            const QRgb before = original.pixel(x, y);
            // A pixel is green only when it lies inside the region, or anywhere when there is
            // none, and is dark by the rule's test.
            const bool green = inside.contains(x, y) && measure::isDark(test, before);
            QCOMPARE(marked.pixel(x, y), green ? qRgb(0, 128, 0) : before);
        }
}

void BatchProgramTest::regionOutsideAPictureFailsThatPicture()
{
    QTemporaryDir dir;
    savePicture(dir.filePath("a_wide.bmp"), fixturePicture(60, 20, 1));
    savePicture(dir.filePath("b_narrow.bmp"), fixturePicture(30, 20, 2));
    // The region spans x 25 to 34: it fits a_wide's 60 columns, giving 10 × 20 = 200 pixels, but
    // not b_narrow's 30.
    const Run run = runProgram({"--region", "25,0,10,20", "--format", "csv", dir.path()});
    QVERIFY_STATUS(run, 1);
    const auto rows = csvRows(run);
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows[0].value("file").endsWith("a_wide.bmp"));
    QCOMPARE(rows[0].value("region"), QString("25,0,10,20"));
    QCOMPARE(rows[0].value("dark_pixels").toInt() + rows[0].value("light_pixels").toInt(), 200);
    // The picture the region does not fit keeps its row, with the reason.
    QVERIFY(rows[1].value("file").endsWith("b_narrow.bmp"));
    QCOMPARE(rows[1].value("region"), QString("25,0,10,20"));
    QCOMPARE(rows[1].value("dark_pixels"), QString());
    QCOMPARE(rows[1].value("error"),
             QString("The region 25,0,10,20 reaches outside the picture of 30 x 20 pixels."));
    QVERIFY2(run.err.contains("b_narrow.bmp: The region 25,0,10,20 reaches outside the picture of 30 x 20 pixels."),
             qPrintable(run.err));

    // The table says what its numbers are of, above the columns.
    const Run table = runProgram({"--rule", "brightness", "--region", "0,0,10,20", dir.filePath("a_wide.bmp")});
    QVERIFY_STATUS(table, 0);
    const QStringList lines = nonEmptyLines(table.out);
    // After the settings line come a line for the rule and one for the region, then the column
    // header.
    QCOMPARE(lines.mid(1, 2), (QStringList{"Rule: brightness", "Region: 0,0,10,20 (left,top,width,height)"}));
    QVERIFY(lines.at(3).startsWith("File"));
}

void BatchProgramTest::suggestLimitPrintsTheHistogramsLimitPerPicture()
{
    QTemporaryDir dir;
    const QString two = dir.filePath("a_two_tones.bmp");
    const QString flat = dir.filePath("b_flat.bmp");
    const QString mixed = dir.filePath("c_mixed.bmp");
    // The top 10 rows are dark reds with red from 40 to 44; the other 20 rows are grey 200.
    QImage tones(40, 30, QImage::Format_RGB32);
    tones.fill(qRgb(200, 200, 200));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            tones.setPixel(x, y, qRgb(40 + x % 5, 40, 40));
    savePicture(two, tones);
    QImage single(8, 8, QImage::Format_RGB32);
    // A single colour: no limit can split it, so none is suggested.
    single.fill(qRgb(9, 9, 9));
    savePicture(flat, single);
    savePicture(mixed, fixturePicture(90, 70, 3));

    for (const char* rule : {"packed", "brightness"}) {
        // The 8 × 8 corner of each picture is used; in a_two_tones it holds only dark pixels.
        const Run csv = runProgram({"--suggest-limit", "--rule", rule, "--region", "0,0,8,8", "--format", "csv", dir.path()});
        QVERIFY_STATUS(csv, 0);
        // The suggestion output has its own four columns, exactly this header.
        QVERIFY(csv.out.startsWith("file,rule,region,suggested_limit\r\n"));
        const auto rows = csvRows(csv);
        QCOMPARE(rows.size(), 3);
        for (const auto& row : rows) {
            decoding_test::DecodedPicture decoded = decoding_test::decodeFile(row.value("file"));
            QImage cropped = decoded.image.copy(0, 0, 8, 8);
            // The expectation fills the rule's histogram from the same 8 × 8 crop; when
            // otsuLimitText gives no text the cell must be empty.
            measure::RuleHistogram histogram(*measure::ruleFromName(rule));
            histogram.add({reinterpret_cast<std::uint32_t*>(cropped.bits()), cropped.bytesPerLine() / 4, 8, 8});
            const auto limit = histogram.otsuLimitText();
            QCOMPARE(row.value("suggested_limit"), limit ? QString::fromStdString(*limit) : QString());
            QCOMPARE(row.value("rule"), QString(rule));
            QCOMPARE(row.value("region"), QString("0,0,8,8"));
        }
        // b_flat, second in name order, gets no suggestion under either rule.
        QCOMPARE(rows[1].value("suggested_limit"), QString());
    }
    // Without a region the whole picture counts: 400 dark pixels and 800 grey ones.
    const Run table = runProgram({"--suggest-limit", two});
    QVERIFY_STATUS(table, 0);
    // Dark rows fall in the packed rule's bin 40, the rest in 200: every limit
    // in between splits them the same, and the first is taken.
    QVERIFY2(table.out.contains("a_two_tones.bmp  41\n"), qPrintable(table.out));
    const Run json = runProgram({"--suggest-limit", "--format", "json", flat});
    QVERIFY_STATUS(json, 0);
    // In json a missing suggestion is null.
    QCOMPARE(jsonRows(json).at(0).toObject().value("suggested_limit"), QJsonValue(QJsonValue::Null));
}

// Runs the tests under a QCoreApplication with no GUI; the moc file provides the meta-object
// QtTest needs to find the private slots.
QTEST_GUILESS_MAIN(BatchProgramTest)
#include "batch_program_test.moc"
