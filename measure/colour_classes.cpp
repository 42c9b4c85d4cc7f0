/*
 * Teaches colour classes from sample pixels, turns a taught model into a per-cell lookup table,
 * writes class numbers into pixel rows, and saves and reads the model as text with a SHA-256 line.
 * ClassTrainer collects each class's 32768-cell histogram, sample count and component sums, and
 * finish() checks them and orders the classes symptom, leaf, background. classCellTable smooths
 * every histogram into 128-bit scores and gives each cell to the highest score, or to the nearest
 * mean colour. writeClassNumbers applies that table to pixels. readClassModel checks the hash
 * before parsing and reuses ClassTrainer's name and kind rules.
 */
#include "colour_classes.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set on every x86 build, but the AVX2 loop is still chosen at run time by writeClassNumbers, so
// this flag alone does not demand AVX2 hardware.
#define SKOTULA_CLASS_AVX2 1
#endif

namespace measure {

namespace {

// Indexed by the ClassKind value, so the order must match the enum (Symptom 0, Leaf 1, Background
// 2); kindFromName relies on the same order.
constexpr std::string_view kKindNames[] = {"symptom", "leaf", "background"};
// Must agree with kFormatWord and kFormatVersion, which are what the reader splits this line into.
constexpr std::string_view kFirstLine = "skotula-classes 1";
constexpr std::string_view kFormatWord = "skotula-classes";
// The reader accepts versions 1 up to this one and refuses a larger one as coming from a newer
// program.
constexpr int kFormatVersion = 1;

// The smoothing kernel along one axis: C(16, d + 8) for d = -8 .. 8.
constexpr std::uint64_t kKernel[2 * kSmoothingReach + 1] = {1,     16,   120, 560, 1820, 4368, 8008, 11440, 12870,
                                                           11440, 8008, 4368, 1820, 560, 120,  16,   1};

// Smoothed counts reach n * 2^48: 128 bits hold them for any sample count.
using Score = unsigned __int128;

// The kernel along the axis whose cells lie `step` apart, cells beyond the
// edge counting 0.
void smoothAlong(std::vector<Score>& cells, int step)
{
    // A separate output buffer: summing in place would mix already smoothed neighbours into the
    // cells after them.
    std::vector<Score> out(cells.size(), 0);
    for (int cell = 0; cell < kClassCells; ++cell) {
        // cell / step % 32 is the cell's coordinate along this axis; for example step 32 and cell
        // 1056 (R 1, G 1, B 0) give 33 % 32 = 1, the G coordinate.
        const int position = (cell / step) % kClassLevels;
        Score sum = 0;
        for (int d = -kSmoothingReach; d <= kSmoothingReach; ++d) {
            // Neighbours past 0 or 31 on this axis are skipped, which counts cells beyond the edge
            // as 0 and also keeps cell + d * step inside the vector.
            if (position + d >= 0 && position + d < kClassLevels)
                sum += kKernel[d + kSmoothingReach] * cells[std::size_t(cell + d * step)];
        }
        out[std::size_t(cell)] = sum;
    }
    cells.swap(out);
}

// The 3-D kernel is applied one axis at a time (R at step 1024, G at 32, B at 1). That gives the
// triple sum with weights w(i) w(j) w(k), using 17 terms per cell and axis instead of 17^3.
std::vector<Score> smoothed(const std::vector<std::uint64_t>& cells)
{
    // Widened to 128 bits before smoothing, because each pass multiplies the total by the kernel's
    // sum 2^16, and three passes by 2^48.
    std::vector<Score> result(cells.begin(), cells.end());
    smoothAlong(result, kClassLevels * kClassLevels);
    smoothAlong(result, kClassLevels);
    smoothAlong(result, 1);
    return result;
}

// --- SHA-256 (FIPS 180-4) ---------------------------------------------
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n always lies in 1 .. 31 at the call sites, so neither shift is by 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One SHA-256 compression of a 64-byte block into the running state: sixteen words are read from
// the block, expanded to 64, and mixed through 64 rounds.
void compress(std::uint32_t (&state)[8], const unsigned char* block)
{
    std::uint32_t w[64];
    // Big-endian: the block's first byte becomes the word's top byte.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16
               | std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The round result is added to the incoming state rather than replacing it, so each block's
    // output carries into the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// --- reading --------------------------------------------------------------
// The text's next line without its "\n"; false at the end or for a last
// line without one.
bool nextLine(std::string_view& text, std::string_view& line)
{
    // The caller's text is advanced past the newline, so repeated calls walk the text line by
    // line.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// Splits on single spaces only and keeps empty words: "a  b" gives "a", "", "b", and an empty line
// gives one empty word. A line with extra spaces therefore fails the reader's field-count checks.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t at = 0;
    // The <= takes a final empty word after a trailing space; at then reaches size + 1 and the
    // loop ends.
    while (at <= line.size()) {
        const std::size_t space = std::min(line.find(' ', at), line.size());
        result.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return result;
}

// A whole number 0 .. most written in plain decimal digits.
bool readNumber(std::string_view text, std::uint64_t most, std::uint64_t& value)
{
    // Refusing leading zeros gives each value one spelling, and "0" alone still passes. Twenty
    // digits can still overflow, and from_chars then reports out of range, which is refused. A
    // sign or trailing character fails because the parse must end at the text's end.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0'))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= most;
}

// "A,B,C", each 0 .. most.
bool readTriple(std::string_view text, std::uint64_t most, std::array<std::uint64_t, 3>& values)
{
    for (int k = 0; k < 3; ++k) {
        // The first two numbers end at a comma and the third takes the rest. So "1,2" fails for
        // lack of a second comma, and "1,2,3,4" fails because "3,4" is not a number.
        const std::size_t comma = k < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !readNumber(text.substr(0, comma), most, values[std::size_t(k)]))
            return false;
        // min keeps remove_prefix within the text when the third number ends the text.
        text.remove_prefix(std::min(text.size(), comma + 1));
    }
    return true;
}

std::string tripleText(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    return std::to_string(a) + ',' + std::to_string(b) + ',' + std::to_string(c);
}

} // namespace

// Defined for the three enumerators only, which index the name table directly.
std::string_view kindName(ClassKind kind) { return kKindNames[static_cast<int>(kind)]; }

std::optional<ClassKind> kindFromName(std::string_view name)
{
    for (int k = 0; k < 3; ++k) {
        if (name == kKindNames[k])
            return static_cast<ClassKind>(k);
    }
    return std::nullopt;
}

std::array<int, 3> ColourClass::meanColour() const
{
    std::array<int, 3> mean{0, 0, 0};
    // A class without samples gets black instead of a division by zero.
    if (samples == 0)
        return mean;
    for (std::size_t k = 0; k < 3; ++k)
        mean[k] = static_cast<int>((2 * sums[k] + samples) / (2 * samples));
    return mean;
}

int ClassModel::symptomClasses() const
{
    return static_cast<int>(std::count_if(classes.begin(), classes.end(),
                                          [](const ColourClass& c) { return c.kind == ClassKind::Symptom; }));
}

// Every class that is not background, symptom included; in a model's order these form its leading
// classes.
int ClassModel::leafClasses() const
{
    return static_cast<int>(std::count_if(classes.begin(), classes.end(),
                                          [](const ColourClass& c) { return c.kind != ClassKind::Background; }));
}

void writeClassNumbersPlain(const std::uint8_t* cells, std::uint32_t* pixels, int count, std::uint64_t* counts,
                            int classes)
{
    // Four counters in turn: a run of one class does not wait on one.
    std::uint32_t counted[4][kMostClasses] = {};
    for (int x = 0; x < count; ++x) {
        const std::uint32_t pixel = pixels[x];
        const std::uint32_t number = cells[classCellOf(pixel)];
        // The colour bytes are kept and the class replaces the alpha byte; for example 0xFF336699
        // in class 2 becomes 0x02336699.
        pixels[x] = (pixel & 0xFFFFFFu) | number << 24;
        // Table entries must be below kMostClasses, as they index these counters.
        ++counted[x & 3][number];
    }
    // Only the first `classes` counters go into counts, and the four lanes are merged once per
    // class rather than once per pixel.
    for (int k = 0; k < classes; ++k)
        counts[k] += std::uint64_t(counted[0][k]) + counted[1][k] + counted[2][k] + counted[3][k];
}

#ifdef SKOTULA_CLASS_AVX2
namespace {

// Eight pixels a step: their cells computed in lanes, the class numbers
// gathered as 32-bit reads of the byte table (hence its padding), each
// class counted by a compare per step.
__attribute__((target("avx2"))) void writeClassNumbersAvx2(const std::uint8_t* cells, std::uint32_t* pixels,
                                                           int count, std::uint64_t* counts, int classes)
{
    const __m256i low24 = _mm256_set1_epi32(0xFFFFFF);
    // The masks classCellOf uses, in each 32-bit lane: R's top five bits land at bits 10..14, G's
    // at 5..9 and B's at 0..4.
    const __m256i redMask = _mm256_set1_epi32(0x7C00), greenMask = _mm256_set1_epi32(0x3E0);
    const __m256i blueMask = _mm256_set1_epi32(0x1F), byteMask = _mm256_set1_epi32(0xFF);
    // One lane-wise counter and one comparison constant per possible class.
    __m256i sums[kMostClasses];
    __m256i numbers[kMostClasses];
    for (int k = 0; k < kMostClasses; ++k) {
        sums[k] = _mm256_setzero_si256();
        numbers[k] = _mm256_set1_epi32(k);
    }
    int x = 0;
    // Lane sums stay below 2^31 / 8 steps: flushed every 2^26 pixels.
    while (x + 8 <= count) {
        // end stops 7 short of count so each step reads eight whole pixels, and it caps a pass at
        // 2^26 pixels, so a lane gains at most 2^23 before its flush.
        const int end = std::min(count - 7, x + (1 << 26));
        for (; x < end; x += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x));
            const __m256i cell = _mm256_or_si256(
                _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v, 9), redMask),
                                _mm256_and_si256(_mm256_srli_epi32(v, 6), greenMask)),
                _mm256_and_si256(_mm256_srli_epi32(v, 3), blueMask));
            // The gather reads four bytes at table + cell (scale 1), and only the low byte is
            // kept. The three extra bytes can reach past the last cell into the padding.
            const __m256i number =
                _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(cells), cell, 1), byteMask);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + x),
                                _mm256_or_si256(_mm256_and_si256(v, low24), _mm256_slli_epi32(number, 24)));
            for (int k = 0; k < classes; ++k)
                sums[k] = _mm256_sub_epi32(sums[k], _mm256_cmpeq_epi32(number, numbers[k]));
        }
        // Each pass's lane counters are emptied into the 64-bit totals and reset before the next
        // pass.
        for (int k = 0; k < classes; ++k) {
            alignas(32) std::uint32_t lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums[k]);
            for (const std::uint32_t lane : lanes)
                counts[k] += lane;
            sums[k] = _mm256_setzero_si256();
        }
    }
    // The remaining count - x pixels, fewer than 8, go through the plain loop, which also adds
    // their counts.
    writeClassNumbersPlain(cells, pixels + x, count - x, counts, classes);
}

} // namespace
#endif

void writeClassNumbers(const std::uint8_t* cells, std::uint32_t* pixels, int count, std::uint64_t* counts,
                       int classes)
{
#ifdef SKOTULA_CLASS_AVX2
    // The processor is asked once, on the first call; the language makes this static
    // initialisation thread-safe.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        writeClassNumbersAvx2(cells, pixels, count, counts, classes);
        return;
    }
#endif
    writeClassNumbersPlain(cells, pixels, count, counts, classes);
}

std::vector<std::uint8_t> classCellTable(const ClassModel& model)
{
    // The padding bytes stay 0, a valid class number, for the gather's over-reads.
    std::vector<std::uint8_t> table(kClassCells + kClassTablePadding, 0);
    std::vector<std::vector<Score>> scores;
    scores.reserve(model.classes.size());
    for (const ColourClass& c : model.classes)
        scores.push_back(smoothed(c.cells));
    for (int cell = 0; cell < kClassCells; ++cell) {
        std::size_t best = 0;
        for (std::size_t c = 1; c < scores.size(); ++c) {
            // Strictly greater, so a tie keeps the earlier class.
            if (scores[c][std::size_t(cell)] > scores[best][std::size_t(cell)])
                best = c;
        }
        // scores.empty() covers a model without classes: the index is never read, the nearest-mean
        // loop finds nothing, and the cell gets class 0.
        if (scores.empty() || scores[best][std::size_t(cell)] == 0) {
            // The centre of the cell, doubled: 16 R' + 7 against twice the mean.
            const int centre[3] = {16 * (cell >> 10) + 7, 16 * ((cell >> 5) & 31) + 7, 16 * (cell & 31) + 7};
            // Comparing in doubled units keeps the half-level centre whole. Cell 0's centre is
            // (7,7,7), meaning 3.5 per component, and a mean of (2,2,2) lies 3 * (7 - 4)^2 = 27
            // from it.
            std::int64_t nearest = -1;
            for (std::size_t c = 0; c < model.classes.size(); ++c) {
                const std::array<int, 3> mean = model.classes[c].meanColour();
                std::int64_t distance = 0;
                for (int k = 0; k < 3; ++k) {
                    const std::int64_t d = centre[k] - 2 * mean[std::size_t(k)];
                    distance += d * d;
                }
                // nearest < 0 means no class has been seen yet; the strict < again gives a tie to
                // the earlier class.
                if (nearest < 0 || distance < nearest) {
                    nearest = distance;
                    best = c;
                }
            }
        }
        table[std::size_t(cell)] = static_cast<std::uint8_t>(best);
    }
    return table;
}

bool isClassName(std::string_view name)
{
    // The ASCII ranges are tested directly, so the answer does not depend on the locale.
    if (name.empty() || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Linear search; the pointer returned stays valid only until addClass appends and may reallocate
// m_classes.
ColourClass* ClassTrainer::find(std::string_view name)
{
    for (ColourClass& c : m_classes) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

std::string ClassTrainer::addClass(ClassKind kind, std::string_view name)
{
    if (!isClassName(name))
        return "a class name is 1 to 32 letters, digits, '_' or '-', not '" + std::string(name) + "'";
    // Naming an existing class again with the same kind succeeds and changes nothing.
    if (ColourClass* known = find(name)) {
        if (known->kind != kind)
            return "the class '" + std::string(name) + "' is " + std::string(kindName(known->kind)) + ", not "
                   + std::string(kindName(kind));
        return {};
    }
    ColourClass added;
    added.name = std::string(name);
    added.kind = kind;
    // Every class gets its full histogram at once, so addPixels may index any cell.
    added.cells.assign(kClassCells, 0);
    m_classes.push_back(std::move(added));
    return {};
}

void ClassTrainer::addPixels(std::string_view name, const std::uint32_t* pixels, std::size_t count)
{
    ColourClass* c = find(name);
    // An unknown name is ignored; the class must have been added first.
    if (c == nullptr)
        return;
    std::uint64_t* cells = c->cells.data();
    // Sums are kept in locals and added to the class once per call.
    std::uint64_t red = 0, green = 0, blue = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t argb = pixels[i];
        ++cells[classCellOf(argb)];
        red += (argb >> 16) & 0xFFu;
        green += (argb >> 8) & 0xFFu;
        blue += argb & 0xFFu;
    }
    c->samples += count;
    c->sums[0] += red;
    c->sums[1] += green;
    c->sums[2] += blue;
}

void ClassTrainer::addColour(std::string_view name, int red, int green, int blue)
{
    // Each component must lie in 0 .. 255, since it is shifted into its byte unmasked; alpha is
    // set opaque.
    const std::uint32_t argb = 0xFF000000u | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
    addPixels(name, &argb, 1);
}

void ClassTrainer::addCounts(std::string_view name, const ColourClass& counted)
{
    ColourClass* c = find(name);
    // Ignored when the name is unknown or the histograms differ in size.
    if (c == nullptr || counted.cells.size() != c->cells.size())
        return;
    for (std::size_t k = 0; k < c->cells.size(); ++k)
        c->cells[k] += counted.cells[k];
    c->samples += counted.samples;
    for (std::size_t k = 0; k < 3; ++k)
        c->sums[k] += counted.sums[k];
}

std::variant<ClassModel, std::string> ClassTrainer::finish() const
{
    if (m_classes.size() < std::size_t(kFewestClasses))
        return std::string("a model needs 2 to 6 classes; ") + (m_classes.empty() ? "none was" : "only one was")
               + " given";
    if (m_classes.size() > std::size_t(kMostClasses))
        return "a model holds at most 6 classes; " + std::to_string(m_classes.size()) + " were given";
    for (const ColourClass& c : m_classes) {
        if (c.samples == 0)
            return "the class '" + c.name + "' has no samples";
        if (c.samples > kMostSamples)
            return "the class '" + c.name + "' has more than 2^38 samples";
    }
    for (std::size_t a = 0; a < m_classes.size(); ++a) {
        for (std::size_t b = a + 1; b < m_classes.size(); ++b) {
            // Identical histograms give identical scores in every cell, and ties go to the earlier
            // class, so the later class could win no cell by score.
            if (m_classes[a].cells == m_classes[b].cells)
                return "the classes '" + m_classes[a].name + "' and '" + m_classes[b].name
                       + "' have the same samples, so no colour tells them apart";
        }
    }
    ClassModel model;
    // Regroups by kind (symptom, then leaf, then background), each kind keeping its taught order;
    // the class numbers in the table follow this order.
    for (const ClassKind kind : {ClassKind::Symptom, ClassKind::Leaf, ClassKind::Background}) {
        for (const ColourClass& c : m_classes) {
            if (c.kind != kind)
                continue;
            model.classes.push_back(c);
            // The shown colour is set to the mean here; a model read from a file keeps the colour
            // written in it.
            model.classes.back().colour = c.meanColour();
        }
    }
    if (model.leafClasses() == 0)
        return std::string("every class is background: a model needs a leaf or symptom class");
    return model;
}

std::string sha256Hex(std::string_view bytes)
{
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // whole rounds the size down to full 64-byte blocks; the rest, up to 63 bytes, is padded in
    // tail.
    const std::size_t whole = bytes.size() / 64 * 64;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at < whole; at += 64)
        compress(state, data + at);
    unsigned char tail[128] = {};
    const std::size_t rest = bytes.size() - whole;
    std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    // Padding is 0x80, zeros, then the 64-bit bit length ending the last block. It fits in one
    // block when rest + 9 <= 64: 55 bytes left gives 64, and 56 gives 128.
    const std::size_t tailSize = rest + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
    // The length is stored big-endian, its lowest byte last.
    for (int k = 0; k < 8; ++k)
        tail[tailSize - 1 - std::size_t(k)] = static_cast<unsigned char>(bits >> (8 * k));
    compress(state, tail);
    if (tailSize == 128)
        compress(state, tail + 64);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each state word becomes eight hex digits, most significant first.
    for (const std::uint32_t word : state) {
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += kHex[(word >> shift) & 0xFu];
    }
    return hex;
}

std::string classModelText(const ClassModel& model)
{
    std::string text(kFirstLine);
    text += '\n';
    text += kClassMethod;
    text += '\n';
    for (const ColourClass& c : model.classes) {
        // filled counts the non-empty cells; the class line states it so the reader knows how many
        // cell lines follow.
        std::size_t filled = 0;
        for (const std::uint64_t count : c.cells)
            filled += count != 0;
        text += "class " + std::string(kindName(c.kind)) + ' ' + c.name + ' '
                + tripleText(std::uint64_t(c.colour[0]), std::uint64_t(c.colour[1]), std::uint64_t(c.colour[2]))
                + ' ' + std::to_string(c.samples) + ' ' + tripleText(c.sums[0], c.sums[1], c.sums[2]) + ' '
                + std::to_string(filled) + '\n';
        for (int cell = 0; cell < kClassCells; ++cell) {
            // Only non-zero cells are written, in ascending order, which is what readClassModel
            // demands.
            if (c.cells[std::size_t(cell)] != 0)
                text += std::to_string(cell) + ' ' + std::to_string(c.cells[std::size_t(cell)]) + '\n';
        }
    }
    // The hash covers every byte before its own line, the last cell line's '\n' included;
    // readClassModel hashes the same span.
    text += "sha256 " + sha256Hex(text) + '\n';
    return text;
}

std::variant<ReadModel, std::string> readClassModel(std::string_view text)
{
    std::string_view rest = text;
    std::string_view line;
    // The first line must start with the format word and a space; the rest of it is the version.
    if (!nextLine(rest, line) || line.substr(0, kFormatWord.size() + 1) != std::string(kFormatWord) + ' ')
        return std::string("not a colour classes file (its first line is not \"skotula-classes 1\")");
    std::uint64_t version = 0;
    // readNumber accepts only plain digits without leading zeros; version 0 is refused like a
    // foreign file.
    if (!readNumber(line.substr(kFormatWord.size() + 1), UINT64_MAX, version) || version == 0)
        return std::string("not a colour classes file (its first line is not \"skotula-classes 1\")");
    if (version > std::uint64_t(kFormatVersion))
        return "made by a newer version of skotula (format " + std::to_string(version) + "; this one reads format "
               + std::to_string(kFormatVersion) + ")";
    // The hash line first: a file cut short or edited says so before any
    // other fault of its content.
    const std::size_t hashAt = text.rfind("\nsha256 ");
    // The file must end exactly with "\nsha256 ", 64 characters and '\n', which is 8 + 64 + 1
    // bytes after the hash line's leading newline. rfind takes the last such line.
    if (hashAt == std::string_view::npos || text.size() != hashAt + 8 + 64 + 1 || text.back() != '\n')
        return std::string("the file is cut short or damaged: it does not end with its sha256 line");
    // hashed keeps the '\n' ending the line before the hash line, matching what classModelText
    // hashed.
    const std::string_view hashed = text.substr(0, hashAt + 1);
    const std::string_view stated = text.substr(hashAt + 8, 64);
    // Compared as text against lower-case hex, so a hash written in upper case does not match.
    if (sha256Hex(hashed) != stated)
        return std::string("the file was changed after it was saved: its content does not match its sha256 line");
    // Parsing restarts after the first line within the hashed part only, so the hash line is never
    // read as a class.
    rest = hashed.substr(line.size() + 1);
    if (!nextLine(rest, line) || line != kClassMethod)
        return std::string("the file names a method this version does not know");
    // Only addClass is called on it, which refuses bad names and one name given two kinds; no
    // samples are added.
    ClassTrainer shapes; // for the same checks as a model taught here
    ReadModel read;
    while (nextLine(rest, line)) {
        const std::vector<std::string_view> fields = words(line);
        std::optional<ClassKind> kind;
        // A line of any other shape leaves kind empty, and the || chain stops there before
        // indexing fields that may not exist.
        if (fields.size() == 7 && fields[0] == "class")
            kind = kindFromName(fields[1]);
        std::array<std::uint64_t, 3> colour{}, sums{};
        std::uint64_t samples = 0, filled = 0;
        // Sums may reach kMostSamples * 255, the largest component total the allowed samples can
        // give; filled is at most the cell count.
        if (!kind || !isClassName(fields[2]) || !readTriple(fields[3], 255, colour)
            || !readNumber(fields[4], kMostSamples, samples) || !readTriple(fields[5], kMostSamples * 255, sums)
            || !readNumber(fields[6], kClassCells, filled))
            return "line \"" + std::string(line.substr(0, 80)) + "\" is not a class line";
        ColourClass c;
        c.name = std::string(fields[2]);
        c.kind = *kind;
        c.colour = {int(colour[0]), int(colour[1]), int(colour[2])};
        c.samples = samples;
        c.sums = sums;
        c.cells.assign(kClassCells, 0);
        std::uint64_t counted = 0;
        // previous starts below every cell so the first may be cell 0; each later cell must be
        // larger, which also refuses duplicates.
        std::int64_t previous = -1;
        for (std::uint64_t k = 0; k < filled; ++k) {
            std::uint64_t cell = 0, count = 0;
            // A missing line reads as no words, so a file that ends inside a class's cells fails
            // the pair check.
            const std::vector<std::string_view> pair = nextLine(rest, line) ? words(line) : std::vector<std::string_view>{};
            // Each count is at most samples (at most 2^38), so at most 32768 of them sum to under
            // 2^53 in counted.
            if (pair.size() != 2 || !readNumber(pair[0], kClassCells - 1, cell) || !readNumber(pair[1], samples, count)
                || count == 0 || std::int64_t(cell) <= previous)
                return "the class '" + c.name + "' has a cell line that is not \"CELL COUNT\" in ascending order";
            previous = std::int64_t(cell);
            c.cells[cell] = count;
            counted += count;
        }
        // The cell counts must add up to exactly the stated samples.
        if (counted != samples)
            return "the class '" + c.name + "' counts " + std::to_string(counted) + " samples in its cells, not "
                   + std::to_string(samples);
        // A repeated name with the same kind passes addClass, which is why names are checked for
        // duplicates again below.
        if (std::string reason = shapes.addClass(c.kind, c.name); !reason.empty())
            return reason;
        read.model.classes.push_back(std::move(c));
    }
    if (read.model.classes.size() < std::size_t(kFewestClasses) || read.model.classes.size() > std::size_t(kMostClasses))
        return "the file holds " + std::to_string(read.model.classes.size()) + " classes, not 2 to 6";
    for (std::size_t k = 1; k < read.model.classes.size(); ++k) {
        // Kinds must never decrease, the order finish() produces; ClassKind's values compare in
        // that order.
        if (read.model.classes[k].kind < read.model.classes[k - 1].kind)
            return std::string("the classes are not in the order symptom, leaf, background");
    }
    for (std::size_t a = 0; a < read.model.classes.size(); ++a) {
        for (std::size_t b = a + 1; b < read.model.classes.size(); ++b) {
            if (read.model.classes[a].name == read.model.classes[b].name)
                return "the class '" + read.model.classes[a].name + "' is named twice";
        }
    }
    if (read.model.leafClasses() == 0)
        return std::string("every class is background: a model needs a leaf or symptom class");
    // The stated hash text is kept, already known to equal the computed one.
    read.sha256 = std::string(stated);
    return read;
}

} // namespace measure
