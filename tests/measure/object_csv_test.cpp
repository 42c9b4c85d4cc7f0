// The objects CSV's texts: three decimals with ties rounded up, checked
// against exact integer arithmetic on dyadic values (whose decimal
// expansions are finite, so ties really occur), quoting, and whole lines.

#include "measure/object_csv.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace {

// n / 2^shift with three decimals, a tie rounded up, in integers alone.
std::string dyadicDecimals3(std::uint64_t n, int shift)
{
    const unsigned __int128 scaled = static_cast<unsigned __int128>(n) * 2000u + (std::uint64_t(1) << shift);
    const auto thousandths = static_cast<std::uint64_t>(scaled >> (shift + 1));
    std::string fraction = std::to_string(thousandths % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(thousandths / 1000) + '.' + fraction;
}

} // namespace

TEST(ObjectCsv, ThreeDecimalsRoundATieUp)
{
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{2.0625, "2.063"}, Case{0.0625, "0.063"}, Case{100.0625, "100.063"},
                          Case{3.1875, "3.188"}, Case{0.0, "0.000"}, Case{9.9995, "9.999"} /* below the tie */,
                          Case{0.9995, "1.000"} /* above it */, Case{999.9996, "1000.000"},
                          Case{59999.5, "59999.500"}, Case{1e15 + 0.5, "1000000000000000.500"},
                          // The edges of the reading from the double's bits: a shift of 63 and
                          // of 64, a subnormal, the largest value below 2^50, a sign.
                          Case{0x1p-10, "0.001"}, Case{0x1p-11, "0.000"}, Case{5e-324, "0.000"},
                          Case{0x1p50 - 0.5, "1125899906842623.500"}, Case{-2.0625, "-2.063"}})
        EXPECT_EQ(measure::decimals3(c.value), c.text) << c.value;
}

TEST(ObjectCsv, ThreeDecimalsAgreeWithExactArithmetic)
{
    std::mt19937_64 random(5);
    for (int i = 0; i < 200000; ++i) {
        const int shift = int(random() % 21);
        const std::uint64_t n = random() % (std::uint64_t(1) << 36);
        const double value = std::ldexp(double(n), -shift);
        ASSERT_EQ(measure::decimals3(value), dyadicDecimals3(n, shift)) << n << " / 2^" << shift;
    }
}

TEST(ObjectCsv, LinesQuoteTheFileAndUseDots)
{
    measure::ObjectCsvRow row{3, 1000, 4, 5, 30, 40, 18.5, 24.0625, true, 12};
    // Perimeter π/4 · 100 + π/(4√2) · 40 = 100.754231..., circularity
    // 4π · 1000 / perimeter² = 1.237893..., hull 1250.5, Feret √2500,
    // means 12.345, 250 and 0.007.
    row.shape = measure::ObjectShape{100, 40, 2, 2501, 2500, 12345, 250000, 7};
    const std::string shape = "100.754,25.189,1.238,2,1250.500,0.800,50.000,12.345,250.000,0.007";
    EXPECT_EQ(measure::objectsCsvLine("plot 1/leaf.png", row, 0.0625f),
              "plot 1/leaf.png,3,1000,62.50,4,5,30,40,18.500,24.063,1,12," + shape + "\r\n");
    // Without a positive scale the lengths in mm are empty like the areas.
    EXPECT_EQ(measure::objectsCsvLine("a.png", row, "", 0.0),
              "a.png,3,1000,,4,5,30,40,18.500,24.063,1,12,100.754,,1.238,2,1250.500,0.800,50.000,12.345,250.000,"
              "0.007\r\n");
    EXPECT_EQ(measure::objectsCsvLine("a,\"b\".png", row, 0.0625f).substr(0, 14), "\"a,\"\"b\"\".png\",");
    EXPECT_EQ(measure::csvField("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(measure::objectsCsvHeader(),
              "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,hole_pixels,"
              "perimeter_px,perimeter_mm,circularity,holes,hull_area_px,solidity,feret_max_px,mean_r,mean_g,mean_b\r\n");
}

TEST(ObjectCsv, LinesAppendedIntoOneBufferStayWhole)
{
    // A line longer than the room first made for it (a long file name, the
    // widest whole numbers, a value whose decimals take the exact path and
    // hundreds of digits), then a short one in the same buffer.
    measure::ObjectCsvRow wide{UINT64_MAX, UINT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MIN, 1e300, 0x1p50, false, 7};
    const std::string file(600, 'f');
    std::string expected = file + ',' + std::to_string(UINT64_MAX) + ',' + std::to_string(UINT64_MAX) + ",x,"
                           + std::to_string(INT64_MIN) + ',' + std::to_string(INT64_MAX) + ','
                           + std::to_string(INT64_MAX) + ',' + std::to_string(INT64_MIN) + ','
                           + measure::decimals3(1e300) + ",1125899906842624.000,0,7,";
    std::string line = "kept";
    measure::appendObjectsCsvLine(line, file, wide, "x", 0.0);
    ASSERT_GT(measure::decimals3(1e300).size(), 300u);
    EXPECT_EQ(line.substr(0, 4 + expected.size()), "kept" + expected);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    line.clear();
    measure::ObjectCsvRow row{3, 1000, 4, 5, 30, 40, 18.5, 24.0625, true, 12};
    row.shape = measure::ObjectShape{100, 40, 2, 2501, 2500, 12345, 250000, 7};
    measure::appendObjectsCsvLine(line, "a.png", row, "", 0.0);
    EXPECT_EQ(line, "a.png,3,1000,,4,5,30,40,18.500,24.063,1,12,100.754,,1.238,2,1250.500,0.800,50.000,12.345,250.000,"
                    "0.007\r\n");
}

TEST(ObjectCsv, LesionColumnsComeLastOnlyWhenAsked)
{
    measure::ObjectCsvRow row{3, 1000, 4, 5, 30, 40, 18.5, 24.0625, true, 12};
    const std::string plain = measure::objectsCsvLine("leaf.png", row, 0.0625f);
    row.withLesions = true;
    row.lesionPixels = 250;
    row.lesions = 2;
    EXPECT_EQ(measure::objectsCsvLine("leaf.png", row, 0.0625f),
              plain.substr(0, plain.size() - 2) + ",250,15.63,0.25,2\r\n");
    EXPECT_EQ(measure::objectsCsvHeader(false), measure::objectsCsvHeader());
    EXPECT_EQ(measure::objectsCsvHeader(true),
              "file,object,pixels,area_mm2,left,top,width,height,centroid_x,centroid_y,touches_edge,hole_pixels,"
              "perimeter_px,perimeter_mm,circularity,holes,hull_area_px,solidity,feret_max_px,mean_r,mean_g,mean_b,"
              "lesion_pixels,lesion_area_mm2,severity,lesions\r\n");
    const measure::LesionCsvRow lesion{3, 7, 250, 4, 5, 10, 30, 8.25, 19.0625, false};
    EXPECT_EQ(measure::lesionsCsvLine("a,b.png", lesion, "15.63"), "\"a,b.png\",3,7,250,15.63,4,5,10,30,8.250,19.063,0\r\n");
}

TEST(ObjectCsv, SeverityTexts)
{
    const struct {
        std::uint64_t part, whole;
        const char* fraction;
        const char* percent2;
        const char* percent1;
    } cases[] = {
        {0, 0, "0", "0.00", "0.0"},          {0, 7, "0", "0.00", "0.0"},
        {7, 7, "1", "100.00", "100.0"},      {1, 3, "0.3333333333333333", "33.33", "33.3"},
        {2, 3, "0.6666666666666666", "66.67", "66.7"}, {1, 8, "0.125", "12.50", "12.5"},
        {1, 100000, "1e-05", "0.00", "0.0"}, {1917, 43819, "0.0437481457815103", "4.37", "4.4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(measure::fractionText(c.part, c.whole), c.fraction) << c.part << " / " << c.whole;
        EXPECT_EQ(measure::percentText(c.part, c.whole, 2), c.percent2) << c.part << " / " << c.whole;
        EXPECT_EQ(measure::percentText(c.part, c.whole, 1, ','), std::string(c.percent1).replace(
                                                                     std::string(c.percent1).find('.'), 1, ","));
    }
}
