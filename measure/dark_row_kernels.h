#pragma once

#include "dark_rule.h"

#include <cstdint>
#include <vector>

namespace measure {

// The inner loop of the dark scan, one run of pixels of one row at a time.
// Several versions exist (plain C++, SSE2, SSSE3, two of AVX2, AVX-512);
// markDarkPixels picks the fastest the processor runs, and the tests check
// every one the processor runs against a slow loop.

// PackedColor p is dark iff p < below. Every packed colour is a whole number
// in 0 .. 16777215, so comparing with the double limit colour L is the same as
// comparing with this whole number: ceil(L) clamped to 0 .. 16777216
// (0: nothing is dark; 16777216: everything is). A NaN limit darkens nothing.
std::int32_t darkBelowFor(double limitColor);

// Overwrites the dark pixels among pixels[0 .. count) with the marking green
// and returns how many there were. 0 <= below <= 16777216, count >= 0.
using MarkDarkRun = std::uint64_t (*)(std::uint32_t* pixels, int count, std::int32_t below);

struct DarkRowKernel {
    const char* name;
    MarkDarkRun markDarkRun;
};

// Every version this processor can run, slowest first.
std::vector<DarkRowKernel> runnableDarkRowKernels();

// The last of them; chosen once.
MarkDarkRun fastestMarkDarkRun();

// The same for the brightness rule: dark iff brightnessFromArgb(pixel) <
// below, 0 <= below <= 256. One plain version, written for the compiler to
// vectorise.
std::uint64_t markDarkBrightnessRun(std::uint32_t* pixels, int count, std::int32_t below);

// Only counts the pixels that are dark by either rule; writes nothing.
std::uint64_t countDarkPackedRun(const std::uint32_t* pixels, int count, std::int32_t below);
std::uint64_t countDarkBrightnessRun(const std::uint32_t* pixels, int count, std::int32_t below);

// The colour indices' loops: mark (green) and count, only count, or only
// classify, dark iff isDark(test, pixel), test.rule a colour index. A plain
// version the compiler vectorises, and AVX2 (multiply-adds of the bytes or of
// 16-bit pairs; hue by the plane of its limit).
struct ColourRuleKernel {
    const char* name;
    std::uint64_t (*mark)(const DarkTest& test, std::uint32_t* pixels, int count);
    std::uint64_t (*count)(const DarkTest& test, const std::uint32_t* pixels, int count);
    std::uint64_t (*classify)(const DarkTest& test, const std::uint32_t* pixels, int count, std::uint8_t* dark);
};

// Every version this processor can run, slowest first; the rules use the last.
std::vector<ColourRuleKernel> runnableColourRuleKernels();

// The class rule's loops (the class number in the alpha byte below `below`).
std::uint64_t markClassRun(std::uint32_t* pixels, int count, std::int32_t below);
std::uint64_t countClassRun(const std::uint32_t* pixels, int count, std::int32_t below);
std::uint64_t classifyClassRun(const std::uint32_t* pixels, int count, std::int32_t below, std::uint8_t* dark);

// Any rule, the colour indices included: marks (green) and counts, only
// counts, or only classifies the pixels with isDark(test, pixel), each by the
// fastest loop of its rule.
std::uint64_t markDarkRuleRun(const DarkTest& test, std::uint32_t* pixels, int count);
std::uint64_t countDarkRuleRun(const DarkTest& test, const std::uint32_t* pixels, int count);
// dark[i] = 1 for a dark pixel, 0 for a light one, i < count; returns how
// many are dark. The same test as the scans, for a second question about
// the same rows (objects, lesions) without a second decode.
std::uint64_t classifyDarkRun(const DarkTest& test, const std::uint32_t* pixels, int count, std::uint8_t* dark);

} // namespace measure
