/*
 * Refuses a header's picture size when it is empty or holds more than limits.maxPixels, returning
 * the reason as text.
 */
#include "band_writer.h"

namespace decoding {

std::string checkPictureSize(std::int64_t width, std::int64_t height, const DecodeLimits& limits)
{
    // Zero and negative sizes are refused first, which also keeps the division below from dividing
    // by zero.
    if (width <= 0 || height <= 0)
        return "The picture claims a size of " + std::to_string(width) + " × " + std::to_string(height)
               + " pixels, which is empty.";
    // Divide rather than multiply: a hostile header's size may overflow.
    if (width > limits.maxPixels / height)
        return "The picture claims " + std::to_string(width) + " × " + std::to_string(height)
               + " pixels, more than the " + std::to_string(limits.maxPixels / 1000000)
               + " million pixels this program loads.";
    return {};
}

} // namespace decoding
