/*
 * Reads and writes the "LEFT,TOP,WIDTH,HEIGHT" text of a Region, checks a region against a
 * picture's size, and narrows a view of rows to one region; parseRegion reads each field through
 * wholeNumber.
 */
#include "region.h"

#include <charconv>
#include <cstddef>

namespace measure {

namespace {

constexpr std::int64_t kLargest = 2147483647;

std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    // At most ten digits keeps the value below 10^10, so it fits an int64 and the check below
    // rejects 2147483648 .. 9999999999.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > kLargest)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Region> parseRegion(std::string_view text)
{
    std::int64_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',');
        // Each of the first three numbers needs a comma after it, and the fourth must have none:
        // "1,2,3" fails at i = 2, and "1,2,3,4,5" fails at i = 3.
        if ((i < 3) != (comma != std::string_view::npos))
            return std::nullopt;
        const auto number = wholeNumber(text.substr(0, comma));
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    const Region region{numbers[0], numbers[1], numbers[2], numbers[3]};
    if (region.width < 1 || region.height < 1)
        return std::nullopt;
    return region;
}

std::string regionText(const Region& region)
{
    return std::to_string(region.left) + ',' + std::to_string(region.top) + ',' + std::to_string(region.width) + ','
           + std::to_string(region.height);
}

bool isInside(const Region& region, std::int64_t pictureWidth, std::int64_t pictureHeight)
{
    return region.left >= 0 && region.top >= 0 && region.width >= 1 && region.height >= 1
           && region.width <= pictureWidth - region.left && region.height <= pictureHeight - region.top;
}

PixelRows rowsInside(const PixelRows& rows, const Region& region)
{
    PixelRows inside = rows;
    // The view starts at the region's top-left pixel and keeps the picture's stride, so each of
    // its rows still steps a whole picture row.
    inside.first = rows.row(static_cast<int>(region.top)) + region.left;
    inside.width = static_cast<int>(region.width);
    inside.height = static_cast<int>(region.height);
    return inside;
}

} // namespace measure
