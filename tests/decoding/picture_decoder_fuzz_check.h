#pragma once

// What must hold for any bytes at all given to the decoders: they decode or
// are refused without a crash or a hang, keep the sink contract (the
// CollectingSink throws on a breach), and a picture that decodes is fully
// opaque and within the size limit. Shared by the libFuzzer target and the
// corpus replay test.

#include "collecting_sink.h"

#include "decoding/memory_source.h"
#include "decoding/picture_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace decoding_test {

// Small enough that a hostile header's claim fits the fuzzer's memory limit,
// large enough for every size the seed pictures have.
inline constexpr std::int64_t kFuzzMaxPixels = std::int64_t(4) << 20;

// An empty text, or what went wrong.
inline std::string checkDecodingOf(std::string_view bytes)
{
    decoding::MemorySource source(bytes);
    CollectingSink sink;
    decoding::DecodeLimits limits;
    limits.maxPixels = kFuzzMaxPixels;
    const decoding::DecodeResult result = decoding::decodePicture(source, sink, limits);
    if (!result.ok())
        return sink.started() && sink.header().width * sink.header().height > kFuzzMaxPixels
                   ? "a picture past the limit reached the sink"
                   : "";
    if (!sink.complete())
        return "decoded without delivering every row";
    if (sink.header().width * sink.header().height > kFuzzMaxPixels)
        return "decoded a picture past the limit";
    for (std::uint32_t pixel : sink.pixels())
        if ((pixel >> 24) != 0xFF)
            return "a pixel is not opaque";
    return {};
}

} // namespace decoding_test
