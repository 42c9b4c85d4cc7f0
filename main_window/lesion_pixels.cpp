/*
 * Finds lesion pixels, those passing both the dark test and the lesion test, and counts them,
 * flags them, or counts those inside one dark object. It also writes the severity ratio as text.
 * classifyRows is the shared row loop: countLesionPixels gives it a visitor that does nothing,
 * findLesionPixels one that sets flags. lesionPixelsOfObject builds its own dark flags and walks
 * the connected object from its first pixel, summing flags that findLesionPixels made.
 */
#include "lesion_pixels.h"

#include "calculated_rows.h"

#include "measure/dark_row_kernels.h"
#include "measure/object_csv.h"

#include <vector>

namespace main_window {

namespace {

// Both tests over each row of the region by the scans' own loops, a row at
// a time; `visit` gets each row's lesion bytes (1 lesion, 0 not).
template <typename Visit>
LesionCounts classifyRows(CalculatedRows& rows, const measure::DarkTest& test, const measure::DarkTest& lesionTest,
                          Visit visit)
{
    // Example of one row: dark bytes 1,1,0 and lesion bytes 1,0,1 become 1,0,0 after the AND, so
    // found is 1; a pixel is a lesion only if it is dark too.
    LesionCounts counts;
    const QRect area = rows.area();
    if (area.isEmpty())
        return counts;
    // Both buffers are sized once to the area's width and refilled for each row.
    std::vector<std::uint8_t> dark(std::size_t(area.width()));
    std::vector<std::uint8_t> lesion(std::size_t(area.width()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint32_t* pixels = rows.row(y);
        // Only the first kernel's return goes into a count; the lesion count comes from the bytes
        // after the AND.
        counts.dark += measure::classifyDarkRun(test, pixels, area.width(), dark.data());
        measure::classifyDarkRun(lesionTest, pixels, area.width(), lesion.data());
        std::uint64_t found = 0;
        for (std::size_t i = 0; i < lesion.size(); ++i) {
            lesion[i] &= dark[i];
            found += lesion[i];
        }
        counts.lesion += found;
        // Rows with no lesion pixel are never visited; the visitor gets the row and the area's
        // left edge, and byte i stands for x = left + i.
        if (found != 0)
            visit(y, area.left(), lesion);
    }
    return counts;
}

} // namespace

LesionCounts countLesionPixels(CalculatedRows& rows, const measure::DarkTest& test,
                               const measure::DarkTest& lesionTest)
{
    return classifyRows(rows, test, lesionTest, [](int, int, const std::vector<std::uint8_t>&) {});
}

objects_window::PixelFlags findLesionPixels(const measure::PixelRows& rows, const std::optional<QRect>& region,
                                            const measure::DarkTest& test, const measure::DarkTest& lesionTest,
                                            LesionCounts& counts)
{
    // Flags cover the whole picture, so every pixel outside the region stays clear.
    objects_window::PixelFlags flags(rows.width, rows.height);
    // Called after the marked pixels were painted green again for the scan.
    CalculatedRows read(rows, nullptr, region);
    counts = classifyRows(read, test, lesionTest,
                          [&flags](int y, int left, const std::vector<std::uint8_t>& lesion) {
                              for (std::size_t i = 0; i < lesion.size(); ++i)
                                  if (lesion[i] != 0)
                                      flags.set(left + int(i), y);
                          });
    return flags;
}

std::uint64_t lesionPixelsOfObject(const measure::PixelRows& rows, const std::optional<QRect>& region,
                                   const measure::DarkTest& test, const objects_window::PixelFlags& lesions,
                                   int firstX, int firstY)
{
    // Every dark pixel of the area is flagged first, so the connected walk can follow the object
    // across rows.
    objects_window::PixelFlags dark(rows.width, rows.height);
    CalculatedRows read(rows, nullptr, region);
    const QRect area = read.area();
    if (area.isEmpty())
        return 0;
    std::vector<std::uint8_t> bytes(std::size_t(area.width()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        measure::classifyDarkRun(test, read.row(y), area.width(), bytes.data());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != 0)
                dark.set(area.left() + int(i), y);
    }
    std::uint64_t found = 0;
    objects_window::PixelFlags visited(rows.width, rows.height);
    // The walk reports runs from left to right on row y; each lesion flag inside a run adds one.
    objects_window::visitConnected(dark, firstX, firstY, true, visited, [&](int y, int left, int right) {
        for (int x = left; x <= right; ++x)
            found += lesions.at(x, y) ? 1u : 0u;
    });
    return found;
}

QString severityText(std::uint64_t lesionPixels, std::uint64_t darkPixels, char separator)
{
    // The batch program's own text, with the window's decimal sign.
    return QString::fromStdString(measure::fractionText(lesionPixels, darkPixels)).replace(u'.', QLatin1Char(separator));
}

// Example: 251 lesion pixels of 1000 dark give 25.10, shown as "25,10 %" with ','. No dark pixel
// gives "0.00 %" rather than dividing by zero.
QString severityPercentText(std::uint64_t lesionPixels, std::uint64_t darkPixels, char separator)
{
    // As skotula-measure's table: the fraction × 100 with two decimals.
    const double fraction = darkPixels == 0 ? 0.0 : double(lesionPixels) / double(darkPixels);
    return QString::number(fraction * 100.0, 'f', 2).replace(u'.', QLatin1Char(separator)) + QStringLiteral(" %");
}

} // namespace main_window
