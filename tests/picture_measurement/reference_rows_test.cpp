// The reference's rows kept during a picture's one reading: every patch it
// gives is the picture's own pixels, cut from the whole picture here; one
// whose rows it could not keep is none (the file is then read again).

#include "picture_measurement/reference_rows.h"

#include <QTest>

#include <optional>
#include <vector>

namespace {

constexpr std::int64_t kWidth = 50;
constexpr std::int64_t kHeight = 400;
// 80 rows of 50 pixels kept back.
constexpr std::uint64_t kRowBytes = 80 * kWidth * 4;

std::uint32_t pixelAt(std::int64_t x, std::int64_t y)
{
    return 0xFF000000u | std::uint32_t(y * 1000 + x);
}

std::vector<std::uint32_t> cut(const measure::PatchRect& rect)
{
    std::vector<std::uint32_t> pixels;
    for (std::int64_t y = rect.top; y < rect.top + rect.height; ++y)
        for (std::int64_t x = rect.left; x < rect.left + rect.width; ++x)
            pixels.push_back(pixelAt(x, y));
    return pixels;
}

// A contender named after the rows are fed up to `afterRow`.
struct Naming {
    std::int64_t afterRow;
    std::vector<measure::PatchRect> rects;
};

enum class Feeding { InPlace, Copied, BottomUp };

} // namespace

Q_DECLARE_METATYPE(measure::PatchRect)
Q_DECLARE_METATYPE(std::vector<Naming>)
Q_DECLARE_METATYPE(Feeding)

class ReferenceRowsTest : public QObject {
    Q_OBJECT

private slots:
    void patchesArePixelsOrNone_data();
    void patchesArePixelsOrNone();
};

void ReferenceRowsTest::patchesArePixelsOrNone_data()
{
    QTest::addColumn<Feeding>("feeding");
    QTest::addColumn<std::int64_t>("bandRows");
    QTest::addColumn<std::vector<Naming>>("namings");
    QTest::addColumn<measure::PatchRect>("asked");
    QTest::addColumn<bool>("given");

    const measure::PatchRect square{10, 100, 20, 30}; // rows 100-129
    const measure::PatchRect other{5, 140, 30, 20};   // rows 140-159
    // Named as its last row passes: its first rows are still held, the
    // rest come with the bands that follow.
    QTest::newRow("named at its last row, written in place") << Feeding::InPlace << std::int64_t(16)
                                                             << std::vector<Naming>{{130, {square}}} << square << true;
    QTest::newRow("named at its last row, copied in") << Feeding::Copied << std::int64_t(16)
                                                      << std::vector<Naming>{{130, {square}}} << square << true;
    QTest::newRow("named before its last row") << Feeding::InPlace << std::int64_t(7)
                                               << std::vector<Naming>{{112, {square}}} << square << true;
    QTest::newRow("bands of one row") << Feeding::InPlace << std::int64_t(1) << std::vector<Naming>{{131, {square}}}
                                      << square << true;
    // Two contenders at once (of the shape, and of any), then one beaten:
    // the other stays whole.
    QTest::newRow("two contenders, one beaten")
        << Feeding::InPlace << std::int64_t(16)
        << std::vector<Naming>{{135, {square, measure::PatchRect{0, 20, 10, 10}}}, {165, {other, square}}} << square
        << true;
    QTest::newRow("the one that beat it") << Feeding::InPlace << std::int64_t(16)
                                          << std::vector<Naming>{{135, {square}}, {165, {other, square}}} << other
                                          << true;
    // Dropped long ago: its rows have left the kept ones.
    QTest::newRow("beaten, then asked") << Feeding::InPlace << std::int64_t(16)
                                        << std::vector<Naming>{{135, {square}}, {165, {other}}} << square << false;
    // Named only when 100 rows had passed, more than the 80 kept back.
    QTest::newRow("named too late") << Feeding::InPlace << std::int64_t(10) << std::vector<Naming>{{210, {square}}}
                                    << square << false;
    // Taller than the rows kept back.
    const measure::PatchRect tall{0, 100, 10, 90};
    QTest::newRow("taller than the kept rows") << Feeding::InPlace << std::int64_t(10)
                                               << std::vector<Naming>{{190, {tall}}} << tall << false;
    // Found at the picture's end, never named: from the rows still held.
    const measure::PatchRect last{20, 350, 25, 50};
    QTest::newRow("found at the end") << Feeding::InPlace << std::int64_t(16) << std::vector<Naming>{} << last
                                      << true;
    QTest::newRow("found at the end, rows gone") << Feeding::InPlace << std::int64_t(16) << std::vector<Naming>{}
                                                 << square << false;
    // The decoder's band taller than the rows kept back: nothing is kept.
    QTest::newRow("bands taller than the kept rows") << Feeding::InPlace << std::int64_t(100)
                                                     << std::vector<Naming>{{200, {square}}} << square << false;
    // A picture stored bottom-up gives its last band first.
    QTest::newRow("bottom-up") << Feeding::BottomUp << std::int64_t(16) << std::vector<Naming>{{130, {square}}}
                               << square << false;
}

void ReferenceRowsTest::patchesArePixelsOrNone()
{
    QFETCH(Feeding, feeding);
    QFETCH(std::int64_t, bandRows);
    QFETCH(std::vector<Naming>, namings);
    QFETCH(measure::PatchRect, asked);
    QFETCH(bool, given);

    picture_measurement::ReferenceRows rows(kRowBytes);
    rows.start(kWidth, kHeight);
    std::vector<std::int64_t> firsts;
    for (std::int64_t first = 0; first < kHeight; first += bandRows)
        firsts.push_back(first);
    if (feeding == Feeding::BottomUp)
        std::reverse(firsts.begin(), firsts.end());
    std::size_t named = 0;
    std::vector<std::uint32_t> copied;
    for (const std::int64_t first : firsts) {
        const std::int64_t count = std::min(bandRows, kHeight - first);
        std::uint32_t* band = nullptr;
        if (feeding == Feeding::Copied) {
            copied.assign(std::size_t(count * kWidth), 0);
            band = copied.data();
        } else {
            band = rows.band(first, count);
            QVERIFY(band != nullptr);
            QCOMPARE(rows.filling(), band);
        }
        for (std::int64_t r = 0; r < count; ++r)
            for (std::int64_t x = 0; x < kWidth; ++x)
                band[r * kWidth + x] = pixelAt(x, first + r);
        if (feeding == Feeding::Copied)
            rows.addRows(first, count, band, kWidth);
        else
            rows.bandDone(first, count);
        while (named < namings.size() && first + count >= namings[named].afterRow)
            rows.keep(namings[named++].rects);
    }
    const std::optional<measure::PixelPatch> patch = rows.patch(asked);
    QCOMPARE(patch.has_value(), given);
    if (!patch)
        return;
    QCOMPARE(patch->left, asked.left);
    QCOMPARE(patch->top, asked.top);
    QCOMPARE(patch->width, int(asked.width));
    QCOMPARE(patch->height, int(asked.height));
    QVERIFY(patch->argb == cut(asked));
}

QTEST_GUILESS_MAIN(ReferenceRowsTest)
#include "reference_rows_test.moc"
