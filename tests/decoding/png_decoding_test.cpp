// The PNG decoder against pixels the test knows: fixtures written here through
// libpng's write API, expected pixels computed from their samples.

#include "decoding/memory_source.h"
#include "decoding/png_decoder.h"
#include "png_fixture.h"
#include "tests/decoding/address_limit.h"
#include "tests/decoding/collecting_sink.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace png_fixture {

// Names the variant in a failure message instead of dumping its bytes.
void PrintTo(const PngForm& form, std::ostream* out);

} // namespace png_fixture

namespace {

using decoding::DecodeLimits;
using decoding::MemorySource;
using decoding_test::CollectingSink;
using png_fixture::Fixture;
using png_fixture::makeFixture;
using png_fixture::PngForm;

struct Decoded {
    std::string reason;
    std::unique_ptr<CollectingSink> sink = std::make_unique<CollectingSink>();
};

Decoded decode(const std::string& file, const DecodeLimits& limits = {})
{
    Decoded d;
    MemorySource source(file);
    d.reason = decoding::decodePng(source, *d.sink, limits);
    return d;
}

// Checks an accepted decode against the fixture's pixels, reporting the first
// pixel that differs.
void expectPixels(const Decoded& d, const Fixture& fixture, const PngForm& form)
{
    ASSERT_EQ(d.reason, "");
    ASSERT_TRUE(d.sink->complete());
    ASSERT_EQ(d.sink->header().width, form.width);
    ASSERT_EQ(d.sink->header().height, form.height);
    for (int y = 0; y < form.height; ++y)
        for (int x = 0; x < form.width; ++x)
            ASSERT_EQ(d.sink->pixel(x, y), fixture.expected[std::size_t(y) * std::size_t(form.width) + std::size_t(x)])
                << "pixel (" << x << ", " << y << ")";
}

// A refusal is a sentence for the user about this file.
void expectRefusal(const std::string& reason)
{
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(reason.back(), '.') << reason;
    EXPECT_TRUE(reason.rfind("The ", 0) == 0) << reason;
    EXPECT_EQ(reason.find("unknown error"), std::string::npos) << reason;
}

std::string name(const PngForm& form)
{
    const char* type = "";
    switch (form.colourType) {
    case PNG_COLOR_TYPE_GRAY: type = "Grey"; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: type = "GreyAlpha"; break;
    case PNG_COLOR_TYPE_RGB: type = "Rgb"; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: type = "Rgba"; break;
    default: type = "Palette"; break;
    }
    return std::string(type) + std::to_string(form.bitDepth) + (form.interlaced ? "Adam7" : "") + "_" +
           std::to_string(form.width) + "x" + std::to_string(form.height) + (form.colourChunks ? "_colourChunks" : "");
}

// Every colour type and depth, interlaced and not, at a size where every
// Adam7 pass is partial, a single pixel and a size with empty passes; the
// colour chunks (gAMA 0.3, tRNS, iCCP, ...) present on the first.
std::vector<PngForm> allVariants()
{
    const std::vector<std::pair<int, std::vector<int>>> types{
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB, {8, 16}},           {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    };
    const std::array<std::pair<int, int>, 3> sizes{{{13, 11}, {1, 1}, {5, 2}}};
    std::vector<PngForm> forms;
    for (const auto& [type, depths] : types)
        for (int depth : depths)
            for (bool interlaced : {false, true})
                for (const auto& [w, h] : sizes) {
                    PngForm form;
                    form.width = w;
                    form.height = h;
                    form.colourType = type;
                    form.bitDepth = depth;
                    form.interlaced = interlaced;
                    // 8-bit palettes are not full, so an index beyond them can exist.
                    form.paletteSize = depth == 8 ? 200 : 1 << depth;
                    form.colourChunks = w == 13;
                    forms.push_back(form);
                }
    return forms;
}

class PngVariant : public testing::TestWithParam<PngForm> {};

TEST_P(PngVariant, decodesTheStoredSamples)
{
    const PngForm form = GetParam();
    const Fixture fixture = makeFixture(form);
    ASSERT_FALSE(fixture.file.empty());
    const Decoded d = decode(fixture.file);
    expectPixels(d, fixture, form);
    // An interlaced picture is held whole, in at most 3 bytes a pixel; a
    // non-interlaced one streams.
    if (form.interlaced) {
        EXPECT_GT(d.sink->header().wholePictureBytes, 0u);
        EXPECT_LE(d.sink->header().wholePictureBytes, std::uint64_t(form.width) * std::uint64_t(form.height) * 3u);
    } else {
        EXPECT_EQ(d.sink->header().wholePictureBytes, 0u);
    }
}

} // namespace

void png_fixture::PrintTo(const PngForm& form, std::ostream* out) { *out << name(form); }

namespace {

INSTANTIATE_TEST_SUITE_P(AllColourTypes, PngVariant, testing::ValuesIn(allVariants()),
                         [](const testing::TestParamInfo<PngForm>& info) { return name(info.param); });

// The 16-bit rule at the samples where truncation (v >> 8) or libpng's own
// 16-to-8 scaling would give another value.
TEST(PngDecoding, sixteenBitSamplesRoundHalfUp)
{
    PngForm form;
    form.colourType = PNG_COLOR_TYPE_GRAY;
    form.bitDepth = 16;
    form.width = int(png_fixture::edgeSamples16().size());
    form.height = 1;
    const Fixture fixture = makeFixture(form);
    const Decoded d = decode(fixture.file);
    ASSERT_EQ(d.reason, "");
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> known{
        {0, 0},       {1, 0},       {128, 0},     {129, 1},     {385, 1},     {386, 2},     {32767, 127},
        {32768, 128}, {65406, 254}, {65407, 255}, {65534, 255}, {65535, 255},
    };
    for (const auto& [v16, v8] : known) {
        bool seen = false;
        for (int x = 0; x < form.width; ++x)
            if (png_fixture::sampleAt(form, x, 0, 0) == v16) {
                EXPECT_EQ(d.sink->pixel(x, 0), 0xff000000u | (v8 << 16) | (v8 << 8) | v8) << v16;
                seen = true;
            }
        EXPECT_TRUE(seen) << v16;
    }
}

// Streaming in bands: a row wider than a band, a column taller than many, and
// a picture of several bands; each delivered exactly once (the sink checks).
TEST(PngDecoding, wideAndTallPicturesStreamInBands)
{
    const std::vector<PngForm> forms{
        {300000, 1, PNG_COLOR_TYPE_RGB, 8},
        {1, 1200000, PNG_COLOR_TYPE_GRAY, 8},
        {1, 3001, PNG_COLOR_TYPE_GRAY, 16, true},
        {1000, 1200, PNG_COLOR_TYPE_RGB, 16},
        {3001, 2, PNG_COLOR_TYPE_PALETTE, 2, true, 4},
    };
    for (const PngForm& form : forms) {
        SCOPED_TRACE(name(form));
        const Fixture fixture = makeFixture(form);
        ASSERT_FALSE(fixture.file.empty());
        const Decoded d = decode(fixture.file);
        expectPixels(d, fixture, form);
        // A band is at most a few megabytes.
        if (std::int64_t(form.width) * form.height * 4 > (std::int64_t(4) << 20))
            EXPECT_GT(d.sink->bands(), 1);
    }
}

// Where the file ends: cut anywhere before the end of the last IDAT chunk it
// is refused, cut anywhere after (inside or before IEND) every pixel is there
// and it decodes to the intact pixels.
TEST(PngDecoding, aCutFileIsRefusedUnlessEveryPixelIsThere)
{
    const std::vector<PngForm> forms{
        {40, 30, PNG_COLOR_TYPE_RGB, 8, false, 0, true, 100},
        {23, 17, PNG_COLOR_TYPE_GRAY, 16, true, 0, false, 64},
        {31, 9, PNG_COLOR_TYPE_PALETTE, 4, true, 16, true, 50},
    };
    for (const PngForm& form : forms) {
        SCOPED_TRACE(name(form));
        const Fixture fixture = makeFixture(form);
        const std::size_t iendAt = fixture.file.size() - 12;
        ASSERT_EQ(fixture.file.substr(iendAt + 4, 4), "IEND");
        for (std::size_t cut = 0; cut <= fixture.file.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Decoded d = decode(fixture.file.substr(0, cut));
            if (cut < iendAt)
                expectRefusal(d.reason);
            else
                expectPixels(d, fixture, form);
            if (HasFatalFailure())
                return;
        }
    }
}

// --- Editing a file chunk by chunk --------------------------------------------

std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string be32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::uint32_t readBe32(const std::string& s, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

struct Chunk {
    std::string type;
    std::string data;
    std::uint32_t crc = 0;
};

std::vector<Chunk> chunksOf(const std::string& file)
{
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = readBe32(file, at);
        chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length), readBe32(file, at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

Chunk chunk(const std::string& type, const std::string& data)
{
    return {type, data, crc32(type + data)};
}

std::string fileOf(const std::vector<Chunk>& chunks)
{
    std::string file("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& c : chunks)
        file += be32(std::uint32_t(c.data.size())) + c.type + c.data + be32(c.crc);
    return file;
}

std::size_t lastIndexOf(const std::vector<Chunk>& chunks, const std::string& type)
{
    for (std::size_t i = chunks.size(); i-- > 0;)
        if (chunks[i].type == type)
            return i;
    return chunks.size();
}

std::size_t firstIndexOf(const std::vector<Chunk>& chunks, const std::string& type)
{
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return i;
    return chunks.size();
}

// Sets IHDR's width or height (offset 0 or 4 in its data) and its CRC.
void setHeaderField(std::vector<Chunk>& chunks, std::size_t offset, std::uint32_t value)
{
    Chunk& ihdr = chunks[firstIndexOf(chunks, "IHDR")];
    ihdr = chunk("IHDR", ihdr.data.replace(offset, 4, be32(value)));
}

struct DamageCase {
    const char* what;
    std::function<void(std::vector<Chunk>&)> edit;
    bool accepted;
    const char* reasonPart; // refused: a part of the reason
};

// A palette picture with colour chunks and many IDAT chunks, edited.
TEST(PngDecoding, damageIsRefusedAndUntidinessAccepted)
{
    const PngForm form{37, 21, PNG_COLOR_TYPE_PALETTE, 8, false, 200, true, 40};
    const Fixture fixture = makeFixture(form);
    const std::vector<DamageCase> cases{
        {"intact", [](auto&) {}, true, ""},
        {"IHDR CRC flipped", [](auto& c) { c[0].crc ^= 1; }, false, "CRC"},
        {"PLTE CRC flipped", [](auto& c) { c[firstIndexOf(c, "PLTE")].crc ^= 0x100; }, false, "CRC"},
        {"first IDAT CRC flipped", [](auto& c) { c[firstIndexOf(c, "IDAT")].crc ^= 0x8000; }, false, "CRC"},
        {"last IDAT CRC flipped", [](auto& c) { c[lastIndexOf(c, "IDAT")].crc ^= 1; }, false, "CRC"},
        {"compressed byte changed, CRC fixed",
         [](auto& c) {
             Chunk& idat = c[firstIndexOf(c, "IDAT") + 1];
             idat.data[idat.data.size() / 2] ^= 0x5a;
             idat = chunk("IDAT", idat.data);
         },
         false, "damaged"},
        {"zlib header corrupt, CRC fixed",
         [](auto& c) {
             Chunk& idat = c[firstIndexOf(c, "IDAT")];
             idat.data[0] = 0x7f;
             idat = chunk("IDAT", idat.data);
         },
         false, "damaged"},
        {"stream checksum corrupt, CRC fixed",
         [](auto& c) {
             Chunk& idat = c[lastIndexOf(c, "IDAT")];
             idat.data.back() ^= 1;
             idat = chunk("IDAT", idat.data);
         },
         false, "damaged"},
        {"stream checksum missing, CRC fixed",
         [](auto& c) {
             Chunk& idat = c[lastIndexOf(c, "IDAT")];
             idat = chunk("IDAT", idat.data.substr(0, idat.data.size() - 4));
         },
         false, "damaged"},
        {"bytes after the stream in its last IDAT",
         [](auto& c) {
             Chunk& idat = c[lastIndexOf(c, "IDAT")];
             idat = chunk("IDAT", idat.data + "junk");
         },
         false, "damaged"},
        // A few bytes may be the stream's end cut off into chunks of their
        // own (see rechunkedIdatDecodes); more cannot be.
        {"an IDAT with data after the stream",
         [](auto& c) {
             c.insert(c.begin() + std::ptrdiff_t(lastIndexOf(c, "IDAT")) + 1, chunk("IDAT", std::string(65, 'j')));
         },
         false, "after the end"},
        {"IDATs of a few bytes each adding up to too much after the stream",
         [](auto& c) {
             for (int i = 0; i < 20; ++i)
                 c.insert(c.begin() + std::ptrdiff_t(lastIndexOf(c, "IDAT")) + 1, chunk("IDAT", "junk"));
         },
         false, "after the end"},
        {"an IDAT with data after another chunk",
         [](auto& c) {
             const auto after = c.begin() + std::ptrdiff_t(lastIndexOf(c, "IDAT")) + 1;
             c.insert(c.insert(after, chunk("tEXt", "Comment\0x")) + 1, chunk("IDAT", "ju"));
         },
         false, "after the end"},
        {"an empty IDAT after the stream",
         [](auto& c) { c.insert(c.begin() + std::ptrdiff_t(lastIndexOf(c, "IDAT")) + 1, chunk("IDAT", "")); }, true,
         ""},
        {"no IDAT at all",
         [](auto& c) {
             std::erase_if(c, [](const Chunk& k) { return k.type == "IDAT"; });
         },
         false, "damaged"},
        {"a middle IDAT left out",
         [](auto& c) { c.erase(c.begin() + std::ptrdiff_t(firstIndexOf(c, "IDAT")) + 2); }, false, "damaged"},
        {"height one row more", [&](auto& c) { setHeaderField(c, 4, std::uint32_t(form.height + 1)); }, false,
         "damaged"},
        {"height one row less", [&](auto& c) { setHeaderField(c, 4, std::uint32_t(form.height - 1)); }, false,
         "damaged"},
        // The rows shift: an index beyond the palette may come first.
        {"width one pixel more", [&](auto& c) { setHeaderField(c, 0, std::uint32_t(form.width + 1)); }, false,
         "PNG"},
        {"no palette", [](auto& c) { c.erase(c.begin() + std::ptrdiff_t(firstIndexOf(c, "PLTE"))); }, false,
         "damaged"},
        {"unknown critical chunk",
         [](auto& c) { c.insert(c.begin() + std::ptrdiff_t(firstIndexOf(c, "IDAT")), chunk("ZZZZ", "x")); }, false,
         "damaged"},
        {"unknown ancillary chunk",
         [](auto& c) { c.insert(c.begin() + std::ptrdiff_t(firstIndexOf(c, "IDAT")), chunk("zzZz", "x")); }, true,
         ""},
        {"gAMA CRC flipped", [](auto& c) { c[firstIndexOf(c, "gAMA")].crc ^= 1; }, true, ""},
        {"tRNS CRC flipped", [](auto& c) { c[firstIndexOf(c, "tRNS")].crc ^= 1; }, true, ""},
        {"iCCP truncated, CRC fixed",
         [](auto& c) {
             Chunk& iccp = c[firstIndexOf(c, "iCCP")];
             iccp = chunk("iCCP", iccp.data.substr(0, 5));
         },
         true, ""},
        {"IEND missing", [](auto& c) { c.pop_back(); }, true, ""},
        {"IEND CRC flipped", [](auto& c) { c.back().crc ^= 1; }, true, ""},
        {"text chunk after the data", [](auto& c) { c.insert(c.end() - 1, chunk("tEXt", "Comment\0x")); }, true, ""},
    };
    for (const DamageCase& damage : cases) {
        SCOPED_TRACE(damage.what);
        std::vector<Chunk> chunks = chunksOf(fixture.file);
        ASSERT_GT(std::count_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; }), 3);
        damage.edit(chunks);
        const Decoded d = decode(fileOf(chunks));
        if (damage.accepted) {
            expectPixels(d, fixture, form);
        } else {
            expectRefusal(d.reason);
            EXPECT_NE(d.reason.find(damage.reasonPart), std::string::npos) << d.reason;
        }
    }
    // Bytes after IEND are not the picture's business either.
    expectPixels(decode(fixture.file + "stray bytes"), fixture, form);
}

// The compressed stream is one, however an encoder cuts it into IDAT
// chunks: here into chunks of one byte each (so the rows end in one chunk
// and the end of the stream and its checksum follow in many), and into two
// with the cut inside the 4-byte checksum, for every colour type and depth.
TEST(PngDecoding, rechunkedIdatDecodes)
{
    std::vector<PngForm> forms;
    for (const auto& [type, depths] : std::vector<std::pair<int, std::vector<int>>>{
             {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
             {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
             {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
             {PNG_COLOR_TYPE_RGB, {8, 16}},
             {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}}) {
        for (const int depth : depths) {
            const int palette = type == PNG_COLOR_TYPE_PALETTE ? 1 << depth : 0;
            forms.push_back({13, 11, type, depth, false, palette});
            forms.push_back({13, 11, type, depth, true, palette});
        }
    }
    const auto rechunked = [](const std::string& file, const std::function<std::vector<std::string>(const std::string&)>& cut) {
        std::vector<Chunk> chunks = chunksOf(file);
        std::string data;
        for (const Chunk& c : chunks)
            if (c.type == "IDAT")
                data += c.data;
        const std::size_t at = firstIndexOf(chunks, "IDAT");
        std::erase_if(chunks, [](const Chunk& c) { return c.type == "IDAT"; });
        std::vector<Chunk> pieces;
        for (const std::string& piece : cut(data))
            pieces.push_back(chunk("IDAT", piece));
        chunks.insert(chunks.begin() + std::ptrdiff_t(at), pieces.begin(), pieces.end());
        return fileOf(chunks);
    };
    const auto oneByteEach = [](const std::string& data) {
        std::vector<std::string> pieces;
        for (const char byte : data)
            pieces.emplace_back(1, byte);
        return pieces;
    };
    const auto checksumCut = [](const std::string& data) {
        return std::vector<std::string>{data.substr(0, data.size() - 2), data.substr(data.size() - 2)};
    };
    for (const PngForm& form : forms) {
        SCOPED_TRACE(name(form));
        const Fixture fixture = makeFixture(form);
        ASSERT_FALSE(fixture.file.empty());
        expectPixels(decode(rechunked(fixture.file, oneByteEach)), fixture, form);
        expectPixels(decode(rechunked(fixture.file, checksumCut)), fixture, form);
    }
}

TEST(PngDecoding, aPaletteIndexBeyondThePaletteIsRefused)
{
    const std::vector<PngForm> forms{
        {9, 7, PNG_COLOR_TYPE_PALETTE, 8, false, 10, false, 8192, 12},
        {9, 7, PNG_COLOR_TYPE_PALETTE, 8, true, 10, false, 8192, 255},
        {9, 7, PNG_COLOR_TYPE_PALETTE, 1, true, 1, false, 8192, 1},
        {9, 7, PNG_COLOR_TYPE_PALETTE, 4, false, 15, false, 8192, 15},
    };
    for (const PngForm& form : forms) {
        SCOPED_TRACE(name(form));
        const Fixture fixture = makeFixture(form);
        ASSERT_FALSE(fixture.file.empty());
        const Decoded d = decode(fixture.file);
        EXPECT_EQ(d.reason, "The PNG picture uses a colour its palette does not have.");
    }
    // The last entry itself is fine.
    PngForm full{9, 7, PNG_COLOR_TYPE_PALETTE, 4, false, 15, false, 8192, 14};
    const Fixture fixture = makeFixture(full);
    expectPixels(decode(fixture.file), fixture, full);
}

// A header that claims too much is refused before the sink is asked for
// anything: nothing of the claimed size is allocated.
TEST(PngDecoding, aHeaderClaimingTooManyPixelsIsRefusedBeforeTheSinkStarts)
{
    const auto headerOnly = [](std::uint32_t width, std::uint32_t height) {
        std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
        return fileOf({chunk("IHDR", ihdr), chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)), chunk("IEND", "")});
    };
    for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {100000, 100000}, {0x7fffffff, 0x7fffffff}, {0x7fffffff, 1}, {1, 0x7fffffff}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Decoded d = decode(headerOnly(width, height));
        expectRefusal(d.reason);
        EXPECT_NE(d.reason.find("more than the 1073 million pixels"), std::string::npos) << d.reason;
        EXPECT_FALSE(d.sink->started());
    }

    const PngForm form{20, 20, PNG_COLOR_TYPE_RGB, 8};
    const Fixture fixture = makeFixture(form);
    const Decoded over = decode(fixture.file, DecodeLimits{399});
    EXPECT_EQ(over.reason, "The picture claims 20 × 20 pixels, more than the 399 pixels this program loads.");
    EXPECT_FALSE(over.sink->started());
    expectPixels(decode(fixture.file, DecodeLimits{400}), fixture, form);
}

TEST(PngDecoding, theSinksRefusalStopsTheDecode)
{
    const Fixture fixture = makeFixture(PngForm{});
    Decoded d;
    d.sink->refuseWith("Too large to show.");
    MemorySource source(fixture.file);
    EXPECT_EQ(decoding::decodePng(source, *d.sink, {}), "Too large to show.");
    EXPECT_EQ(d.sink->bands(), 0);
}

// Counts what it hands out and may fail after a given number of bytes.
class TestSource final : public decoding::ByteSource {
public:
    TestSource(const std::string& bytes, std::int64_t failAt) : m_inner(bytes), m_failAt(failAt) {}
    std::int64_t read(void* into, std::int64_t n) override
    {
        if (m_failAt >= 0 && m_handedOut + n > m_failAt)
            return -1;
        const std::int64_t got = m_inner.read(into, n);
        m_handedOut += got;
        return got;
    }
    std::int64_t size() const override { return m_inner.size(); }
    std::string errorText() const override { return "the disk is unplugged"; }
    std::int64_t handedOut() const { return m_handedOut; }

private:
    MemorySource m_inner;
    std::int64_t m_failAt;
    std::int64_t m_handedOut = 0;
};

TEST(PngDecoding, readsTheWholeFileOnceAndReportsReadErrors)
{
    const PngForm form{300, 200, PNG_COLOR_TYPE_RGB, 16};
    const Fixture fixture = makeFixture(form);
    const std::string file = fixture.file + std::string(100000, 'x');

    TestSource whole(file, -1);
    CollectingSink sink;
    EXPECT_EQ(decoding::decodePng(whole, sink, {}), "");
    EXPECT_EQ(whole.handedOut(), std::int64_t(file.size()));

    TestSource failing(file, 1000);
    CollectingSink other;
    EXPECT_EQ(decoding::decodePng(failing, other, {}), "The PNG file could not be read: the disk is unplugged");
}

} // namespace

namespace {

// A 1-bit grey PNG of 2^31 − 1 × 1 pixels: a file of a few hundred
// kilobytes whose one row of 32-bit pixels takes 8 GiB.
std::string widestPng()
{
    const std::uint32_t width = 0x7fffffff;
    const std::string ihdr = be32(width) + be32(1) + std::string("\x01\x00\x00\x00\x00", 5);
    const std::uint64_t filtered = 1 + (std::uint64_t(width) + 7) / 8;
    return fileOf({chunk("IHDR", ihdr), chunk("IDAT", decoding_test::zlibOfZeros(filtered)), chunk("IEND", "")});
}

TEST(PngMemory, aRowLargerThanMemoryIsRefusedNotACrash)
{
    const std::string file = widestPng();
    // The one-row band is counted as memory the picture needs, so a sink
    // sharing a budget can refuse it before anything is allocated.
    {
        decoding_test::HeapBandSink sink;
        sink.refuseWith("Over the budget.");
        MemorySource source(file);
        EXPECT_EQ(decoding::decodePng(source, sink, decoding::kStreamingLimits), "Over the budget.");
        EXPECT_GE(sink.header().wholePictureBytes, 4 * std::uint64_t(0x7fffffff));
    }

    if (!decoding_test::kAddressSpaceLimitable)
        GTEST_SKIP() << "a sanitizer's address space cannot be limited";
    // Without a budget the band is asked for and cannot be had: a refusal,
    // in a child limited to 2 GiB so that a crash or a runaway allocation
    // fails the test rather than the machine.
    EXPECT_EXIT(
        {
            decoding_test::limitAddressSpace(std::uint64_t(2) << 30);
            MemorySource source(file);
            decoding_test::HeapBandSink sink;
            const std::string reason = decoding::decodePng(source, sink, decoding::kStreamingLimits);
            std::fprintf(stderr, "%s\n", reason.c_str());
            std::_Exit(reason == "There is not enough memory for the picture's rows." ? 0 : 1);
        },
        testing::ExitedWithCode(0), "not enough memory for the picture's rows");
}

// An interlaced picture needs all of it held before its first row is done;
// a file cut far short of its rows says so before any of it is asked for.
TEST(PngMemory, aCutInterlacedFileIsRefusedAsTruncatedNotForMemory)
{
    const PngForm form{64, 64, PNG_COLOR_TYPE_RGB, 8, true};
    std::vector<Chunk> chunks = chunksOf(makeFixture(form).file);
    setHeaderField(chunks, 0, 30000);
    setHeaderField(chunks, 4, 30000);
    const std::string cut = fileOf(chunks).substr(0, 1024);
    for (const bool interlaced : {true, false}) {
        std::vector<Chunk> c = chunksOf(cut);
        if (!interlaced) {
            Chunk& ihdr = c[firstIndexOf(c, "IHDR")];
            ihdr = chunk("IHDR", ihdr.data.replace(12, 1, std::string(1, '\0')));
        }
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        const Decoded d = decode(fileOf(c), decoding::kStreamingLimits);
        EXPECT_EQ(d.reason, "The PNG file is far too short for the 30000 × 30000 pixels its header claims: it is "
                            "truncated.");
        EXPECT_FALSE(d.sink->started());
    }
    // The intact file of that size is not refused by the same check.
    const PngForm real{300, 200, PNG_COLOR_TYPE_RGB, 8, true};
    const Fixture fixture = makeFixture(real);
    expectPixels(decode(fixture.file, decoding::kStreamingLimits), fixture, real);
}

} // namespace
