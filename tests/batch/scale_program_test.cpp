#include "csv_reader.h"
#include "program_run.h"

#include "measure/calibrated_area.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using batch_test::Run;
using batch_test::runProgram;

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kYellow = 0xFFFFFF00; // packed value 65535: dark at limit 100 by the packed rule, brightness 226
constexpr QRgb kBlue = 0xFF0000FF;   // brightness 29, packed 16711680: light by the packed rule at 100

QList<QMap<QString, QString>> csvRows(const Run& run)
{
    const auto records = readCsv(run.out);
    if (!records || records->isEmpty()) {
        qWarning("not RFC 4180 CSV: %s", qPrintable(run.out));
        return {};
    }
    QList<QMap<QString, QString>> rows;
    const QStringList header = records->first();
    for (qsizetype r = 1; r < records->size(); ++r) {
        QMap<QString, QString> row;
        for (qsizetype c = 0; c < header.size() && c < records->at(r).size(); ++c)
            row.insert(header.at(c), records->at(r).at(c));
        rows << row;
    }
    return rows;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString areaText(double value) { return QString::fromStdString(measure::formatArea({value, false}, '.')); }

// A small picture with a few dark pixels, for the resolution tags.
QImage tagPicture()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(kWhite);
    for (int x = 2; x < 6; ++x)
        image.setPixel(x, 3, kBlack);
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG whose JFIF header gives `unit` (0 aspect, 1 per inch, 2 per cm)
// and the densities: Qt's writer only writes dots per inch.
QByteArray jfifJpeg(int unit, int x, int y)
{
    QByteArray bytes = encoded(tagPicture(), "JPEG");
    const qsizetype app0 = bytes.indexOf(QByteArray("JFIF\0", 5));
    if (app0 < 0)
        qFatal("Qt wrote no JFIF header");
    bytes[app0 + 7] = char(unit);
    bytes[app0 + 8] = char(x >> 8);
    bytes[app0 + 9] = char(x);
    bytes[app0 + 10] = char(y >> 8);
    bytes[app0 + 11] = char(y);
    return bytes;
}

// A BMP with the pixels-per-metre fields as given.
QByteArray bmpWith(std::int32_t perMetreX, std::int32_t perMetreY)
{
    QByteArray bytes = encoded(tagPicture(), "BMP");
    qToLittleEndian(perMetreX, bytes.data() + 38);
    qToLittleEndian(perMetreY, bytes.data() + 42);
    return bytes;
}

// A PNG whose pHYs chunk says `unit` (1: per metre, 0: aspect only).
QByteArray pngWith(std::uint32_t x, std::uint32_t y, std::uint8_t unit)
{
    QImage image = tagPicture();
    image.setDotsPerMeterX(1000);
    image.setDotsPerMeterY(1000);
    QByteArray bytes = encoded(image, "PNG");
    const qsizetype at = bytes.indexOf("pHYs");
    if (at < 0)
        qFatal("Qt wrote no pHYs chunk");
    qToBigEndian(x, bytes.data() + at + 4);
    qToBigEndian(y, bytes.data() + at + 8);
    bytes[at + 12] = char(unit);
    // The chunk's CRC over its type and data.
    const QByteArray covered = bytes.mid(at, 13);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : covered) {
        crc ^= std::uint8_t(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    qToBigEndian(crc ^ 0xFFFFFFFFu, bytes.data() + at + 13);
    return bytes;
}

// A grey 8 x 6 TIFF written byte by byte, so that its resolution fractions
// are exactly these (libtiff's writer would turn a float into a fraction
// of its own choosing).
QByteArray tiffWith(std::uint32_t xNum, std::uint32_t xDen, std::uint32_t yNum, std::uint32_t yDen,
                    std::uint16_t unit)
{
    const QImage picture = tagPicture();
    QByteArray pixels;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            pixels += char(qGray(picture.pixel(x, y)));
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint32_t kEntries = 12;
    constexpr std::uint32_t kDirectory = 8;
    constexpr std::uint32_t kRationals = kDirectory + 2 + kEntries * 12 + 4;
    constexpr std::uint32_t kPixels = kRationals + 16;
    const Entry table[kEntries] = {
        {256, 3, 1, 8},          {257, 3, 1, 6},  {258, 3, 1, 8},       {259, 3, 1, 1},
        {262, 3, 1, 1},          {273, 4, 1, kPixels}, {277, 3, 1, 1},  {278, 3, 1, 6},
        {279, 4, 1, 48},         {282, 5, 1, kRationals}, {283, 5, 1, kRationals + 8}, {296, 3, 1, unit},
    };
    QByteArray bytes("II*\0", 4);
    const auto u16 = [&bytes](std::uint16_t v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](std::uint32_t v) {
        u16(std::uint16_t(v & 0xFFFF));
        u16(std::uint16_t(v >> 16));
    };
    u32(kDirectory);
    u16(std::uint16_t(kEntries));
    for (const Entry& e : table) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u32(e.value);
    }
    u32(0); // no next directory
    for (const std::uint32_t v : {xNum, xDen, yNum, yDen})
        u32(v);
    bytes += pixels;
    return bytes;
}

// The picture a lab scans: white paper at `dpi`, leaves of dark grey, and
// the reference drawn by `drawReference`. PNG, with the resolution as
// whole pixels per metre.
QImage paper(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kWhite);
    return image;
}

void fillRect(QImage& image, const QRect& rect, QRgb colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            image.setPixel(x, y, colour);
}

// A disc of diameter d pixels with its box's corner at (left, top): the
// pixels whose centre lies inside the circle.
void fillDisc(QImage& image, int left, int top, int d, QRgb colour)
{
    const double r = d / 2.0;
    for (int y = 0; y < d; ++y)
        for (int x = 0; x < d; ++x)
            if (std::hypot(x + 0.5 - r, y + 0.5 - r) <= r)
                image.setPixel(left + x, top + y, colour);
}

std::uint64_t countColour(const QImage& image, QRgb colour)
{
    std::uint64_t count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour ? 1 : 0;
    return count;
}

int dotsPerMetre(int dpi) { return int(std::lround(dpi / 0.0254)); }

// A PNG at `dpi` as whole pixels per metre; without a pHYs chunk for 0.
void savePng(const QString& path, QImage image, int dpi)
{
    image.setDotsPerMeterX(dotsPerMetre(dpi > 0 ? dpi : 300));
    image.setDotsPerMeterY(dotsPerMetre(dpi > 0 ? dpi : 300));
    QByteArray bytes = encoded(image, "PNG");
    if (dpi == 0) {
        const qsizetype at = bytes.indexOf("pHYs");
        QVERIFY(at > 0);
        bytes.remove(at - 4, 4 + 4 + 9 + 4); // length, type, data, CRC
    }
    writeBytes(path, bytes);
}

// mm² per pixel of a PNG at whole pixels per metre: 10^6 / (x × y), one division.
double pngMm2PerPixel(int dpi) { return 1e6 / (double(dotsPerMetre(dpi)) * double(dotsPerMetre(dpi))); }

// A Gaussian blur of `sigma` pixels on a grey picture, rows then columns
// (the edges repeated): a scanner's or a lens's.
QImage blurred(const QImage& image, double sigma)
{
    const int reach = int(std::ceil(4 * sigma));
    std::vector<double> kernel;
    double sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        kernel.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
        sum += kernel.back();
    }
    for (double& k : kernel)
        k /= sum;
    const int w = image.width(), h = image.height();
    std::vector<double> grey(std::size_t(w) * std::size_t(h)), across(grey.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[std::size_t(y) * std::size_t(w) + std::size_t(x)] = qGray(image.pixel(x, y));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -reach; i <= reach; ++i)
                v += kernel[std::size_t(i + reach)] * grey[std::size_t(y) * std::size_t(w) + std::size_t(std::clamp(x + i, 0, w - 1))];
            across[std::size_t(y) * std::size_t(w) + std::size_t(x)] = v;
        }
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -reach; i <= reach; ++i)
                v += kernel[std::size_t(i + reach)] * across[std::size_t(std::clamp(y + i, 0, h - 1)) * std::size_t(w) + std::size_t(x)];
            const int g = int(std::lround(std::clamp(v, 0.0, 255.0)));
            out.setPixel(x, y, qRgb(g, g, g));
        }
    return out;
}

} // namespace

class ScaleProgramTest : public QObject {
    Q_OBJECT

private slots:
    void dpiComesFromTheExactTags_data();
    void dpiComesFromTheExactTags();
    void defaultRowsAreUnchangedAndScaleColumnsAppear();
    void referenceGivesTheSlope_data();
    void referenceGivesTheSlope();
    void referenceWorksWithAndWithoutObjects();
    void flagsFireOnlyWhereTheScaleIsDoubtful_data();
    void flagsFireOnlyWhereTheScaleIsDoubtful();
    void runMedianFlagIsTheSameWhateverTheJobs();
    void strictScaleFailsFlaggedPictures();
    void antiAliasedSquaresMeasureTrue();
    void flatbedReferenceByItsOutline_data();
    void flatbedReferenceByItsOutline();
    void tiltedPhotoIsCorrected_data();
    void tiltedPhotoIsCorrected();
    void fourMarksCorrectATiltedPhoto();
    void aCutOutThatIsNotSquareGivesItsFittedArea();
    void fourMarksAreFound_data();
    void fourMarksAreFound();
    void areaFloorsTakeEachPicturesOwnScale();
    void referenceIsAPlausibleObject_data();
    void referenceIsAPlausibleObject();
    void aTenMillimetreSquareAmongDustAndAHair();
    void usageErrors_data();
    void usageErrors();
};

void ScaleProgramTest::dpiComesFromTheExactTags_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("expected"); // mm² per pixel; 0: the picture fails
    QTest::addColumn<QString>("reason");  // part of the failure

    // Each as the one rational the tags state, divided once.
    QTest::newRow("bmp, 11811 x 23622 per metre") << "a.bmp" << bmpWith(11811, 23622)
                                                  << 1e6 / (11811.0 * 23622.0) << "";
    QTest::newRow("bmp, no resolution") << "b.bmp" << bmpWith(0, 0) << 0.0 << "no resolution";
    QTest::newRow("bmp, 100 per metre (2.54 dpi)") << "c.bmp" << bmpWith(100, 100) << 0.0 << "no scanner";
    QTest::newRow("png, 3937 x 7874 per metre") << "d.png" << pngWith(3937, 7874, 1) << 1e6 / (3937.0 * 7874.0)
                                                << "";
    QTest::newRow("png, aspect only") << "e.png" << pngWith(1, 1, 0) << 0.0 << "aspect ratio";
    QTest::newRow("jpeg, unit 1, 300 x 600 per inch") << "f.jpg" << jfifJpeg(1, 300, 600)
                                                      << 645.16 * 100 / (100.0 * 300 * 600) << "";
    QTest::newRow("jpeg, unit 2, 40 x 80 per cm") << "g.jpg" << jfifJpeg(2, 40, 80) << 100.0 / (40.0 * 80.0) << "";
    QTest::newRow("jpeg, unit 0") << "h.jpg" << jfifJpeg(0, 1, 1) << 0.0 << "aspect ratio";
    QTest::newRow("tiff, 300/1 per inch") << "i.tif" << tiffWith(300, 1, 300, 1, 2) << 64516.0 / (100.0 * 90000.0)
                                          << "";
    // 118.11 per cm is not a float: libtiff's own value would be rounded.
    QTest::newRow("tiff, 11811/100 per cm") << "j.tif" << tiffWith(11811, 100, 11811, 100, 3)
                                            << 1e6 / (11811.0 * 11811.0) << "";
    QTest::newRow("tiff, 1200/7 x 2400/7 per inch") << "k.tif" << tiffWith(1200, 7, 2400, 7, 2)
                                                    << 64516.0 * 49 / (100.0 * 1200 * 2400) << "";
    QTest::newRow("tiff, no unit") << "l.tif" << tiffWith(1, 1, 1, 1, 1) << 0.0 << "aspect ratio";
    QTest::newRow("tiff, 300000 dpi") << "m.tif" << tiffWith(300000, 1, 300000, 1, 2) << 0.0 << "no scanner";
    // Slide scanners: 0.25 micrometres a pixel at 40x, 0.1 (the finest taken)
    // and just finer, per centimetre as their TIFFs state it.
    QTest::newRow("tiff, 0.25 um (40x)") << "n.tif" << tiffWith(40000, 1, 40000, 1, 3) << 100.0 / (40000.0 * 40000.0)
                                          << "";
    QTest::newRow("tiff, 0.1 um") << "o.tif" << tiffWith(100000, 1, 100000, 1, 3) << 100.0 / (1e5 * 1e5) << "";
    QTest::newRow("tiff, 0.099 um") << "p.tif" << tiffWith(1010101, 10, 1010101, 10, 3) << 0.0
                                    << "(0.099 x 0.099 microns per pixel), which no scanner";
}

// --scale dpi takes each picture's slope from its own tags, exactly, and a
// picture without a usable resolution fails with its reason rather than be
// measured at a default.
void ScaleProgramTest::dpiComesFromTheExactTags()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(double, expected);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    writeBytes(path, bytes);
    const Run run = runProgram({"--format", "csv", "--scale", "dpi", "--limit", "128", path});
    const auto rows = csvRows(run);
    QCOMPARE(rows.size(), 1);
    const auto& row = rows[0];
    QCOMPARE(row.value("scale"), QString("dpi"));
    if (expected == 0) {
        QVERIFY_STATUS(run, 1);
        QVERIFY2(row.value("error").contains(reason), qPrintable(row.value("error")));
        QCOMPARE(row.value("dark_pixels"), QString());
        QCOMPARE(row.value("mm2_per_pixel"), QString());
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        return;
    }
    QVERIFY_STATUS(run, 0);
    QCOMPARE(row.value("mm2_per_pixel").toDouble(), expected);
    QCOMPARE(row.value("error"), QString());
    const std::uint64_t dark = row.value("dark_pixels").toULongLong();
    const std::uint64_t all = dark + row.value("light_pixels").toULongLong();
    QCOMPARE(all, std::uint64_t(48));
    QCOMPARE(row.value("dark_area_mm2"), areaText(expected * double(dark)));
    QCOMPARE(row.value("picture_area_mm2"), areaText(expected * 48.0));
    // The calibration line was not used, and says nothing.
    QCOMPARE(row.value("slope"), QString());
    QCOMPARE(row.value("intercept"), QString());
}

// Without --scale the rows keep their designed columns; with it they gain
// scale and mm2_per_pixel (and the reference's columns) just before error,
// and the table names the scale.
void ScaleProgramTest::defaultRowsAreUnchangedAndScaleColumnsAppear()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bmp");
    writeBytes(path, bmpWith(11811, 11811));
    const Run plain = runProgram({"--format", "csv", path});
    QVERIFY_STATUS(plain, 0);
    QCOMPARE(plain.out.section("\r\n", 0, 0).split(',').mid(14),
             (QStringList{"version", "dpi_x", "dpi_y", "rule", "region", "error"}));
    const Run calibration = runProgram({"--format", "csv", "--scale", "calibration", "--slope", "0.25",
                                        "--intercept", "-1", path});
    QVERIFY_STATUS(calibration, 0);
    QCOMPARE(calibration.out.section("\r\n", 0, 0).split(',').mid(19),
             (QStringList{"scale", "mm2_per_pixel", "error"}));
    const auto rows = csvRows(calibration);
    QCOMPARE(rows[0].value("mm2_per_pixel"), QString("0.25"));
    QCOMPARE(rows[0].value("slope"), QString("0.25"));
    // The same measurement as without --scale.
    QCOMPARE(rows[0].value("dark_area_mm2"), csvRows(runProgram({"--format", "csv", "--slope", "0.25",
                                                                 "--intercept", "-1", path}))[0]
                                                 .value("dark_area_mm2"));

    const Run reference =
        runProgram({"--format", "csv", "--reference-area", "1", "--reference", "largest", "--limit", "128", path});
    QCOMPARE(reference.out.section("\r\n", 0, 0).split(',').mid(19),
             (QStringList{"scale", "mm2_per_pixel", "reference_pixels", "reference_box", "scale_flag", "error"}));

    const Run table = runProgram({"--scale", "dpi", "--limit", "128", path});
    QVERIFY_STATUS(table, 0);
    QVERIFY2(table.out.startsWith("Limit 128; scale: each picture's resolution"), qPrintable(table.out));
    const Run json = runProgram({"--format", "json", "--scale", "dpi", "--limit", "128", path});
    const QJsonObject row = QJsonDocument::fromJson(json.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(row.value("mm2_per_pixel").toDouble(), 1e6 / (11811.0 * 11811.0));
    QCOMPARE(row.value("scale").toString(), QString("dpi"));
}

void ScaleProgramTest::referenceGivesTheSlope_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("shape"); // square or disc
    QTest::addColumn<QStringList>("pick");
    QTest::addColumn<QString>("rule");  // the main rule
    QTest::addColumn<QString>("limit"); // the main limit

    const QStringList largest{"--reference", "largest"};
    const QStringList smallest{"--reference", "smallest"};
    const QStringList blue{"--reference-rule", "brightness", "--reference-limit", "60"};
    // Leaves black, the reference black too (largest, smallest) or blue
    // (found by brightness below 60; the leaves are yellow then).
    QTest::newRow("square, 150 dpi, largest") << 150 << "square" << largest << "packed" << "100";
    QTest::newRow("disc, 300 dpi, largest") << 300 << "disc" << largest << "packed" << "100";
    QTest::newRow("square, 600 dpi, smallest") << 600 << "square" << smallest << "packed" << "100";
    QTest::newRow("disc, 1200 dpi, smallest") << 1200 << "disc" << smallest << "packed" << "100";
    QTest::newRow("blue square, 300 dpi, rule, main rule leaves it light")
        << 300 << "square" << blue << "packed" << "100";
    QTest::newRow("blue disc, 600 dpi, rule, main rule marks it too")
        << 600 << "disc" << blue << "brightness" << "240";
    // GLI (2G - R - B) / (2G + R + B): -1 for pure blue, 1/3 for yellow, 0 for white.
    QTest::newRow("blue square, 1200 dpi, by the green leaf index")
        << 1200 << "square" << QStringList{"--reference-rule", "gli", "--reference-limit", "-0.5"} << "packed"
        << "100";
}

// The slope is the known area over the reference's counted pixels, one
// division; the reference's pixels are no dark pixels, no object and no area.
void ScaleProgramTest::referenceGivesTheSlope()
{
    QFETCH(int, dpi);
    QFETCH(QString, shape);
    QFETCH(QStringList, pick);
    QFETCH(QString, rule);
    QFETCH(QString, limit);

    const bool byRule = pick.first() == QLatin1String("--reference-rule");
    const bool smallest = pick.contains(QStringLiteral("smallest"));
    // A 20 mm reference (side or diameter, 400 or 314 mm2), leaves of 8 x 30
    // and 30 x 9 mm for a largest reference, 25 x 30 and 35 x 24 mm for a
    // smallest one.
    const auto px = [dpi](double mm) { return int(std::lround(mm * dpi / 25.4)); };
    const int side = px(20);
    QImage image = paper(px(100), px(80));
    const QRgb leaf = byRule ? kYellow : kBlack;
    const QRgb referenceColour = byRule ? kBlue : kBlack;
    fillRect(image, QRect(px(10), px(40), px(smallest ? 25 : 8), px(30)), leaf);
    fillRect(image, QRect(px(50), px(50), px(smallest ? 35 : 30), px(smallest ? 24 : 9)), leaf);
    const int left = px(60), top = px(10);
    if (shape == QLatin1String("square"))
        fillRect(image, QRect(left, top, side, side), referenceColour);
    else
        fillDisc(image, left, top, side, referenceColour);
    std::uint64_t referencePixels = 0;
    for (int y = top; y < top + side; ++y)
        for (int x = left; x < left + side; ++x)
            referencePixels += image.pixel(x, y) == referenceColour ? 1 : 0;
    const std::uint64_t leafPixels = countColour(image, leaf) - (leaf == referenceColour ? referencePixels : 0);
    const double area = shape == QLatin1String("square") ? 400.0 : 100.0 * std::numbers::pi;
    const QString areaArgument = QString::number(area, 'g', 17);
    const double slope = areaArgument.toDouble() / double(referencePixels);

    QTemporaryDir dir;
    const QString path = dir.filePath("scan.png");
    savePng(path, image, dpi);
    // The slope by the reference's pixels; by its outline, see referenceByItsOutline.
    QStringList arguments{"--format", "csv", "--rule", rule, "--limit", limit, "--reference-area", areaArgument,
                          "--reference-shape", shape, "--reference-measure", "pixels", "--objects",
                          dir.filePath("objects.csv")};
    arguments << pick << path;
    const Run run = runProgram(arguments);
    QVERIFY_STATUS(run, 0);
    const auto rows = csvRows(run);
    QCOMPARE(rows.size(), 1);
    const auto& row = rows[0];
    QCOMPARE(row.value("scale"), QString("reference"));
    QCOMPARE(row.value("reference_pixels"), QString::number(referencePixels));
    QCOMPARE(row.value("mm2_per_pixel").toDouble(), slope);
    QCOMPARE(row.value("reference_box"),
             QStringLiteral("%1,%2,%3,%4").arg(left).arg(top).arg(side).arg(side));
    QCOMPARE(row.value("scale_flag"), QString());
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // Only the leaves are dark, whether the main rule marks the reference or not.
    QCOMPARE(row.value("dark_pixels").toULongLong(), leafPixels);
    const std::uint64_t all = std::uint64_t(image.width()) * std::uint64_t(image.height());
    QCOMPARE(row.value("light_pixels").toULongLong(), all - leafPixels);
    QCOMPARE(row.value("dark_area_mm2"), areaText(slope * double(leafPixels)));
    QCOMPARE(row.value("picture_area_mm2"), areaText(slope * double(all)));
    QCOMPARE(row.value("objects"), QString("2"));
    QCOMPARE(row.value("object_pixels").toULongLong(), leafPixels);
    QCOMPARE(row.value("object_area_mm2"), areaText(slope * double(leafPixels)));
    QFile objects(dir.filePath("objects.csv"));
    QVERIFY(objects.open(QIODevice::ReadOnly));
    const auto lines = readCsv(QString::fromUtf8(objects.readAll()));
    QVERIFY(lines);
    QCOMPARE(lines->size(), 3);
    for (const QStringList& line : lines->mid(1))
        QCOMPARE(line.at(3), areaText(slope * line.at(2).toDouble()));
}

// Without --objects the reference is labelled all the same, and the rows'
// scale and dark pixels are those of a run with --objects.
void ScaleProgramTest::referenceWorksWithAndWithoutObjects()
{
    QImage image = paper(300, 200);
    fillRect(image, QRect(20, 20, 50, 50), kBlack);
    fillRect(image, QRect(120, 40, 30, 90), kBlack);
    fillRect(image, QRect(200, 150, 3, 3), kBlack); // a speck under the floor
    QTemporaryDir dir;
    const QString path = dir.filePath("scan.png");
    savePng(path, image, 300);
    const QStringList common{"--format", "csv", "--reference-area", "100", "--reference", "smallest",
                             "--min-object-pixels", "20", path};
    const Run without = runProgram(common);
    const Run with = runProgram(QStringList{"--objects", dir.filePath("o.csv")} + common);
    QVERIFY_STATUS(without, 0);
    QVERIFY_STATUS(with, 0);
    const auto a = csvRows(without).value(0);
    const auto b = csvRows(with).value(0);
    // The smallest after the floor: 50 x 50, not the speck.
    QCOMPARE(a.value("reference_pixels"), QString("2500"));
    QCOMPARE(a.value("reference_box"), QString("20,20,50,50"));
    for (const char* field : {"mm2_per_pixel", "reference_pixels", "reference_box", "dark_pixels", "dark_area_mm2",
                              "scale_flag"})
        QCOMPARE(a.value(field), b.value(field));
    QCOMPARE(a.value("dark_pixels"), QString::number(2700 + 9));
    QCOMPARE(b.value("objects"), QString("1"));
}

void ScaleProgramTest::flagsFireOnlyWhereTheScaleIsDoubtful_data()
{
    QTest::addColumn<QRect>("reference"); // empty: none drawn
    QTest::addColumn<bool>("disc");
    QTest::addColumn<double>("declaredOverTrue"); // the area given over the true one at the file's 300 dpi
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("flag");

    const QRect square(150, 40, 120, 120);
    QTest::newRow("clean square") << square << false << 1.0 << "square" << "";
    QTest::newRow("clean disc") << square << true << 1.0 << "disc" << "";
    QTest::newRow("clean, 1.5 % from the file's dpi") << square << false << 1.015 << "square" << "";
    QTest::newRow("missing") << QRect() << false << 1.0 << "square" << "missing";
    QTest::newRow("at the edge") << QRect(0, 40, 120, 120) << false << 1.0 << "square" << "edge";
    QTest::newRow("a rectangle for a square") << QRect(150, 40, 120, 100) << false << 1.0 << "square" << "shape";
    QTest::newRow("a square for a disc") << square << false << 1.0 << "disc" << "shape";
    QTest::newRow("a disc for a square") << square << true << 1.0 << "square" << "shape";
    QTest::newRow("any shape takes the rectangle") << QRect(150, 40, 120, 100) << false << 1.0 << "any" << "";
    QTest::newRow("3 % from the file's dpi") << square << false << 1.03 << "square" << "dpi";
    QTest::newRow("at the edge, the wrong shape and 3 % off")
        << QRect(150, 0, 120, 100) << false << 0.97 << "square" << "edge;shape;dpi";
    // "rectangle 3:2": --reference-shape rectangle:WxH, W / H = 3 / 2 and W x H the area given.
    QTest::newRow("a 3:2 rectangle, wide") << QRect(150, 40, 120, 80) << false << 1.0 << "rectangle 3:2" << "";
    QTest::newRow("a 3:2 rectangle, tall") << QRect(150, 40, 80, 120) << false << 1.0 << "rectangle 3:2" << "";
    QTest::newRow("a square for a rectangle") << square << false << 1.0 << "rectangle 3:2" << "shape";
    QTest::newRow("a 4:3 rectangle for a 3:2 one") << QRect(150, 40, 120, 90) << false << 1.0 << "rectangle 3:2"
                                                   << "shape";
}

// Each doubt about the scale is flagged, and a clean picture has none; a
// flagged picture is still measured (status 0), one line on standard error
// says why, and a missing reference leaves the areas empty.
void ScaleProgramTest::flagsFireOnlyWhereTheScaleIsDoubtful()
{
    QFETCH(QRect, reference);
    QFETCH(bool, disc);
    QFETCH(double, declaredOverTrue);
    QFETCH(QString, shape);
    QFETCH(QString, flag);

    QImage image = paper(300, 200);
    // A blue reference found by its own rule; the leaf is yellow, dark by the packed rule.
    fillRect(image, QRect(20, 170, 120, 20), kYellow);
    if (!reference.isEmpty()) {
        if (disc)
            fillDisc(image, reference.left(), reference.top(), reference.width(), kBlue);
        else
            fillRect(image, reference, kBlue);
    }
    const std::uint64_t referencePixels = countColour(image, kBlue);
    const double declared = double(referencePixels) * pngMm2PerPixel(300) * declaredOverTrue;
    QTemporaryDir dir;
    const QString path = dir.filePath("scan.png");
    savePng(path, image, 300);
    const double area = reference.isEmpty() ? 100.0 : declared;
    if (shape == "rectangle 3:2")
        shape = QStringLiteral("rectangle:%1x%2")
                    .arg(std::sqrt(area * 1.5), 0, 'g', 17)
                    .arg(std::sqrt(area / 1.5), 0, 'g', 17);
    const Run run = runProgram({"--format", "csv", "--limit", "100", "--reference-area", QString::number(area, 'g', 17),
                                "--reference-rule", "brightness", "--reference-limit", "60", "--reference-shape",
                                shape, path});
    QVERIFY_STATUS(run, 0);
    const auto row = csvRows(run).value(0);
    QCOMPARE(row.value("scale_flag"), flag);
    QCOMPARE(row.value("dark_pixels"), QString::number(2400));
    if (flag.isEmpty()) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    } else {
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(run.err.contains("scan.png: scale flagged (" + flag + "): "), qPrintable(run.err));
    }
    if (reference.isEmpty()) {
        QCOMPARE(row.value("mm2_per_pixel"), QString());
        QCOMPARE(row.value("dark_area_mm2"), QString());
        QCOMPARE(row.value("picture_area_mm2"), QString());
        QCOMPARE(row.value("reference_pixels"), QString());
    } else {
        QCOMPARE(row.value("dark_area_mm2"), areaText(declared / double(referencePixels) * 2400.0));
    }
}

// Against the run: a picture whose scale is more than 5 % from the median
// of the pictures before it, once there are five, is flagged; input order
// decides, so any --jobs gives the same rows.
void ScaleProgramTest::runMedianFlagIsTheSameWhateverTheJobs()
{
    QTemporaryDir dir;
    // References of 100, 101, 99, 100, 102 pixels wide (the median 100 x 100),
    // then one 6 % smaller in area (97 x 97 = 9409: 6.3 % more mm² per
    // pixel), then 98 wide (4 % off: clean). One 94 wide among the first
    // four is not flagged: fewer than five before it.
    const int sides[] = {100, 94, 101, 99, 100, 102, 97, 98};
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        QImage image = paper(200, 160);
        fillRect(image, QRect(30, 20, sides[i], sides[i]), kBlack);
        const QString path = dir.filePath(QStringLiteral("scan%1.png").arg(i));
        savePng(path, image, 0);
        paths << path;
    }
    const QStringList common{"--format", "csv", "--reference-area", "100", "--reference", "largest"};
    const Run one = runProgram(common + QStringList{"--jobs", "1"} + paths);
    const Run four = runProgram(common + QStringList{"--jobs", "4"} + paths);
    QVERIFY_STATUS(one, 0);
    QCOMPARE(four.out, one.out);
    QCOMPARE(four.err, one.err);
    const auto rows = csvRows(one);
    QCOMPARE(rows.size(), 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(rows[i].value("scale_flag"), QString(i == 6 ? "run" : ""));
    QCOMPARE(one.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(one.err.contains("scan6.png: scale flagged (run)"), qPrintable(one.err));
}

// --strict-scale makes a flagged picture a failure (its row's error, status
// 1); the others are measured as without it.
void ScaleProgramTest::strictScaleFailsFlaggedPictures()
{
    QTemporaryDir dir;
    QImage clean = paper(200, 160);
    fillRect(clean, QRect(30, 20, 100, 100), kBlack);
    QImage edge = paper(200, 160);
    fillRect(edge, QRect(0, 20, 100, 100), kBlack);
    savePng(dir.filePath("a.png"), clean, 0);
    savePng(dir.filePath("b.png"), edge, 0);
    const Run run = runProgram({"--format", "csv", "--reference-area", "100", "--reference", "largest",
                                "--strict-scale", dir.filePath("a.png"), dir.filePath("b.png")});
    QVERIFY_STATUS(run, 1);
    const auto rows = csvRows(run);
    QCOMPARE(rows[0].value("error"), QString());
    QCOMPARE(rows[0].value("mm2_per_pixel").toDouble(), 100.0 / 10000.0);
    QVERIFY2(rows[1].value("error").contains("the scale cannot be trusted (edge)"), qPrintable(rows[1].value("error")));
    QCOMPARE(rows[1].value("dark_pixels"), QString());
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

// The figure for the README: squares printed at known sizes and scanned at
// 300 dpi (drawn with anti-aliased edges, at fractional positions) measure
// within 0.5 % of their true area with a reference; a reference printed at
// the wrong size is caught by the file's resolution.
void ScaleProgramTest::antiAliasedSquaresMeasureTrue()
{
    const double dpi = 300;
    const double pxPerMm = dpi / 25.4;
    const auto scan = [&](double referenceMm, const QList<double>& leavesMm) {
        QImage image = paper(int(std::lround(130 * pxPerMm)), int(std::lround(100 * pxPerMm)));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRect(QRectF(10.37 * pxPerMm, 10.61 * pxPerMm, referenceMm * pxPerMm, referenceMm * pxPerMm));
        double x = 70.29;
        for (const double mm : leavesMm) {
            painter.drawRect(QRectF(x * pxPerMm, 40.43 * pxPerMm, mm * pxPerMm, mm * pxPerMm));
            x += mm + 10.11;
        }
        painter.end();
        return image;
    };
    QTemporaryDir dir;
    const QList<double> leaves{15.0, 20.0, 25.4, 30.0, 40.0};
    // A 50 mm reference: its edges fall anywhere within a pixel, which alone
    // moves its count by up to 0.34 % per side at 300 dpi. The leaves one at
    // a time: each one's measured area against its own.
    for (const double leaf : leaves) {
        const QString path = dir.filePath(QStringLiteral("leaf%1.png").arg(leaf));
        savePng(path, scan(50.0, {leaf}), int(dpi));
        const Run run = runProgram({"--format", "csv", "--limit", "128", "--reference-area", "2500", "--reference",
                                    "largest", "--reference-shape", "square", path});
        QVERIFY_STATUS(run, 0);
        const auto row = csvRows(run).value(0);
        const double measured = row.value("dark_area_mm2").toDouble();
        const double truth = leaf * leaf;
        qInfo("300 dpi, anti-aliased: %.1f mm square, true %.2f mm2, measured %.2f mm2 (%+.3f %%), flag '%s'", leaf,
              truth, measured, (measured / truth - 1) * 100, qPrintable(row.value("scale_flag")));
        QVERIFY2(std::abs(measured / truth - 1) <= 0.005, qPrintable(row.value("dark_area_mm2")));
        // The leaf is a square too, so it could have been the reference.
        QCOMPARE(row.value("scale_flag"), QString("ambiguous"));
    }
    // A reference printed at 48 mm but declared as 50 mm: 8.5 % too much
    // area, which the file's 300 dpi shows.
    const QString wrong = dir.filePath("wrong.png");
    savePng(wrong, scan(48.0, {20.0}), int(dpi));
    const Run run = runProgram({"--format", "csv", "--limit", "128", "--reference-area", "2500", "--reference",
                                "largest", "--reference-shape", "square", wrong});
    QVERIFY_STATUS(run, 0);
    const auto row = csvRows(run).value(0);
    qInfo("mis-sized reference (48 mm declared 50): 20 mm square measured %s mm2, flag '%s'",
          qPrintable(row.value("dark_area_mm2")), qPrintable(row.value("scale_flag")));
    QCOMPARE(row.value("scale_flag"), QString("ambiguous;dpi"));
}

// Under --scale dpi an mm² floor is known before the first row: each
// picture's own mm² per pixel makes it the fewest pixels reaching it, so a
// picture at 300 dpi and one at 150 dpi keep the objects their own scale
// puts above 2 mm², as --min-object-pixels with that count would.
void ScaleProgramTest::areaFloorsTakeEachPicturesOwnScale()
{
    QImage image = paper(300, 200);
    fillRect(image, QRect(30, 40, 40, 40), kBlack);   // 1600 px
    fillRect(image, QRect(150, 30, 20, 10), kBlack);  // 200 px
    fillRect(image, QRect(200, 120, 15, 15), kBlack); // 225 px
    fillRect(image, QRect(100, 120, 20, 20), kBlack); // 400 px
    QTemporaryDir dir;
    for (const int dpi : {300, 150}) {
        const QString path = dir.filePath(QStringLiteral("scan%1.png").arg(dpi));
        savePng(path, image, dpi);
        // The fewest pixels whose mm² reach 2 at this picture's scale, one multiplication each.
        const double mm2 = pngMm2PerPixel(dpi);
        std::uint64_t floor = std::uint64_t(std::floor(2.0 / mm2));
        while (measure::scaledArea(mm2, floor).value < 2.0)
            ++floor;
        const Run byArea = runProgram({"--format", "csv", "--limit", "128", "--scale", "dpi", "--objects",
                                       dir.filePath("a.csv"), "--min-object-area", "2", path});
        const Run byPixels = runProgram({"--format", "csv", "--limit", "128", "--scale", "dpi", "--objects",
                                         dir.filePath("p.csv"), "--min-object-pixels", QString::number(floor), path});
        QVERIFY_STATUS(byArea, 0);
        QVERIFY_STATUS(byPixels, 0);
        const auto row = csvRows(byArea).value(0);
        QCOMPARE(row.value("objects"), csvRows(byPixels).value(0).value("objects"));
        int kept = 0;
        for (const int pixels : {1600, 200, 225, 400})
            kept += measure::scaledArea(mm2, std::uint64_t(pixels)).value >= 2.0 ? 1 : 0;
        QCOMPARE(row.value("objects"), QString::number(kept));
    }
}

void ScaleProgramTest::referenceIsAPlausibleObject_data()
{
    QTest::addColumn<QList<QRect>>("squares"); // black squares (and specks) on the paper
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("box"); // the reference_box expected; empty: none
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("said"); // on standard error

    // 400 x 300 pixels: the default floor is 100 pixels (0.02 % is 24).
    const QRect speck(300, 250, 1, 1);
    const QRect threePixels(350, 250, 3, 1);
    const QRect big(40, 40, 40, 40);   // 1600 pixels
    const QRect small(160, 40, 28, 28); // 784 pixels
    const QRect leaf(40, 150, 200, 60); // 12000 pixels, not a square
    const QStringList smallestSquare{"--reference", "smallest", "--reference-shape", "square"};
    QTest::newRow("a speck alone is no reference")
        << QList<QRect>{speck} << smallestSquare << "" << "missing" << "no object of at least 100 pixels";
    QTest::newRow("a 1 x 1 box is no square") << QList<QRect>{speck, leaf} << smallestSquare << "40,150,200,60"
                                              << "shape" << "is not a square";
    QTest::newRow("smallest passes over specks")
        << QList<QRect>{speck, threePixels, big, leaf} << QStringList{"--reference", "smallest"} << "40,40,40,40"
        << "" << "";
    QTest::newRow("the square before a larger leaf")
        << QList<QRect>{big, leaf} << QStringList{"--reference", "largest", "--reference-shape", "square"}
        << "40,40,40,40" << "" << "";
    QTest::newRow("two squares are ambiguous")
        << QList<QRect>{speck, big, small, leaf} << smallestSquare << "160,40,28,28" << "ambiguous"
        << "160,40,28,28 (taken) and 40,40,40,40";
    QTest::newRow("a floor leaves one square")
        << QList<QRect>{speck, big, small, leaf} << (QStringList(smallestSquare) << "--reference-min-pixels" << "800")
        << "40,40,40,40" << "" << "";
    QTest::newRow("a floor above every object")
        << QList<QRect>{big, leaf} << QStringList{"--reference", "largest", "--reference-min-pixels", "20000"} << ""
        << "missing" << "no object of at least 20000 pixels";
}

// Only an object large enough to be a reference is taken: a speck or a
// short line never, so a picture without one has no scale (missing, no
// areas); with a shape, an object of the shape comes first, and two of it
// are flagged with both boxes named.
void ScaleProgramTest::referenceIsAPlausibleObject()
{
    QFETCH(QList<QRect>, squares);
    QFETCH(QStringList, options);
    QFETCH(QString, box);
    QFETCH(QString, flag);
    QFETCH(QString, said);

    QImage image = paper(400, 300);
    for (const QRect& rect : squares)
        fillRect(image, rect, kBlack);
    QTemporaryDir dir;
    const QString path = dir.filePath("scan.png");
    savePng(path, image, 0);
    const Run run = runProgram(QStringList{"--format", "csv", "--limit", "128", "--reference-area", "100"} + options
                               + QStringList{path});
    QVERIFY_STATUS(run, 0);
    const auto row = csvRows(run).value(0);
    QCOMPARE(row.value("reference_box"), box);
    QCOMPARE(row.value("scale_flag"), flag);
    if (said.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
    if (box.isEmpty()) {
        QCOMPARE(row.value("dark_area_mm2"), QString());
        QCOMPARE(row.value("mm2_per_pixel"), QString());
    } else {
        const QStringList parts = box.split(u',');
        const qint64 pixels = parts[2].toLongLong() * parts[3].toLongLong();
        QCOMPARE(row.value("reference_pixels"), QString::number(pixels));
    }
}

// The scan a new user made: a 10 mm square printed and scanned at 300 dpi on
// 3600 x 2400 pixels with a leaf, dust and a hair, and no resolution tag.
// The square is the reference however it is asked for; the dust and the hair
// never are.
void ScaleProgramTest::aTenMillimetreSquareAmongDustAndAHair()
{
    QImage image = paper(3600, 2400);
    const QRect square(300, 300, 118, 118); // 10 mm at 300 dpi: 13,924 pixels
    fillRect(image, square, kBlack);
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(kBlack));
        painter.drawEllipse(QRect(1200, 600, 1500, 900)); // the leaf
        painter.setPen(QPen(QColor(kBlack), 1));
        painter.drawLine(600, 1800, 1900, 2200); // the hair, about 1360 pixels long
    }
    for (int k = 0; k < 40; ++k)
        fillRect(image, QRect(100 + 83 * k, 2300 - (k % 7) * 13, 1 + k % 3, 1 + k % 2), kBlack); // dust
    QTemporaryDir dir;
    const QString path = dir.filePath("scan.png");
    savePng(path, image, 0);
    for (const QStringList& pick : {QStringList{"--reference", "smallest"},
                                    QStringList{"--reference", "smallest", "--reference-shape", "square"},
                                    QStringList{"--reference-rule", "brightness", "--reference-limit", "50",
                                                "--reference-shape", "square"}}) {
        const Run run = runProgram(QStringList{"--format", "csv", "--limit", "128", "--reference-area", "100"} + pick
                                   + QStringList{path});
        QVERIFY_STATUS(run, 0);
        const auto row = csvRows(run).value(0);
        // By the reference rule every black pixel is the rule's, the leaf too:
        // the square comes first by its shape.
        QCOMPARE(row.value("reference_box"), QString("300,300,118,118"));
        QCOMPARE(row.value("reference_pixels"), QString::number(118 * 118));
        QCOMPARE(row.value("scale_flag"), QString());
    }
}

void ScaleProgramTest::flatbedReferenceByItsOutline_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("limit");
    for (const char* format : {"PNG", "JPEG"})
        for (const char* limit : {"60", "128", "200"})
            QTest::addRow("%s, limit %s", format, limit) << QByteArray(format) << QString::fromLatin1(limit);
}

// A flatbed scan at 300 dpi (blur σ 0.7 px) with a printed 10 x 10 mm black
// square among leaves, dust and a hair: by its outline the square gives
// (25.4 / 300)² mm² per pixel within 0.5 % whatever the limit (by its
// pixels, several per cent either way), so the leaves' areas by it agree
// with their areas by the file's dpi.
void ScaleProgramTest::flatbedReferenceByItsOutline()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, limit);
    const double pxPerMm = 300 / 25.4;
    QImage sharp = paper(int(std::lround(120 * pxPerMm)), int(std::lround(90 * pxPerMm)));
    {
        QPainter painter(&sharp);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 20, 20));
        painter.drawRect(QRectF(12.37 * pxPerMm, 9.61 * pxPerMm, 10 * pxPerMm, 10 * pxPerMm));
        painter.setBrush(QColor(45, 45, 45));
        painter.drawEllipse(QRectF(35.2 * pxPerMm, 12.3 * pxPerMm, 40 * pxPerMm, 22 * pxPerMm));
        painter.drawEllipse(QRectF(20.7 * pxPerMm, 45.1 * pxPerMm, 30 * pxPerMm, 35 * pxPerMm));
        painter.drawEllipse(QRectF(70.4 * pxPerMm, 50.6 * pxPerMm, 38 * pxPerMm, 26 * pxPerMm));
        // Dust and a hair.
        painter.setBrush(QColor(40, 40, 40));
        for (const QPointF at : {QPointF(5, 40), QPointF(60, 5), QPointF(100, 30), QPointF(55, 85)})
            painter.drawEllipse(QRectF(at * pxPerMm, QSizeF(0.3, 0.25) * pxPerMm));
        painter.setPen(QPen(QColor(30, 30, 30), 0.08 * pxPerMm));
        painter.drawLine(QPointF(60 * pxPerMm, 40 * pxPerMm), QPointF(110 * pxPerMm, 44 * pxPerMm));
    }
    QImage scan = blurred(sharp, 0.7);
    scan.setDotsPerMeterX(dotsPerMetre(300));
    scan.setDotsPerMeterY(dotsPerMetre(300));
    QTemporaryDir dir;
    const QString path = dir.filePath(format == "PNG" ? "scan.png" : "scan.jpg");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(scan.save(&buffer, format.constData(), 90));
    writeBytes(path, bytes);

    const QStringList common{"--format", "csv", "--limit", limit, "--objects", dir.filePath("objects.csv"),
                             "--min-object-pixels", "2000"};
    const Run byReference = runProgram(QStringList(common) << "--reference-area" << "100" << "--reference"
                                                           << "smallest" << "--reference-shape" << "square" << path);
    QVERIFY_STATUS(byReference, 0);
    const auto row = csvRows(byReference).value(0);
    const double truth = (25.4 / 300) * (25.4 / 300);
    const double scale = row.value("mm2_per_pixel").toDouble();
    qInfo("%s limit %s: the square's pixels %s, its sides %s px, %.6g mm2 per pixel (%+.3f %%)", format.constData(),
          qPrintable(limit), qPrintable(row.value("reference_pixels")), qPrintable(row.value("reference_sides")),
          scale, (scale / truth - 1) * 100);
    QVERIFY2(std::abs(scale / truth - 1) <= 0.005, qPrintable(row.value("mm2_per_pixel")));
    QCOMPARE(row.value("scale_flag"), QString());
    QCOMPARE(row.value("perspective"), QString("none: no tilt measurable from the reference"));
    // By its pixels the same square is several per cent off at a limit near paper or ink.
    const Run byPixels = runProgram(QStringList(common) << "--reference-area" << "100" << "--reference" << "smallest"
                                                        << "--reference-shape" << "square" << "--reference-measure"
                                                        << "pixels" << path);
    QVERIFY_STATUS(byPixels, 0);
    qInfo("  by its pixels: %s mm2 per pixel", qPrintable(csvRows(byPixels).value(0).value("mm2_per_pixel")));
    const Run byDpi = runProgram(QStringList(common) << "--scale" << "dpi" << path);
    QVERIFY_STATUS(byDpi, 0);
    const double leavesByReference = row.value("object_area_mm2").toDouble();
    const double leavesByDpi = csvRows(byDpi).value(0).value("object_area_mm2").toDouble();
    // The dpi run keeps the square as an object: its area leaves with it.
    const double squareByDpi = row.value("reference_pixels").toDouble() * csvRows(byDpi).value(0).value("mm2_per_pixel").toDouble();
    QVERIFY2(std::abs(leavesByReference / (leavesByDpi - squareByDpi) - 1) <= 0.005,
             qPrintable(QStringLiteral("%1 against %2").arg(leavesByReference).arg(leavesByDpi - squareByDpi)));
}

void ScaleProgramTest::tiltedPhotoIsCorrected_data()
{
    QTest::addColumn<double>("tiltX"); // degrees about the picture's x axis
    QTest::addColumn<double>("tiltY");
    QTest::addColumn<QRectF>("reference"); // on the plane, mm
    QTest::addColumn<QString>("shape");

    const QRectF square(-40, -5, 20, 20);
    QTest::newRow("square, 15 degrees") << 15.0 << 0.0 << square << "square";
    QTest::newRow("square, 14 and 14 degrees") << 14.0 << 14.0 << square << "square";
    // A rectangle's corners fix the perspective as well, whichever way it lies.
    QTest::newRow("rectangle lying, 15 degrees") << 15.0 << 0.0 << QRectF(-48, -2, 30, 15) << "rectangle:30x15";
    QTest::newRow("rectangle standing, 12 and 15 degrees")
        << 12.0 << 15.0 << QRectF(-40, -15, 15, 30) << "rectangle:15x30";
}

// A phone photo drawn through an exact homography (15° and 20° about two
// axes, lens blur, JPEG q85): each leaf's area in the objects file within
// 1 % of its truth with the correction; at 15° without it, a leaf more
// than 3 % off.
void ScaleProgramTest::tiltedPhotoIsCorrected()
{
    QFETCH(double, tiltX);
    QFETCH(double, tiltY);
    QFETCH(QRectF, reference);
    QFETCH(QString, shape);
    struct Leaf {
        double x, y, a, b; // centre and semi-axes on the plane, mm
    };
    const QList<Leaf> leaves{{20, -25, 22, 12}, {45, 30, 18, 11}, {-25, 35, 18, 14}};
    const int width = 900, height = 700;
    {
        const double ax = tiltX * std::numbers::pi / 180, ay = tiltY * std::numbers::pi / 180;
        // Rotation r = rx * ry; plane -> picture K [r1 r2 t], t = (0, 0, 180 mm), f = width.
        const double r[9] = {std::cos(ay), 0, std::sin(ay),
                             std::sin(ax) * std::sin(ay), std::cos(ax), -std::sin(ax) * std::cos(ay),
                             -std::cos(ax) * std::sin(ay), std::sin(ax), std::cos(ax) * std::cos(ay)};
        const double f = width, distance = 180;
        const QTransform toPicture(f * r[0] + width / 2.0 * r[6], f * r[3] + height / 2.0 * r[6], r[6],
                                   f * r[1] + width / 2.0 * r[7], f * r[4] + height / 2.0 * r[7], r[7],
                                   width / 2.0 * distance, height / 2.0 * distance, distance);
        const QTransform toPlane = toPicture.inverted();
        QImage sharp(width, height, QImage::Format_RGB32);
        const int n = 4;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int dark = 0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        const QPointF p = toPlane.map(QPointF(x + (i + 0.5) / n, y + (j + 0.5) / n));
                        bool in = p.x() >= reference.left() && p.x() < reference.right() && p.y() >= reference.top()
                                  && p.y() < reference.bottom();
                        for (const Leaf& leaf : leaves)
                            in = in || std::pow((p.x() - leaf.x) / leaf.a, 2) + std::pow((p.y() - leaf.y) / leaf.b, 2) <= 1;
                        dark += in;
                    }
                const int g = 235 - 200 * dark / (n * n);
                sharp.setPixel(x, y, qRgb(g, g, g));
            }
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg");
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(blurred(sharp, 1.0).save(&buffer, "JPEG", 85));
        writeBytes(path, bytes);
        for (const bool corrected : {true, false}) {
            const QString objects = dir.filePath(corrected ? "corrected.csv" : "flat.csv");
            // Every dark pixel a lesion pixel: each leaf is one lesion of its own pixels.
            const QString lesions = dir.filePath(corrected ? "corrected_lesions.csv" : "flat_lesions.csv");
            QStringList arguments{"--format", "csv", "--limit", "135", "--reference", "smallest",
                                  "--reference-shape", shape, "--objects", objects, "--min-object-pixels", "500",
                                  "--lesion-rule", "packed", "--lesion-limit", "135", "--lesions", lesions};
            // A rectangle's sides give its area.
            if (shape == "square")
                arguments << "--reference-area" << QString::number(reference.width() * reference.height());
            if (!corrected)
                arguments << "--perspective" << "off";
            const Run run = runProgram(arguments << path);
            QVERIFY_STATUS(run, 0);
            const auto row = csvRows(run).value(0);
            QVERIFY2(row.value("perspective") == (corrected ? QString("corrected") : QString("none")),
                     qPrintable(row.value("perspective") + u' ' + row.value("scale_flag") + u' ' + run.err));
            QFile file(objects);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 1 + leaves.size());
            const QStringList header = lines[0].split(u',');
            double worst = 0;
            for (int k = 1; k < lines.size(); ++k) {
                const QStringList fields = lines[k].split(u',');
                const double area = fields[header.indexOf("area_mm2")].toDouble();
                const QPointF centre = toPlane.map(QPointF(fields[header.indexOf("centroid_x")].toDouble() + 0.5,
                                                           fields[header.indexOf("centroid_y")].toDouble() + 0.5));
                // The leaf whose centre on the plane is nearest.
                const Leaf* nearest = &leaves[0];
                for (const Leaf& leaf : leaves)
                    if (std::hypot(leaf.x - centre.x(), leaf.y - centre.y())
                        < std::hypot(nearest->x - centre.x(), nearest->y - centre.y()))
                        nearest = &leaf;
                const double truth = std::numbers::pi * nearest->a * nearest->b;
                worst = std::max(worst, std::abs(area / truth - 1));
            }
            // The lesions file gives each lesion's area as the objects file its leaf's, corrected or not.
            QFile lesionFile(lesions);
            QVERIFY(lesionFile.open(QIODevice::ReadOnly));
            const auto lesionRecords = readCsv(QString::fromUtf8(lesionFile.readAll()));
            QVERIFY(lesionRecords && lesionRecords->size() == lines.size());
            const QStringList lesionHeader = lesionRecords->first();
            for (int k = 1; k < lines.size(); ++k) {
                const QStringList fields = lines[k].split(u',');
                const QStringList& lesion = lesionRecords->at(k);
                QCOMPARE(lesion.value(lesionHeader.indexOf("object")), fields[header.indexOf("object")]);
                QCOMPARE(lesion.value(lesionHeader.indexOf("pixels")), fields[header.indexOf("pixels")]);
                QCOMPARE(lesion.value(lesionHeader.indexOf("area_mm2")), fields[header.indexOf("area_mm2")]);
            }
            // Labelled in a region, the objects' moments are moved into the picture's coordinates.
            if (corrected) {
                const QString inRegion = dir.filePath("region.csv");
                QStringList again = arguments;
                again[again.indexOf(objects)] = inRegion;
                again.removeAt(again.indexOf(lesions) - 1);
                again.removeAt(again.indexOf(lesions));
                again.removeLast(); // the picture, given again after the region
                const Run regionRun = runProgram(again << "--region" << "6,4,888,690" << path);
                QVERIFY_STATUS(regionRun, 0);
                QFile regionFile(inRegion);
                QVERIFY(regionFile.open(QIODevice::ReadOnly));
                const QStringList regionLines = QString::fromUtf8(regionFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
                QCOMPARE(regionLines.size(), lines.size());
                for (int k = 1; k < lines.size(); ++k) {
                    const double whole = lines[k].split(u',')[header.indexOf("area_mm2")].toDouble();
                    const double part = regionLines[k].split(u',')[header.indexOf("area_mm2")].toDouble();
                    QVERIFY2(std::abs(whole - part) <= 0.0101, qPrintable(lines[k] + u'\n' + regionLines[k]));
                }
            }
            qInfo("tilt %.0f/%.0f, %s: tilt_deg %s, worst leaf %.2f %%", tiltX, tiltY,
                  corrected ? "corrected" : "not corrected", qPrintable(row.value("tilt_deg")), worst * 100);
            if (corrected)
                QVERIFY2(worst <= 0.01, qPrintable(QString::number(worst)));
            else if (tiltY == 0)
                QVERIFY2(worst > 0.03, qPrintable(QString::number(worst)));
        }
    }
}

// Four dots at the corners of a 140 x 100 mm rectangle, photographed at 15°
// and 10° (exact homography, blur, JPEG q85), their centres given with
// --marks-at: each leaf within 1 % of its truth, tilt_deg within 1° of the
// camera's, the marks' side lengths in reference_sides. Marks placed
// outside the picture leave it without a scale, flagged, its areas empty.
void ScaleProgramTest::fourMarksCorrectATiltedPhoto()
{
    struct Leaf {
        double x, y, a, b; // centre and semi-axes on the plane, mm
    };
    const QList<Leaf> leaves{{20, -25, 22, 12}, {40, 25, 18, 11}, {-25, 20, 18, 14}};
    const QList<QPointF> marks{{-70, -50}, {70, -50}, {70, 50}, {-70, 50}}; // clockwise from the top-left
    const double markRadius = 2;
    const int width = 900, height = 700;
    const double tiltX = 15, tiltY = 10;
    const double ax = tiltX * std::numbers::pi / 180, ay = tiltY * std::numbers::pi / 180;
    const double r[9] = {std::cos(ay), 0, std::sin(ay),
                         std::sin(ax) * std::sin(ay), std::cos(ax), -std::sin(ax) * std::cos(ay),
                         -std::cos(ax) * std::sin(ay), std::sin(ax), std::cos(ax) * std::cos(ay)};
    const double f = width, distance = 200;
    const QTransform toPicture(f * r[0] + width / 2.0 * r[6], f * r[3] + height / 2.0 * r[6], r[6],
                               f * r[1] + width / 2.0 * r[7], f * r[4] + height / 2.0 * r[7], r[7],
                               width / 2.0 * distance, height / 2.0 * distance, distance);
    const QTransform toPlane = toPicture.inverted();
    QImage sharp(width, height, QImage::Format_RGB32);
    const int n = 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int dark = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const QPointF p = toPlane.map(QPointF(x + (i + 0.5) / n, y + (j + 0.5) / n));
                    bool in = false;
                    for (const QPointF& mark : marks)
                        in = in || std::hypot(p.x() - mark.x(), p.y() - mark.y()) <= markRadius;
                    for (const Leaf& leaf : leaves)
                        in = in || std::pow((p.x() - leaf.x) / leaf.a, 2) + std::pow((p.y() - leaf.y) / leaf.b, 2) <= 1;
                    dark += in;
                }
            const int g = 235 - 200 * dark / (n * n);
            sharp.setPixel(x, y, qRgb(g, g, g));
        }
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(blurred(sharp, 1.0).save(&buffer, "JPEG", 85));
    writeBytes(path, bytes);
    QStringList at;
    for (const QPointF& mark : marks) {
        const QPointF centre = toPicture.map(mark);
        QVERIFY(centre.x() > 10 && centre.x() < width - 10 && centre.y() > 10 && centre.y() < height - 10);
        at << QString::number(centre.x(), 'f', 3) << QString::number(centre.y(), 'f', 3);
    }
    const QString objects = dir.filePath("objects.csv");
    const QStringList common{"--format", "csv", "--limit", "135", "--objects", objects, "--min-object-pixels", "500",
                             "--marks", "140x100"};
    const Run run = runProgram(QStringList(common) << "--marks-at" << at.join(u',') << path);
    QVERIFY_STATUS(run, 0);
    const auto row = csvRows(run).value(0);
    QCOMPARE(row.value("perspective"), QString("corrected"));
    QCOMPARE(row.value("scale_flag"), QString());
    const double tiltTruth = std::acos(std::cos(ax) * std::cos(ay)) * 180 / std::numbers::pi;
    QVERIFY2(std::abs(row.value("tilt_deg").toDouble() - tiltTruth) <= 1.0,
             qPrintable(row.value("tilt_deg") + u' ' + QString::number(tiltTruth)));
    QCOMPARE(row.value("reference_sides").split(u',').size(), 4);
    QVERIFY(row.value("scale_mm2_per_pixel").toDouble() > 0);
    QFile file(objects);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + leaves.size());
    const QStringList header = lines[0].split(u',');
    for (int k = 1; k < lines.size(); ++k) {
        const QStringList fields = lines[k].split(u',');
        const double area = fields[header.indexOf("area_mm2")].toDouble();
        const QPointF centre = toPlane.map(QPointF(fields[header.indexOf("centroid_x")].toDouble() + 0.5,
                                                   fields[header.indexOf("centroid_y")].toDouble() + 0.5));
        const Leaf* nearest = &leaves[0];
        for (const Leaf& leaf : leaves)
            if (std::hypot(leaf.x - centre.x(), leaf.y - centre.y())
                < std::hypot(nearest->x - centre.x(), nearest->y - centre.y()))
                nearest = &leaf;
        const double truth = std::numbers::pi * nearest->a * nearest->b;
        QVERIFY2(std::abs(area / truth - 1) <= 0.01, qPrintable(lines[k] + u' ' + QString::number(truth)));
    }

    // A mark placed past the picture's right edge: no scale, flagged, areas empty.
    QStringList outside = at;
    outside[2] = QString::number(width + 40);
    const Run wrong = runProgram(QStringList(common) << "--marks-at" << outside.join(u',') << path);
    QVERIFY_STATUS(wrong, 0);
    const auto wrongRow = csvRows(wrong).value(0);
    QCOMPARE(wrongRow.value("scale_flag"), QString("shape"));
    QVERIFY2(wrong.err.contains("mark 2 at") && wrong.err.contains("outside the picture"), qPrintable(wrong.err));
    QCOMPARE(wrongRow.value("mm2_per_pixel"), QString());
    QCOMPARE(wrongRow.value("dark_area_mm2"), QString());
    QVERIFY(wrongRow.value("perspective").startsWith("none: "));
}

// A hand-cut "square" that is a quadrilateral of 67 to 74 pixels a side
// near the bottom of a photo (as la_leaves.JPG's leaf cut to 2 x 2 cm),
// blurred, JPEG q90: four straight sides whose corners fit no square seen
// by a camera centred on the picture. The picture is flagged shape and not corrected (a trapezoid read
// as a tilt would scale the leaves across the picture), and the scale is its
// fitted area's, within 0.5 % of the drawn quadrilateral's, the same at
// limits 80 and 180, where its pixel count differs by more than 10 %.
void ScaleProgramTest::aCutOutThatIsNotSquareGivesItsFittedArea()
{
    const QPolygonF cut({QPointF(278.2, 618.1), QPointF(345.2, 618.0), QPointF(347.5, 688.6), QPointF(280.7, 692.2)});
    double twice = 0;
    for (int k = 0; k < 4; ++k)
        twice += cut[k].x() * cut[(k + 1) % 4].y() - cut[(k + 1) % 4].x() * cut[k].y();
    const double truth = std::abs(twice) / 2;
    const int width = 660, height = 708, n = 4;
    QImage sharp(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int dark = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const QPointF p(x + (i + 0.5) / n, y + (j + 0.5) / n);
                    // A leaf: an ellipse above the cut-out.
                    const bool leaf = std::pow((p.x() - 200) / 90, 2) + std::pow((p.y() - 250) / 150, 2) <= 1;
                    dark += leaf || cut.containsPoint(p, Qt::OddEvenFill);
                }
            const int g = 230 - 190 * dark / (n * n);
            sharp.setPixel(x, y, qRgb(g, g, g));
        }
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QVERIFY(blurred(sharp, 1.5).save(path, "JPEG", 90));
    QStringList scales, pixels;
    for (const char* limit : {"80", "180"}) {
        const Run run = runProgram({"--format", "csv", "--limit", limit, "--reference-area", "400", "--reference",
                                    "smallest", "--reference-shape", "square", "--min-object-pixels", "500", path});
        QVERIFY_STATUS(run, 0);
        const auto row = csvRows(run).value(0);
        // (and dpi: the JPEG says 96 dpi)
        QVERIFY2(row.value("scale_flag").split(u';').contains("shape"), qPrintable(row.value("scale_flag")));
        QVERIFY2(run.err.contains("fit no square seen by a camera") && run.err.contains("its fitted area gives the scale"),
                 qPrintable(run.err));
        QCOMPARE(row.value("perspective"), QString("none: the reference is not a square"));
        const double mm2PerPixel = row.value("mm2_per_pixel").toDouble();
        QVERIFY2(std::abs(400 / mm2PerPixel / truth - 1) <= 0.005,
                 qPrintable(QString::number(400 / mm2PerPixel) + u' ' + QString::number(truth)));
        scales << row.value("mm2_per_pixel");
        pixels << row.value("reference_pixels");
    }
    QVERIFY2(std::abs(scales[0].toDouble() / scales[1].toDouble() - 1) <= 0.001, qPrintable(scales.join(u' ')));
    QVERIFY2(pixels[1].toDouble() / pixels[0].toDouble() > 1.1, qPrintable(pixels.join(u' ')));
}

void ScaleProgramTest::fourMarksAreFound_data()
{
    QTest::addColumn<QList<QPointF>>("dots"); // on the plane, mm
    QTest::addColumn<bool>("objects");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("reason");

    const QList<QPointF> four{{-70, -50}, {70, -50}, {70, 50}, {-70, 50}};
    QTest::newRow("four marks") << four << true << "" << "";
    QTest::newRow("four marks, no objects file") << four << false << "" << "";
    // A leaf is an ellipse too, but no mark's size.
    QTest::newRow("three marks") << QList<QPointF>{four[0], four[1], four[3]} << true << "shape"
                                 << "they differ in size more than 4 times";
    QTest::newRow("three marks, no leaf where the fourth was") << QList<QPointF>{four[1], four[2], four[3]} << true
                                                                << "missing" << "no mark was found in the top-left";
    QTest::newRow("a fifth dot beside the top-left mark")
        << (QList<QPointF>(four) << QPointF(-66, -43)) << true << "ambiguous" << "in the top-left quarter (boxes ";
}

// The photo of fourMarksCorrectATiltedPhoto (15° and 10°, blur, JPEG q85)
// with --marks alone: the four dots nearest the corners are found, give
// each leaf within 1 % of its truth and are no objects of the picture (nor
// dark pixels). A quarter without a dot, or with two about as near its
// corner, leaves the picture without a scale, flagged, its areas empty.
void ScaleProgramTest::fourMarksAreFound()
{
    QFETCH(QList<QPointF>, dots);
    QFETCH(bool, objects);
    QFETCH(QString, flag);
    QFETCH(QString, reason);
    struct Leaf {
        double x, y, a, b; // centre and semi-axes on the plane, mm
    };
    const QList<Leaf> leaves{{20, -25, 22, 12}, {40, 25, 18, 11}, {-25, 20, 18, 14}};
    const double markRadius = 2;
    const int width = 900, height = 700;
    const double ax = 15 * std::numbers::pi / 180, ay = 10 * std::numbers::pi / 180;
    const double r[9] = {std::cos(ay), 0, std::sin(ay),
                         std::sin(ax) * std::sin(ay), std::cos(ax), -std::sin(ax) * std::cos(ay),
                         -std::cos(ax) * std::sin(ay), std::sin(ax), std::cos(ax) * std::cos(ay)};
    const double f = width, distance = 200;
    const QTransform toPicture(f * r[0] + width / 2.0 * r[6], f * r[3] + height / 2.0 * r[6], r[6],
                               f * r[1] + width / 2.0 * r[7], f * r[4] + height / 2.0 * r[7], r[7],
                               width / 2.0 * distance, height / 2.0 * distance, distance);
    const QTransform toPlane = toPicture.inverted();
    QImage sharp(width, height, QImage::Format_RGB32);
    const int n = 4;
    std::uint64_t leafSamples = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int dark = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const QPointF p = toPlane.map(QPointF(x + (i + 0.5) / n, y + (j + 0.5) / n));
                    bool leaf = false, dot = false;
                    for (const QPointF& mark : dots)
                        dot = dot || std::hypot(p.x() - mark.x(), p.y() - mark.y()) <= markRadius;
                    for (const Leaf& l : leaves)
                        leaf = leaf || std::pow((p.x() - l.x) / l.a, 2) + std::pow((p.y() - l.y) / l.b, 2) <= 1;
                    dark += leaf || dot;
                    leafSamples += leaf;
                }
            const int g = 235 - 200 * dark / (n * n);
            sharp.setPixel(x, y, qRgb(g, g, g));
        }
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(blurred(sharp, 1.0).save(&buffer, "JPEG", 85));
    writeBytes(path, bytes);
    const QString objectsFile = dir.filePath("objects.csv");
    QStringList arguments{"--format", "csv", "--limit", "135", "--marks", "140x100"};
    if (objects)
        arguments << "--objects" << objectsFile << "--min-object-pixels" << "100";
    const Run run = runProgram(arguments << path);
    QVERIFY_STATUS(run, 0);
    const auto row = csvRows(run).value(0);
    QCOMPARE(row.value("scale_flag"), flag);
    if (!flag.isEmpty()) {
        QVERIFY2(run.err.contains(reason) && run.err.contains("has no scale"), qPrintable(run.err));
        QCOMPARE(row.value("mm2_per_pixel"), QString());
        QCOMPARE(row.value("dark_area_mm2"), QString());
    } else {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QCOMPARE(row.value("perspective"), QString("corrected"));
        const double tiltTruth = std::acos(std::cos(ax) * std::cos(ay)) * 180 / std::numbers::pi;
        QVERIFY2(std::abs(row.value("tilt_deg").toDouble() - tiltTruth) <= 1.0, qPrintable(row.value("tilt_deg")));
        // The marks are no dark pixels: the leaves' drawn pixels, within
        // their blurred borders' rounding.
        const double leafPixels = double(leafSamples) / (n * n);
        QVERIFY2(std::abs(row.value("dark_pixels").toDouble() / leafPixels - 1) <= 0.01,
                 qPrintable(row.value("dark_pixels") + u' ' + QString::number(leafPixels)));
        const double leavesArea = std::numbers::pi * (22 * 12 + 18 * 11 + 18 * 14);
        QVERIFY2(std::abs(row.value("dark_area_mm2").toDouble() / leavesArea - 1) <= 0.01,
                 qPrintable(row.value("dark_area_mm2")));
    }
    if (!objects)
        return;
    // Found or not, the marks are no objects: the three leaves are.
    QFile file(objectsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (!flag.isEmpty())
        return;
    QCOMPARE(lines.size(), 1 + leaves.size());
    QCOMPARE(row.value("objects"), QString::number(leaves.size()));
    const QStringList header = lines[0].split(u',');
    for (int k = 1; k < lines.size(); ++k) {
        const QStringList fields = lines[k].split(u',');
        const double area = fields[header.indexOf("area_mm2")].toDouble();
        const QPointF centre = toPlane.map(QPointF(fields[header.indexOf("centroid_x")].toDouble() + 0.5,
                                                   fields[header.indexOf("centroid_y")].toDouble() + 0.5));
        const Leaf* nearest = &leaves[0];
        for (const Leaf& leaf : leaves)
            if (std::hypot(leaf.x - centre.x(), leaf.y - centre.y())
                < std::hypot(nearest->x - centre.x(), nearest->y - centre.y()))
                nearest = &leaf;
        const double truth = std::numbers::pi * nearest->a * nearest->b;
        QVERIFY2(std::abs(area / truth - 1) <= 0.01, qPrintable(lines[k] + u' ' + QString::number(truth)));
    }
}

void ScaleProgramTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown scale") << QStringList{"--scale", "ruler"} << "--scale takes calibration, dpi or reference";
    QTest::newRow("area without a way to find it") << QStringList{"--reference-area", "100"}
                                                   << "--reference-area goes with";
    QTest::newRow("a way without the area") << QStringList{"--reference", "largest"} << "--reference-area goes with";
    QTest::newRow("both ways") << QStringList{"--reference-area", "1", "--reference", "largest", "--reference-rule",
                                              "packed", "--reference-limit", "9"}
                               << "give one";
    QTest::newRow("area not positive") << QStringList{"--reference-area", "0", "--reference", "largest"}
                                       << "more than 0";
    QTest::newRow("area with a comma") << QStringList{"--reference-area", "1,5", "--reference", "largest"}
                                       << "more than 0";
    // Areas that would overflow the table (inf, 300 digits) or round every
    // area to 0; the ends of the range are taken.
    for (const char* area : {"1e308", "5e-324", "1.0000001e9", "9.99e-7"})
        QTest::newRow(qPrintable(QStringLiteral("area %1").arg(QLatin1String(area))))
            << QStringList{"--reference-area", area, "--reference", "largest"} << "from 0.000001 to 1000000000 mm2";
    QTest::newRow("rule without limit") << QStringList{"--reference-area", "1", "--reference-rule", "packed"}
                                        << "go together";
    QTest::newRow("unknown pick") << QStringList{"--reference-area", "1", "--reference", "middle"}
                                  << "largest or smallest";
    QTest::newRow("unknown shape") << QStringList{"--reference-area", "1", "--reference", "largest",
                                                  "--reference-shape", "star"}
                                   << "square, disc, rectangle:WxH or any";
    QTest::newRow("rectangle without sides") << QStringList{"--reference-area", "1", "--reference", "largest",
                                                            "--reference-shape", "rectangle"}
                                             << "rectangle takes its two sides in mm as rectangle:WxH";
    for (const char* sides : {"rectangle:40", "rectangle:40x", "rectangle:0x25", "rectangle:40x25x3",
                              "rectangle:40,5x25", "rectangle:1e6x1e6"})
        QTest::newRow(sides) << QStringList{"--reference", "largest", "--reference-shape", sides}
                             << "rectangle takes its two sides in mm";
    QTest::newRow("rectangle of another area")
        << QStringList{"--reference-area", "1000", "--reference", "largest", "--reference-shape", "rectangle:40x20"}
        << "--reference-area 1000 is not the area of the rectangle 40x20 mm (800 mm2)";
    QTest::newRow("rectangle without a way to find it") << QStringList{"--reference-shape", "rectangle:40x20"}
                                                        << "--reference-area goes with";
    QTest::newRow("dpi with a reference") << QStringList{"--scale", "dpi", "--reference-area", "1", "--reference",
                                                         "largest"}
                                          << "cannot be combined with --scale dpi";
    QTest::newRow("reference scale without one") << QStringList{"--scale", "reference"} << "needs --reference-area";
    QTest::newRow("strict without a reference") << QStringList{"--strict-scale"} << "goes with --reference-area";
    QTest::newRow("a floor given twice")
        << QStringList{"--reference-area", "1", "--reference", "smallest", "--objects", "o.csv",
                       "--min-object-pixels", "200", "--min-object-pixels=5000"}
        << "--min-object-pixels is given 2 times ('200', '5000'): give it once.";
    QTest::newRow("a limit given three times") << QStringList{"--limit", "1", "--limit", "2", "--limit", "1"}
                                               << "--limit is given 3 times ('1', '2', '1'): give it once.";
    QTest::newRow("marks at without marks") << QStringList{"--marks-at", "0,0,9,0,9,9,0,9"}
                                            << "--marks-at goes with --marks WxH";
    for (const char* sides : {"150", "0x100", "150x", "150,5x100"})
        QTest::newRow(qPrintable(QStringLiteral("marks %1").arg(QLatin1String(sides))))
            << QStringList{"--marks", sides, "--marks-at", "0,0,9,0,9,9,0,9"} << "--marks takes the sides in mm";
    for (const char* list : {"0,0,9,0,9,9,0", "0,0,9,0,9,9,0,9,1", "0,0,9,0,9,9,0,x", "0,0,9,0,9,9,0,-9",
                             "0;0;9;0;9;9;0;9"})
        QTest::newRow(qPrintable(QStringLiteral("marks at %1").arg(QLatin1String(list))))
            << QStringList{"--marks", "150x100", "--marks-at", list} << "--marks-at takes the four marks' centres";
    QTest::newRow("marks three on a line") << QStringList{"--marks", "150x100", "--marks-at", "0,0,50,0,100,0,0,90"}
                                           << "the four centres make no quadrilateral";
    QTest::newRow("marks anticlockwise") << QStringList{"--marks", "150x100", "--marks-at", "0,0,0,90,100,90,100,0"}
                                         << "the four centres make no quadrilateral";
    QTest::newRow("marks and a reference") << QStringList{"--marks", "150x100", "--marks-at", "0,0,90,0,90,90,0,90",
                                                          "--reference-area", "4", "--reference", "largest"}
                                           << "--marks and --reference-area are two ways to the scale";
    QTest::newRow("marks and dpi") << QStringList{"--marks", "150x100", "--marks-at", "0,0,90,0,90,90,0,90",
                                                  "--scale", "dpi"}
                                   << "--marks cannot be combined with --scale dpi";
    QTest::newRow("reference floor without a reference") << QStringList{"--reference-min-pixels", "9"}
                                                         << "--reference-min-pixels goes with --reference-area";
    QTest::newRow("reference floor of 0") << QStringList{"--reference-area", "1", "--reference", "largest",
                                                         "--reference-min-pixels", "0"}
                                          << "--reference-min-pixels takes a whole number of 1 or more, not '0'";
    QTest::newRow("area floor with a reference")
        << QStringList{"--reference-area", "1", "--reference", "largest", "--objects", "o.csv", "--min-object-area", "2"}
        << "--min-object-area cannot go with a reference";
    QTest::newRow("suggest with a scale") << QStringList{"--scale", "dpi", "--suggest-limit"} << "takes no scale";
    QTest::newRow("unknown reference measure") << QStringList{"--reference-area", "1", "--reference", "largest",
                                                              "--reference-measure", "area"}
                                               << "edges or pixels";
    QTest::newRow("unknown perspective") << QStringList{"--reference-area", "1", "--reference", "largest",
                                                        "--perspective", "on"}
                                         << "auto or off";
    QTest::newRow("perspective without a reference") << QStringList{"--perspective", "off"}
                                                     << "goes with --reference-area";
}

void ScaleProgramTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Run run = runProgram(arguments << "picture.png");
    QVERIFY_STATUS(run, 2);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

QTEST_MAIN(ScaleProgramTest)
#include "scale_program_test.moc"
