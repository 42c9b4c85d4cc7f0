// libFuzzer target for the PNG decoder: any bytes must decode or be refused
// without a crash, a hang or a sanitizer report. A decode that succeeds must
// have delivered every row exactly once, opaque (the collecting sink checks
// the band contract and throws on a breach, which the fuzzer reports).
#include "decoding/memory_source.h"
#include "decoding/png_decoder.h"
#include "tests/decoding/collecting_sink.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Small enough that a hostile header's claim fits the fuzzer's memory limit,
// large enough for every size the seed pictures have.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t(4) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decoding::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    decoding_test::CollectingSink sink;
    const std::string reason = decoding::decodePng(source, sink, decoding::DecodeLimits{kFuzzMaxPixels});
    if (!reason.empty())
        return 0;
    if (!sink.complete() || sink.header().width * sink.header().height > kFuzzMaxPixels)
        __builtin_trap();
    for (std::uint32_t pixel : sink.pixels())
        if ((pixel >> 24) != 0xffu)
            __builtin_trap();
    return 0;
}
