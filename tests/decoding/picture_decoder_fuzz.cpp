// libFuzzer target for the picture decoders (see picture_decoder_fuzz_check.h).
#include "picture_decoder_fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!decoding_test::checkDecodingOf(std::string_view(reinterpret_cast<const char*>(data), size)).empty())
        __builtin_trap();
    return 0;
}
