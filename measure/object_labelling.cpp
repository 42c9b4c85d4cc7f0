#include "object_labelling.h"

#include "calibrated_area.h"
#include "dark_row_kernels.h"
#include "packed_color.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace measure {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A run of pixels of one kind in a row: columns [start, end).
struct Run {
    int start;
    int end;
    std::uint32_t label;
    std::uint32_t continued; // nonzero once a run of the next row joined it
};

// The runs of one kind in a row, in room that grows with the most runs a row
// had so far, and one more: a run beyond every column that ends the row
// while it is labelled against the next.
class RunRow {
public:
    std::size_t room() const { return m_runs.size(); }
    void grow(std::size_t room) { m_runs.resize(std::max(room, m_runs.size())); }
    Run* begin() { return m_runs.data(); }
    Run* end() { return m_runs.data() + m_count; }
    const Run* begin() const { return m_runs.data(); }
    const Run* end() const { return m_runs.data() + m_count; }
    Run& operator[](std::size_t i) { return m_runs[i]; }
    std::size_t bytes() const { return m_runs.capacity() * sizeof(Run); }
    void setCount(std::size_t count) { m_count = count; }

    void closeWithSentinel()
    {
        constexpr int beyond = std::numeric_limits<int>::max() / 2;
        m_runs[m_count] = {beyond, beyond, kNone, 1};
    }

private:
    std::vector<Run> m_runs;
    std::size_t m_count = 0;
};

// Labels of either kind live in union-find arrays. A label's index grows
// with the reading order of the pixel that created it, and a merge keeps the
// smaller one, so a root's first pixel is the first pixel of its region.
// Rows are given in scan order (the feeding order); "row" below means the
// scan row unless it says otherwise.
struct DarkNode {
    std::uint32_t link;      // union-find parent; itself for a root
    std::uint32_t enclosing; // the light label above the first pixel, kNone in the first row
    std::size_t place;       // top-down: its place in the reporting order
    std::uint64_t pixels;
    std::uint64_t sumX;
    std::uint64_t sumY;      // of scan rows
    std::uint64_t holes;     // filled areas of the finished holes it encloses
    std::int64_t top;        // first scan row
    std::int64_t lastRow;    // last scan row with a pixel
    std::int32_t left;       // columns
    std::int32_t right;
    std::int32_t firstX;     // column of the first pixel in scan order
    std::int32_t lastRowMinX; // leftmost column in lastRow
    bool touchesEdge;
    bool finished;

    // Every field from its argument, so that emplace_back builds a node in
    // place without zeroing it first (and without the parenthesised
    // aggregate initialisation clang 14 lacks).
    DarkNode(std::uint32_t link, std::uint32_t enclosing, std::size_t place, std::uint64_t pixels,
             std::uint64_t sumX, std::uint64_t sumY, std::uint64_t holes, std::int64_t top, std::int64_t lastRow,
             std::int32_t left, std::int32_t right, std::int32_t firstX, std::int32_t lastRowMinX, bool touchesEdge,
             bool finished)
        : link(link), enclosing(enclosing), place(place), pixels(pixels), sumX(sumX), sumY(sumY), holes(holes),
          top(top), lastRow(lastRow), left(left), right(right), firstX(firstX), lastRowMinX(lastRowMinX),
          touchesEdge(touchesEdge), finished(finished)
    {
    }
};

struct LightNode {
    std::uint32_t link;
    std::uint32_t enclosing; // the dark label above the first pixel, kNone in the first row
    std::uint64_t pixels;
    std::uint64_t inside;    // filled areas of the finished objects inside it
    std::int64_t lastRow;
    bool touchesEdge;
    bool finished;

    LightNode(std::uint32_t link, std::uint32_t enclosing, std::uint64_t pixels, std::uint64_t inside,
              std::int64_t lastRow, bool touchesEdge, bool finished)
        : link(link), enclosing(enclosing), pixels(pixels), inside(inside), lastRow(lastRow),
          touchesEdge(touchesEdge), finished(finished)
    {
    }
};

// What an open region holds for its shape, beside its DarkNode, only when
// the shape is measured. Two cache lines: the counts every run adds to in
// the first, the row's extent and the hull's state in the second.
struct alignas(64) ShapeNode {
    ObjectShape counts;       // the whole numbers so far; the hull's come at the end
    std::int64_t rowY = -1;   // the scan row whose extent the next two fields hold
    std::int32_t rowLeft = 0; // its leftmost column there
    std::int32_t rowRight = 0; // one past its rightmost
    std::uint32_t leftChain = kNone; // the hull's left chain: its last vertex, kNone while empty
    std::uint32_t rightChain = kNone;
    // The lower corners of its last row, not yet in the chains: their
    // corner row, leftmost and rightmost x; pendingY -1 while there are none.
    std::int64_t pendingY = -1;
    std::int32_t pendingLeft = 0;
    std::int32_t pendingRight = 0;
    // A region's first row's upper corners wait too, until a second row
    // (or a join) needs the chains: a region of one row (most specks) never
    // touches them. headY -1 while there are none.
    std::int64_t headY = -1;
    std::int32_t headLeft = 0;
    std::int32_t headRight = 0;
};
static_assert(sizeof(ShapeNode) == 128);

// A vertex of a hull chain, in the corners' coordinates (x from 0 to the
// width, y the scan row of the corner's row of pixel edges), linked to the
// vertex before it in its chain.
struct HullPoint {
    std::int64_t y;
    std::int32_t x;
    std::uint32_t prev;
};

// Two regions of four-connected pixels that touch at a corner: their
// diagonal runs counted the corner as an end. If they turn out to be one
// object, it is not, `count` times.
struct Contact {
    std::uint32_t a;
    std::uint32_t b;
    std::uint64_t count;
};

// A LabelledObject without its number (given when it is reported), top-down,
// where the first pixel's row is the top row: one cache line.
struct alignas(64) Parked {
    std::uint64_t pixels;
    std::uint64_t sumX, sumY, holePixels;
    std::int64_t top, height;
    std::int32_t left, width, firstX;
    bool touchesEdge;
};

// An object's key from the scan row and column of its first pixel in the
// feeding order.
constexpr std::uint64_t keyOf(std::int64_t scanRow, std::int64_t scanColumn)
{
    return (std::uint64_t(scanRow) << 32) | std::uint64_t(std::uint32_t(scanColumn));
}
// Top-down the first pixel fed is the first in reading order.
constexpr std::uint64_t topDownKey(std::int64_t top, std::int64_t firstX) { return keyOf(top, firstX); }

// Finished objects as they wait in the spill file: each field a varint
// (seven bits a byte), relative to the object itself or to the object before
// it, so that a speck takes about 11 bytes instead of the 72 of its fields:
// writing the file costs in the kernel's copying, by the byte.
class ObjectCodec {
public:
    // With `shape`, each object's shape and colour sums follow its fields.
    explicit ObjectCodec(bool shape = false) : m_shape(shape) {}

    // Eleven fields of at most ten bytes, and eight more with the shape.
    static constexpr std::size_t kMaxBytes = 19 * 10;
    static constexpr std::size_t maxBytes(bool shape) { return (shape ? 19 : 11) * 10; }

    // `seq` orders the objects top-down (bottom-up: 0). Writes at most
    // kMaxBytes at `out`; returns the end of what it wrote.
    std::uint8_t* encode(std::uint8_t* out, std::uint64_t seq, const LabelledObject& o)
    {
        out = putVarint(out, zigzag(std::int64_t(seq - m_seq)));
        out = putVarint(out, (o.pixels << 1) | (o.touchesEdge ? 1 : 0));
        out = putVarint(out, zigzag(o.top - m_top));
        out = putVarint(out, std::uint64_t(o.firstX));
        out = putVarint(out, std::uint64_t(o.firstX - o.left));
        out = putVarint(out, std::uint64_t(o.width));
        out = putVarint(out, std::uint64_t(o.height));
        out = putVarint(out, o.sumX - o.pixels * std::uint64_t(o.left));
        out = putVarint(out, o.sumY - o.pixels * std::uint64_t(o.top));
        out = putVarint(out, o.holePixels);
        // 0, one byte, top-down, where the key follows from the fields above.
        out = putVarint(out, zigzag(std::int64_t(o.key - topDownKey(o.top, o.firstX))));
        if (m_shape) {
            const ObjectShape& s = o.shape;
            for (const std::uint64_t field :
                 {s.axisRuns, s.diagonalRuns, s.holes, s.hullTwiceArea, s.feretSquared, s.sumR, s.sumG, s.sumB})
                out = putVarint(out, field);
        }
        m_seq = seq;
        m_top = o.top;
        return out;
    }

    // The object at `p`, or null when [p, end) ends before it does.
    const std::uint8_t* decode(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& seq, LabelledObject& o)
    {
        std::uint64_t v[19];
        const std::size_t fields = m_shape ? 19 : 11;
        for (std::size_t i = 0; i < fields; ++i) {
            p = getVarint(p, end, v[i]);
            if (!p)
                return nullptr;
        }
        seq = m_seq + std::uint64_t(unzigzag(v[0]));
        o.number = 0;
        o.pixels = v[1] >> 1;
        o.touchesEdge = (v[1] & 1) != 0;
        o.top = m_top + unzigzag(v[2]);
        o.firstY = o.top;
        o.firstX = std::int64_t(v[3]);
        o.left = o.firstX - std::int64_t(v[4]);
        o.width = std::int64_t(v[5]);
        o.height = std::int64_t(v[6]);
        o.sumX = v[7] + o.pixels * std::uint64_t(o.left);
        o.sumY = v[8] + o.pixels * std::uint64_t(o.top);
        o.holePixels = v[9];
        o.key = topDownKey(o.top, o.firstX) + std::uint64_t(unzigzag(v[10]));
        o.lastFedX = 0;
        o.shape = m_shape ? ObjectShape{v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18]} : ObjectShape{};
        m_seq = seq;
        m_top = o.top;
        return p;
    }

private:
    static std::uint64_t zigzag(std::int64_t v) { return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63); }
    static std::int64_t unzigzag(std::uint64_t u) { return std::int64_t(u >> 1) ^ -std::int64_t(u & 1); }

    static std::uint8_t* putVarint(std::uint8_t* out, std::uint64_t v)
    {
        while (v >= 0x80) {
            *out++ = std::uint8_t(v | 0x80);
            v >>= 7;
        }
        *out++ = std::uint8_t(v);
        return out;
    }

    static const std::uint8_t* getVarint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& v)
    {
        if (p < end && *p < 0x80) { // most fields of small objects
            v = *p;
            return p + 1;
        }
        v = 0;
        for (int shift = 0; p < end && shift < 64; shift += 7) {
            const std::uint8_t byte = *p++;
            v |= std::uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return p;
        }
        return nullptr;
    }

    bool m_shape;
    std::uint64_t m_seq = 0;
    std::int64_t m_top = 0;
};

// An unnamed temporary file of bytes, written at its end and
// read anywhere. Opened on first use with std::tmpfile (removed when closed
// or when the process ends however it ends); close() gives its space back.
class SpillFile {
public:
    SpillFile() = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile() { close(); }

    std::uint64_t size() const { return m_size; }

    // False when the file cannot be made or written (a full disk); then
    // nothing counts as written.
    bool append(const void* data, std::size_t bytes)
    {
        if (!m_file) {
            m_file = std::tmpfile();
            if (!m_file)
                return false;
        }
        if (std::fseek(m_file, long(m_size), SEEK_SET) != 0
            || std::fwrite(data, 1, bytes, m_file) != bytes || std::fflush(m_file) != 0) {
            std::clearerr(m_file);
            return false;
        }
        m_size += bytes;
        return true;
    }

    bool read(std::uint64_t offset, void* data, std::size_t bytes)
    {
        if (!m_file || offset + bytes > m_size || std::fseek(m_file, long(offset), SEEK_SET) != 0
            || std::fread(data, 1, bytes, m_file) != bytes) {
            if (m_file)
                std::clearerr(m_file);
            return false;
        }
        return true;
    }

    void close()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
        m_size = 0;
    }

private:
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
};

// Bytes read back from the spill file at a time, over all its runs together.
constexpr std::size_t kReadBackBytes = std::size_t(1) << 20;

template <class Node>
std::uint32_t findRoot(std::vector<Node>& nodes, std::uint32_t label)
{
    while (nodes[label].link != label) {
        const std::uint32_t up = nodes[label].link;
        nodes[label].link = nodes[up].link; // path halving
        label = up;
    }
    return label;
}

// 64 flags as bits, bit i set when flags[i] is dark.
std::uint64_t darkBits64(const std::uint8_t* flags)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t light = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16 * i));
        light |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * i);
    }
    return ~light;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i)
        bits |= std::uint64_t(flags[i] != 0) << i;
    return bits;
#endif
}

// Splits a row of flags into alternating runs of light and dark pixels.
// Sixty-four pixels at a time: the places where a pixel differs from the
// one before it are the set bits of bits ^ (bits << 1), so a run costs a few
// instructions however short it is (noise) and a long one costs nothing per
// pixel (paper).
void splitRuns(const std::uint8_t* flags, int width, RunRow& darkRuns, RunRow& lightRuns)
{
    if (width <= 0) {
        darkRuns.setCount(0);
        lightRuns.setCount(0);
        return;
    }
    // next[1] is where the next dark run goes, next[0] the next light one.
    Run* next[2] = {lightRuns.begin(), darkRuns.begin()};
    // Sixty-five runs of either kind may come before the next check (the
    // chunk's and the last), and the row's end needs one more.
    constexpr std::size_t kChunkRuns = 66;
    const auto makeRoom = [&] {
        const std::size_t light = std::size_t(next[0] - lightRuns.begin());
        const std::size_t dark = std::size_t(next[1] - darkRuns.begin());
        if (std::max(light, dark) + kChunkRuns <= std::min(lightRuns.room(), darkRuns.room()))
            return;
        const std::size_t room = 2 * std::max({lightRuns.room(), darkRuns.room(), kChunkRuns});
        lightRuns.grow(room);
        darkRuns.grow(room);
        next[0] = lightRuns.begin() + light;
        next[1] = darkRuns.begin() + dark;
    };
    unsigned dark = flags[0] != 0 ? 1 : 0;
    int start = 0;
    std::uint64_t before = dark; // the pixel before the chunk, in bit 0
    for (int base = 0; base < width; base += 64) {
        makeRoom();
        std::uint64_t bits;
        if (base + 64 <= width) {
            bits = darkBits64(flags + base);
        } else {
            bits = 0;
            for (int i = 0; base + i < width; ++i)
                bits |= std::uint64_t(flags[base + i] != 0) << i;
        }
        std::uint64_t changes = bits ^ ((bits << 1) | before);
        if (base + 64 > width)
            changes &= (std::uint64_t(1) << (width - base)) - 1;
        before = bits >> 63;
        while (changes) {
            const int at = base + std::countr_zero(changes);
            *next[dark]++ = {start, at, kNone, 0};
            start = at;
            dark ^= 1;
            changes &= changes - 1;
        }
    }
    *next[dark]++ = {start, width, kNone, 0};
    darkRuns.setCount(std::size_t(next[1] - darkRuns.begin()));
    lightRuns.setCount(std::size_t(next[0] - lightRuns.begin()));
}

} // namespace

// Adds the red, green and blue samples of pixels start .. end - 1 of a row
// to the shape's sums. Four pixels at a time, each sample masked into its
// own lane's low byte and summed by SAD into two 64-bit halves; the last
// one to three pixels are read as the four ending at `end` with the lanes
// before them masked off, so that a short run (most runs of a grainy
// picture) costs one step and no loop, and nothing is read outside the
// run's row.
[[gnu::always_inline]] static inline void addRunColours(const std::uint32_t* argb, int start, int end, ObjectShape& shape)
{
    int x = start;
#if defined(__SSE2__)
    if (end >= 4) {
        // kTail + k: the first 4 - k lanes off, the last k on.
        alignas(16) static constexpr std::uint32_t kTail[8] = {0, 0, 0, 0, ~0u, ~0u, ~0u, ~0u};
        const __m128i zero = _mm_setzero_si128();
        if (end - start < 8) {
            // One or two steps: the samples widened to 16 bits, each pixel's
            // added lane by lane (at most 8 · 255 a lane), the two halves
            // then added: blue, green, red, alpha in the low 64 bits.
            const auto widen = [&](__m128i v) {
                return _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
            };
            __m128i sums = zero;
            if (end - x >= 4) {
                sums = widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x)));
                x += 4;
            }
            if (x < end) {
                const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + (end - x)));
                sums = _mm_add_epi16(
                    sums, widen(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + end - 4)), keep)));
            }
            sums = _mm_add_epi16(sums, _mm_unpackhi_epi64(sums, sums));
            const auto packed = std::uint64_t(_mm_cvtsi128_si64(sums));
            shape.sumB += packed & 0xFFFF;
            shape.sumG += (packed >> 16) & 0xFFFF;
            shape.sumR += (packed >> 32) & 0xFFFF;
            return;
        }
        const __m128i low = _mm_set1_epi32(0xFF);
        __m128i r4 = zero, g4 = zero, b4 = zero;
        const auto add = [&](__m128i v) {
            b4 = _mm_add_epi64(b4, _mm_sad_epu8(_mm_and_si128(v, low), zero));
            g4 = _mm_add_epi64(g4, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 8), low), zero));
            r4 = _mm_add_epi64(r4, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 16), low), zero));
        };
        for (; x + 4 <= end; x += 4)
            add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x)));
        if (x < end) {
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + (end - x)));
            add(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + end - 4)), keep));
        }
        const auto both = [](__m128i v) {
            return std::uint64_t(_mm_cvtsi128_si64(v)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
        };
        shape.sumR += both(r4);
        shape.sumG += both(g4);
        shape.sumB += both(b4);
        return;
    }
#endif
    std::uint64_t red = 0, green = 0, blue = 0;
    for (; x < end; ++x) {
        const std::uint32_t pixel = argb[x];
        red += (pixel >> 16) & 0xFF;
        green += (pixel >> 8) & 0xFF;
        blue += pixel & 0xFF;
    }
    shape.sumR += red;
    shape.sumG += green;
    shape.sumB += blue;
}

struct ObjectLabeller::State {
    int width = 0;
    std::int64_t height = 0;
    LabellingOptions options;
    ObjectSink kept;
    ObjectSink dropped;
    ObjectSink ended;
    ObjectLabeller::MergedSink merged;

    std::int64_t row = 0; // scan rows fed
    bool finished = false;
    std::uint64_t keptObjects = 0;
    std::uint64_t keptPixels = 0;
    std::size_t peakBytes = 0;

    std::vector<DarkNode> dark;
    std::vector<LightNode> light;
    // Kept from one compaction to the next.
    std::vector<DarkNode> spareDark;
    std::vector<LightNode> spareLight;
    std::vector<std::uint32_t> darkMap, lightMap;
    std::size_t compactAt = 4096;

    RunRow prevDark, prevLight, curDark, curLight;

    // With options.measureShape: beside each dark label its shape, kept
    // through the compactions like the labels; the hulls' vertices in one
    // pool (free ones linked from freeHull); the corner contacts of
    // four-connected regions that may still join; and the shapes of the
    // parked objects, slot by slot.
    bool shapeOn = false;
    const std::uint32_t* rowArgb = nullptr; // the current row's pixels, if given
    const std::uint8_t* rowFlags = nullptr; // the current row's flags
    // The previous row's flags as 0 or 1, with a light pixel before them
    // and eight after (room for a word read at any column).
    std::vector<std::uint8_t> aboveFlags;
    std::vector<ShapeNode> shape, spareShape;
    std::vector<HullPoint> hull;
    std::uint32_t freeHull = kNone;
    std::vector<Contact> contacts;
    std::size_t contactsAfterMerge = 0;
    std::vector<std::pair<std::int32_t, std::int64_t>> chainA, chainB, polygon;
    std::vector<ObjectShape> parkedShape;

    // Top-down: every dark label made since the first object not yet
    // reported, in the order made, which is the reading order of their first
    // pixels: still open, gone into an earlier one, or the slot in `parked`
    // of its finished object. Objects are reported from the front up to the
    // first one still open.
    std::vector<std::uint32_t> order;
    std::size_t orderFront = 0;
    std::vector<Parked> parked;
    std::vector<std::uint32_t> freeParked; // slots of reported objects
    // Beside `order`: each entry's place among every dark label made, which
    // the spilled objects are sorted by.
    std::vector<std::uint64_t> orderSeq;
    std::uint64_t madeDark = 0;
    // Bottom-up: the finished objects, in the reverse of the reporting order
    // (objects end in the reverse order of their top rows; the ones that
    // end in one row are sorted right to left), from `rowGroup` on the ones
    // the current row ended.
    std::vector<LabelledObject> collected;
    std::size_t rowGroup = 0;

    // Finished objects beyond options.waitingInMemory wait in an unnamed
    // temporary file. Top-down it holds runs of objects in the reporting
    // order, merged as they are reported; bottom-up one sequence in the
    // reverse of the reporting order, read back from its end.
    SpillFile spill;
    bool spillFailed = false; // the file could not be written: objects wait in memory
    std::string failure;      // the file could not be read back
    std::uint64_t spilledObjects = 0;
    struct SpillRun {
        std::uint64_t next; // in the file: the bytes not yet read
        std::uint64_t end;
        ObjectCodec writer; // after its last object, to join more to it
        std::uint64_t lastSeq;
        bool live = true; // objects of it not reported yet
        ObjectCodec reader;
        std::vector<std::uint8_t> bytes; // read, from `at` on not yet decoded
        std::size_t at = 0;
        LabelledObject head; // decoded, the next to report
    };
    // Room for objects encoded before they go to the file, not zeroed.
    std::unique_ptr<std::uint8_t[]> encoded;
    std::size_t encodedRoom = 0;
    std::uint8_t* encodedFor(std::size_t objects)
    {
        const std::size_t room = objects * ObjectCodec::maxBytes(shapeOn);
        if (room > encodedRoom) {
            encoded.reset(new std::uint8_t[room]);
            encodedRoom = room;
        }
        return encoded.get();
    }
    // Bottom-up: the spilled blocks, each in the reverse of the reporting order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks; // offset, bytes
    std::vector<SpillRun> runs;
    std::size_t liveRuns = 0;
    using RunHead = std::pair<std::uint64_t, std::size_t>; // the next record's seq, its run
    std::priority_queue<RunHead, std::vector<RunHead>, std::greater<RunHead>> runHeads;

    static constexpr std::uint32_t kOpenPlace = kNone;
    static constexpr std::uint32_t kGonePlace = kNone - 1;
    bool topDown() const { return options.order == RowOrder::TopDown; }

    // The most labels of either kind one row makes: its runs of that kind.
    std::size_t rowLabels() const { return std::size_t(width) / 2 + 2; }

    // Room for the labels made until the next compaction, so that the
    // arrays never grow by doubling past what heldBytesFor counts.
    void reserveNodes()
    {
        dark.reserve(compactAt + rowLabels());
        light.reserve(compactAt + rowLabels());
        if (shapeOn)
            shape.reserve(compactAt + rowLabels());
    }

    // Overlap reach of a run into the row above: 1 with corners, 0 without.
    int darkReach() const { return options.connectivity == Connectivity::Eight ? 1 : 0; }
    int lightReach() const { return 1 - darkReach(); }

    // A region that starts with `run`; every field is written, so that no
    // zeroing of the whole node comes first.
    std::uint32_t newDark(std::uint32_t enclosing, const Run& run, std::uint64_t sumX, bool touchesEdge)
    {
        const auto label = std::uint32_t(dark.size());
        std::size_t place = 0;
        if (topDown()) {
            place = order.size();
            order.push_back(kOpenPlace);
            orderSeq.push_back(madeDark++);
        }
        const auto len = std::uint64_t(run.end - run.start);
        // Built in place: a node built aside and copied in is read back in
        // wider pieces than it was written, which the processor cannot
        // forward from its pending stores.
        dark.emplace_back(label, enclosing, place, len, sumX, std::uint64_t(row) * len, std::uint64_t{0}, row, row,
                          run.start, run.end - 1, run.start, run.start, touchesEdge, false);
        if (shapeOn)
            shape.emplace_back(); // built in place, as the DarkNode
        return label;
    }

    std::uint32_t newLight(std::uint32_t enclosing, const Run& run, bool touchesEdge)
    {
        const auto label = std::uint32_t(light.size());
        light.emplace_back(label, enclosing, std::uint64_t(run.end - run.start), std::uint64_t{0}, row, touchesEdge,
                           false);
        return label;
    }

    std::uint32_t uniteDark(std::uint32_t a, std::uint32_t b)
    {
        if (a == b)
            return a;
        if (b < a)
            std::swap(a, b);
        DarkNode& keep = dark[a];
        DarkNode& gone = dark[b];
        keep.pixels += gone.pixels;
        keep.sumX += gone.sumX;
        keep.sumY += gone.sumY;
        keep.holes += gone.holes;
        keep.left = std::min(keep.left, gone.left);
        keep.right = std::max(keep.right, gone.right);
        if (gone.lastRow > keep.lastRow) {
            keep.lastRow = gone.lastRow;
            keep.lastRowMinX = gone.lastRowMinX;
        } else if (gone.lastRow == keep.lastRow) {
            keep.lastRowMinX = std::min(keep.lastRowMinX, gone.lastRowMinX);
        }
        keep.touchesEdge = keep.touchesEdge || gone.touchesEdge;
        gone.link = a;
        if (shapeOn)
            uniteShape(a, b);
        if (merged)
            merged(keyOf(gone.top, gone.firstX), keyOf(keep.top, keep.firstX));
        if (topDown())
            order[gone.place] = kGonePlace;
        return a;
    }

    std::uint32_t uniteLight(std::uint32_t a, std::uint32_t b)
    {
        if (a == b)
            return a;
        if (b < a)
            std::swap(a, b);
        LightNode& keep = light[a];
        LightNode& gone = light[b];
        keep.pixels += gone.pixels;
        keep.inside += gone.inside;
        keep.lastRow = std::max(keep.lastRow, gone.lastRow);
        keep.touchesEdge = keep.touchesEdge || gone.touchesEdge;
        gone.link = a;
        return a;
    }

    bool edgeRow() const { return row == 0 || row == height - 1; }

    [[gnu::always_inline]] std::uint32_t newHullPoint(std::int32_t x, std::int64_t y, std::uint32_t prev)
    {
        if (freeHull != kNone) {
            const std::uint32_t at = freeHull;
            freeHull = hull[at].prev;
            hull[at] = {y, x, prev};
            return at;
        }
        hull.push_back({y, x, prev});
        return std::uint32_t(hull.size() - 1);
    }

    // Removes the chain's last vertex; returns the new last.
    [[gnu::always_inline]] std::uint32_t popHullPoint(std::uint32_t last)
    {
        const std::uint32_t before = hull[last].prev;
        hull[last].prev = freeHull;
        freeHull = last;
        return before;
    }

    // Adds (x, y) to a chain of the hull, y at least that of its last
    // vertex: a monotone chain (Andrew's, with the roles of x and y
    // swapped). The left chain keeps the vertices where the outline turns
    // left going down, the right one the others; of two points on one row
    // of corners only the outer one can be a vertex.
    [[gnu::always_inline]] void pushHull(std::uint32_t& last, std::int32_t x, std::int64_t y, bool left)
    {
        if (last != kNone && hull[last].y == y) {
            if (left ? x >= hull[last].x : x <= hull[last].x)
                return;
            last = popHullPoint(last);
        }
        // Straight on down a vertical side: the last vertex moves down.
        if (last != kNone && hull[last].prev != kNone && hull[last].x == x && hull[hull[last].prev].x == x) {
            hull[last].y = y;
            return;
        }
        while (last != kNone && hull[last].prev != kNone) {
            const HullPoint a = hull[last];
            const HullPoint o = hull[a.prev];
            // Exact in 64 bits while rows stay below 2^31 (x differences are below 2^31).
            const bool wide = y - o.y >= (std::int64_t(1) << 31);
            const __int128 cross =
                wide ? __int128(a.x - o.x) * (y - o.y) - __int128(a.y - o.y) * (x - o.x)
                     : __int128(std::int64_t(a.x - o.x) * (y - o.y) - (a.y - o.y) * std::int64_t(x - o.x));
            if (left ? cross < 0 : cross > 0)
                break;
            last = popHullPoint(last);
        }
        last = newHullPoint(x, y, last);
    }

    // A chain's vertices from its last to its first, and the chain freed.
    void takeChain(std::uint32_t last, std::vector<std::pair<std::int32_t, std::int64_t>>& out)
    {
        out.clear();
        while (last != kNone) {
            out.emplace_back(hull[last].x, hull[last].y);
            last = popHullPoint(last);
        }
    }

    // Back to the pool.
    void freeChain(std::uint32_t last)
    {
        while (last != kNone)
            last = popHullPoint(last);
    }

    // Whether the corner (x, y) lies on the inner side of the chain's last
    // edge, or on it, with y among that edge's rows. The chain is the
    // hull's boundary on its side down to its last vertex, and between two
    // vertices it is their edge: such a corner changes nothing of it.
    bool insideLastEdge(std::uint32_t last, std::int32_t x, std::int64_t y, bool left) const
    {
        if (last == kNone || hull[last].prev == kNone)
            return false;
        const HullPoint& a = hull[last];
        const HullPoint& o = hull[a.prev];
        if (y < o.y || y > a.y)
            return false;
        // Exact in 64 bits while the edge spans fewer than 2^31 rows, as in pushHull.
        const std::int64_t dx = std::int64_t(a.x) - o.x, dy = a.y - o.y;
        const bool wide = dy >= (std::int64_t(1) << 31);
        const __int128 side = wide ? __int128(dx) * (y - o.y) - __int128(dy) * (std::int64_t(x) - o.x)
                                   : __int128(dx * (y - o.y) - dy * (std::int64_t(x) - o.x));
        return left ? side <= 0 : side >= 0;
    }

    // Whether every vertex of chain b (a young region's few) lies inside
    // chain a's last edge: then the union's chain on that side is a's.
    bool chainInside(std::uint32_t a, std::uint32_t b, bool left) const
    {
        constexpr int kFew = 8;
        for (int seen = 0; b != kNone; b = hull[b].prev)
            if (++seen > kFew || !insideLastEdge(a, hull[b].x, hull[b].y, left))
                return false;
        return true;
    }

    // The chain of the union of two chains' points, where b's first point
    // lies at or below row bTop: only a's vertices from that row down are
    // taken off and merged with b's, so that a young region joining an old
    // one costs its own vertices, not the old one's.
    std::uint32_t mergeChains(std::uint32_t a, std::uint32_t b, std::int64_t bTop, bool left)
    {
        if (a == kNone)
            return b;
        if (b == kNone)
            return a;
        chainA.clear();
        std::uint32_t last = a;
        while (last != kNone && hull[last].y >= bTop) {
            chainA.emplace_back(hull[last].x, hull[last].y);
            last = popHullPoint(last);
        }
        takeChain(b, chainB);
        // Both lists run from the last row up: merged from their ends.
        auto i = chainA.rbegin(), j = chainB.rbegin();
        while (i != chainA.rend() || j != chainB.rend()) {
            const bool fromA = j == chainB.rend() || (i != chainA.rend() && i->second <= j->second);
            const auto& p = fromA ? *i++ : *j++;
            pushHull(last, p.first, p.second, left);
        }
        return last;
    }

    // The waiting first-row corners into the chains.
    [[gnu::always_inline]] void flushHead(std::uint32_t r)
    {
        if (shape[r].headY >= 0)
            flushWaitingHead(r);
    }

    void flushWaitingHead(std::uint32_t r)
    {
        ShapeNode& n = shape[r];
        const std::int64_t y = n.headY;
        const std::int32_t l = n.headLeft, rr = n.headRight;
        n.headY = -1;
        std::uint32_t left = n.leftChain, right = n.rightChain;
        pushHull(left, l, y, true);
        pushHull(right, rr, y, false);
        shape[r].leftChain = left;
        shape[r].rightChain = right;
    }

    // The extent region r took in an earlier row (its last: an open region
    // has pixels in every row it spans) into its hull: the row's upper
    // corners go in with the lower ones of the row before, its lower ones
    // wait for the next row (or the object's end); a first row's corners
    // all wait. Done when the region is next given a run, joined or closed,
    // while its node is at hand, rather than in a pass over the regions
    // after each row.
    void settleRowExtent(std::uint32_t r)
    {
        ShapeNode& n = shape[r];
        const std::int64_t y = n.rowY;
        n.rowY = -1;
        if (n.pendingY < 0 && n.leftChain == kNone && n.headY < 0) {
            n.headY = y;
            n.headLeft = n.rowLeft;
            n.headRight = n.rowRight;
            n.pendingY = y + 1;
            n.pendingLeft = n.rowLeft;
            n.pendingRight = n.rowRight;
            return;
        }
        flushHead(r);
        std::int32_t l = n.rowLeft, rr = n.rowRight;
        if (n.pendingY == y) {
            l = std::min(l, n.pendingLeft);
            rr = std::max(rr, n.pendingRight);
        }
        std::uint32_t left = n.leftChain, right = n.rightChain;
        pushHull(left, l, y, true);
        pushHull(right, rr, y, false);
        n.leftChain = left;
        n.rightChain = right;
        n.pendingY = y + 1;
        n.pendingLeft = n.rowLeft;
        n.pendingRight = n.rowRight;
    }

    // An extent of an earlier row still waiting: settled.
    void settleEarlierRow(std::uint32_t r)
    {
        if (shape[r].rowY >= 0 && shape[r].rowY < row)
            settleRowExtent(r);
    }

    void uniteShape(std::uint32_t keep, std::uint32_t gone)
    {
        settleEarlierRow(keep);
        settleEarlierRow(gone);
        flushHead(keep);
        // A region joined in the row after its first (most joins in a
        // grainy picture) has no chains yet: its first-row corners go
        // straight onto the kept region's chains, whose vertices lie no
        // lower, in the order the chains take points.
        // Most lie inside the kept region's hull, which then stays as it is.
        if (shape[gone].headY >= 0 && shape[gone].leftChain == kNone) {
            const ShapeNode& young = shape[gone];
            const std::int64_t y = young.headY;
            std::uint32_t left = shape[keep].leftChain, right = shape[keep].rightChain;
            if (insideLastEdge(left, young.headLeft, y, true) && insideLastEdge(right, young.headRight, y, false)) {
                shape[gone].headY = -1;
            } else if ((left == kNone || hull[left].y <= y) && (right == kNone || hull[right].y <= y)) {
                const std::int32_t l = young.headLeft, r = young.headRight;
                shape[gone].headY = -1;
                pushHull(left, l, y, true);
                pushHull(right, r, y, false);
                shape[keep].leftChain = left;
                shape[keep].rightChain = right;
            }
        }
        flushHead(gone);
        ShapeNode& k = shape[keep];
        const ShapeNode& g = shape[gone];
        k.counts.axisRuns += g.counts.axisRuns;
        k.counts.diagonalRuns += g.counts.diagonalRuns;
        k.counts.holes += g.counts.holes;
        k.counts.sumR += g.counts.sumR;
        k.counts.sumG += g.counts.sumG;
        k.counts.sumB += g.counts.sumB;
        // Both pending rows are the previous one, or one region is new.
        if (k.pendingY < 0 || (g.pendingY >= 0 && g.pendingY > k.pendingY)) {
            k.pendingY = g.pendingY;
            k.pendingLeft = g.pendingLeft;
            k.pendingRight = g.pendingRight;
        } else if (g.pendingY == k.pendingY) {
            k.pendingLeft = std::min(k.pendingLeft, g.pendingLeft);
            k.pendingRight = std::max(k.pendingRight, g.pendingRight);
        }
        // Extents already taken in this row go to the region kept.
        if (g.rowY == row) {
            if (k.rowY == row) {
                k.rowLeft = std::min(k.rowLeft, g.rowLeft);
                k.rowRight = std::max(k.rowRight, g.rowRight);
            } else {
                k.rowY = row;
                k.rowLeft = g.rowLeft;
                k.rowRight = g.rowRight;
            }
        }
        const std::uint32_t goneLeft = g.leftChain, goneRight = g.rightChain;
        shape[gone].leftChain = shape[gone].rightChain = kNone;
        // The region kept began first: its first row is no lower.
        const std::int64_t goneTop = dark[gone].top;
        const auto merge = [&](std::uint32_t kept, std::uint32_t joined, bool left) {
            if (joined == kNone)
                return kept;
            if (chainInside(kept, joined, left)) {
                freeChain(joined);
                return kept;
            }
            return mergeChains(kept, joined, goneTop, left);
        };
        const std::uint32_t left = merge(shape[keep].leftChain, goneLeft, true);
        const std::uint32_t right = merge(shape[keep].rightChain, goneRight, false);
        shape[keep].leftChain = left;
        shape[keep].rightChain = right;
    }

    // The finished object's shape: the hull's area and diameter from its
    // two chains, which go back to the pool.
    ObjectShape closeShape(std::uint32_t label)
    {
        settleEarlierRow(label);
        ShapeNode& n = shape[label];
        ObjectShape out = n.counts;
        if (n.headY >= 0 && n.pendingY == n.headY + 1 && n.leftChain == kNone) {
            // One row: the hull is its extent's rectangle, one pixel high.
            const auto span = std::uint64_t(n.headRight - n.headLeft);
            out.hullTwiceArea = 2 * span;
            out.feretSquared = span * span + 1;
            n.headY = -1;
            return out;
        }
        flushHead(label);
        std::uint32_t left = n.leftChain, right = n.rightChain;
        if (n.pendingY >= 0) {
            const std::int64_t py = n.pendingY;
            const std::int32_t pl = n.pendingLeft, pr = n.pendingRight;
            pushHull(left, pl, py, true);
            pushHull(right, pr, py, false);
        }
        shape[label].leftChain = shape[label].rightChain = kNone;
        // Down the left chain, up the right one.
        takeChain(left, chainA);
        takeChain(right, polygon);
        polygon.insert(polygon.end(), chainA.rbegin(), chainA.rend());
        if (polygon.empty())
            return out;
        const std::int64_t x0 = polygon[0].first, y0 = polygon[0].second;
        __int128 twice = 0;
        std::uint64_t diameter = 0;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const std::int64_t xi = polygon[i].first - x0, yi = polygon[i].second - y0;
            const std::size_t next = i + 1 == polygon.size() ? 0 : i + 1;
            const std::int64_t xn = polygon[next].first - x0, yn = polygon[next].second - y0;
            twice += __int128(xi) * yn - __int128(xn) * yi;
            for (std::size_t k = i + 1; k < polygon.size(); ++k) {
                const std::int64_t dx = polygon[k].first - polygon[i].first;
                const std::int64_t dy = polygon[k].second - polygon[i].second;
                diameter = std::max(diameter, std::uint64_t(dx * dx) + std::uint64_t(dy * dy));
            }
        }
        out.hullTwiceArea = std::uint64_t(twice < 0 ? -twice : twice);
        out.feretSquared = diameter;
        return out;
    }

    // Each dark run of the current row, as it is labelled into region r: its
    // share of its object's runs along the four directions, its colours,
    // and its row's extent into the hull. A pixel starts a run along a
    // direction when its neighbour before it that way (left; above;
    // above-left; above-right) is not the object's; the left-hand starts
    // are counted as the run ends on the right, one a run. The previous
    // row's flags are read eight at a time, so a short run costs one word.
    [[gnu::always_inline]] void measureRunShape(const Run& run, std::uint32_t r, std::size_t& j)
    {
        const std::uint8_t* above = aboveFlags.data() + 1; // above[-1] and above[width] are 0
        const int s = run.start, e = run.end;
        const auto len = std::uint64_t(e - s);
        // The dark pixels right above the run: the bytes of words summed
        // by a multiplication (each byte 0 or 1, eight at most).
        constexpr std::uint64_t kBytes = 0x0101010101010101u;
        std::uint64_t straight = 0;
        const std::uint8_t* at = above + s;
        std::uint64_t left = len;
        for (; left > 8; left -= 8, at += 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            straight += (word * kBytes) >> 56;
        }
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        straight += ((word & (~std::uint64_t{0} >> (64 - 8 * left))) * kBytes) >> 56;
        // The corner neighbours outside the run's columns: with corners they
        // are the object's; without, the run above that holds one only there
        // may be another object's (if it joins later in the row, the
        // contact is settled after the row).
        std::uint64_t leftCorner = above[s - 1], rightCorner = above[e];
        if (options.connectivity == Connectivity::Four) {
            if (leftCorner && !above[s]) {
                while (prevDark[j].end < s)
                    ++j;
                const std::uint32_t other = findRoot(dark, prevDark[j].label);
                if (other != r) {
                    contacts.push_back({r, other, 1});
                    leftCorner = 0;
                }
            }
            if (rightCorner && !above[e - 1]) {
                while (prevDark[j].end <= e)
                    ++j;
                const std::uint32_t other = findRoot(dark, prevDark[j].label);
                if (other != r) {
                    contacts.push_back({r, other, 1});
                    rightCorner = 0;
                }
            }
        }
        ShapeNode& n = shape[r];
        n.counts.axisRuns += 1 + len - straight;
        // Above-left: the run's columns shifted left, so the left corner in
        // and the last column out; above-right likewise.
        n.counts.diagonalRuns += 2 * len + above[e - 1] + above[s] - 2 * straight - leftCorner - rightCorner;
        if (rowArgb)
            addRunColours(rowArgb, s, e, n.counts);
        if (n.rowY != row) {
            if (n.rowY >= 0)
                settleRowExtent(r);
            n.rowY = row;
            n.rowLeft = s;
            n.rowRight = e;
        } else {
            n.rowRight = std::max(n.rowRight, e);
        }
    }

    // After the row's runs: its flags kept for the next.
    void finishRowShape()
    {
        // This row's flags, for the next.
        std::uint8_t* flags = aboveFlags.data() + 1;
        int x = 0;
#if defined(__SSE2__)
        const __m128i one = _mm_set1_epi8(1);
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowFlags + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + x), _mm_min_epu8(v, one));
        }
#endif
        for (; x < width; ++x)
            flags[x] = rowFlags[x] != 0;
    }

    // After the row's objects ended: contacts within one object now are no
    // run ends; contacts with an ended object never will be. The rest are
    // kept once for each pair of regions.
    void settleContacts()
    {
        std::size_t kept = 0;
        for (const Contact& c : contacts) {
            const std::uint32_t a = findRoot(dark, c.a), b = findRoot(dark, c.b);
            if (a == b) {
                shape[a].counts.diagonalRuns -= c.count;
                continue;
            }
            if (dark[a].finished || dark[b].finished)
                continue;
            contacts[kept++] = {std::min(a, b), std::max(a, b), c.count};
        }
        contacts.resize(kept);
        if (contacts.size() > contactsAfterMerge + 2 * rowLabels()) {
            std::sort(contacts.begin(), contacts.end(),
                      [](const Contact& x, const Contact& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
            std::size_t out = 0;
            for (const Contact& c : contacts) {
                if (out > 0 && contacts[out - 1].a == c.a && contacts[out - 1].b == c.b)
                    contacts[out - 1].count += c.count;
                else
                    contacts[out++] = c;
            }
            contacts.resize(out);
            contactsAfterMerge = out;
        }
    }

    // The runs of the same kind in the row above that `run` touches (reach
    // columns beyond its ends counting), united: the root kept, or kNone
    // when it touches none. `first` follows the runs along the row above.
    template <class Node, class Unite>
    static std::uint32_t joinAbove(const Run& run, RunRow& above, std::size_t& first, int reach,
                                   std::vector<Node>& nodes, Unite unite)
    {
        while (above[first].end + reach <= run.start)
            ++first;
        std::uint32_t label = kNone;
        // label stays a root: a union returns the root it keeps.
        for (std::size_t k = first; above[k].start < run.end + reach; ++k) {
            Run& joined = above[k];
            const std::uint32_t other = findRoot(nodes, joined.label);
            joined.label = other; // the next run joining it starts from the root
            joined.continued = 1;
            // Most runs that touch several above touch one region twice:
            // no call for those.
            label = label == kNone || label == other ? other : unite(label, other);
        }
        return label;
    }

    // The label of the other kind's run above the first pixel of `run`, kNone
    // in the first row. `at` follows the runs along the row above.
    std::uint32_t enclosingAbove(const Run& run, RunRow& otherAbove, std::size_t& at) const
    {
        if (row == 0)
            return kNone;
        while (otherAbove[at].end <= run.start)
            ++at;
        return otherAbove[at].start <= run.start ? otherAbove[at].label : kNone;
    }

    void labelDarkRuns()
    {
        if (shapeOn)
            labelDarkRunsWith<true>();
        else
            labelDarkRunsWith<false>();
    }

    // With kShape, each run's shape is counted into its region as it is
    // labelled (the region's root then; a later join adds it up).
    template <bool kShape>
    void labelDarkRunsWith()
    {
        const int reach = darkReach();
        std::size_t shapeAt = 0; // measureRunShape's place along the row above
        const bool edge = edgeRow();
        const auto unite = [this](std::uint32_t a, std::uint32_t b) { return uniteDark(a, b); };
        std::size_t j = 0;     // first previous dark run that may touch
        std::size_t above = 0; // previous light run under the current start
        const std::uint64_t y = std::uint64_t(row);
        for (Run& run : curDark) {
            const std::uint32_t label = joinAbove(run, prevDark, j, reach, dark, unite);
            const auto len = std::uint64_t(run.end - run.start);
            // Sum of start .. end - 1: (end (end - 1) - start (start - 1)) / 2, both products even.
            const auto start = std::uint64_t(run.start);
            const auto end = std::uint64_t(run.end);
            const std::uint64_t sumX = (end * (end - 1) - start * (start - 1)) / 2;
            const bool touches = edge || run.start == 0 || run.end == width;
            if (label == kNone) {
                run.label = newDark(enclosingAbove(run, prevLight, above), run, sumX, touches);
                if constexpr (kShape)
                    measureRunShape(run, run.label, shapeAt);
                continue;
            }
            DarkNode& n = dark[label];
            n.pixels += len;
            n.sumX += sumX;
            n.sumY += y * len;
            n.left = std::min<std::int64_t>(n.left, run.start);
            n.right = std::max<std::int64_t>(n.right, run.end - 1);
            if (n.lastRow < row) {
                n.lastRow = row;
                n.lastRowMinX = run.start;
            }
            n.touchesEdge = n.touchesEdge || touches;
            run.label = label;
            if constexpr (kShape)
                measureRunShape(run, label, shapeAt);
        }
        if constexpr (kShape)
            finishRowShape();
    }

    void labelLightRuns()
    {
        const int reach = lightReach();
        const bool edge = edgeRow();
        const auto unite = [this](std::uint32_t a, std::uint32_t b) { return uniteLight(a, b); };
        std::size_t j = 0;
        std::size_t above = 0;
        for (Run& run : curLight) {
            const std::uint32_t label = joinAbove(run, prevLight, j, reach, light, unite);
            const bool touches = edge || run.start == 0 || run.end == width;
            if (label == kNone) {
                run.label = newLight(enclosingAbove(run, prevDark, above), run, touches);
                continue;
            }
            LightNode& n = light[label];
            n.pixels += std::uint64_t(run.end - run.start);
            n.lastRow = row;
            n.touchesEdge = n.touchesEdge || touches;
            run.label = label;
        }
    }

    LabelledObject objectOf(const DarkNode& n) const
    {
        LabelledObject o;
        o.pixels = n.pixels;
        o.left = n.left;
        o.width = n.right - n.left + 1;
        o.height = n.lastRow - n.top + 1;
        o.sumX = n.sumX;
        o.touchesEdge = n.touchesEdge;
        o.holePixels = n.holes;
        o.key = keyOf(n.top, n.firstX);
        o.lastFedX = n.lastRowMinX;
        if (options.order == RowOrder::TopDown) {
            o.top = n.top;
            o.sumY = n.sumY;
            o.firstX = n.firstX;
            o.firstY = n.top;
        } else {
            // Scan row r is picture row height - 1 - r.
            const std::int64_t last = height - 1;
            o.top = last - n.lastRow;
            o.sumY = n.pixels * std::uint64_t(last) - n.sumY;
            o.firstX = n.lastRowMinX;
            o.firstY = last - n.lastRow;
        }
        return o;
    }

    void finishDark(std::uint32_t label)
    {
        DarkNode& n = dark[label];
        n.finished = true;
        if (n.enclosing != kNone) {
            const std::uint32_t around = findRoot(light, n.enclosing);
            if (!light[around].finished)
                light[around].inside += n.pixels + n.holes;
        }
        const ObjectShape finalShape = shapeOn ? closeShape(label) : ObjectShape{};
        if (ended) {
            LabelledObject o = objectOf(n);
            o.shape = finalShape;
            ended(o);
        }
        if (topDown()) {
            park(n, finalShape);
        } else {
            collected.push_back(objectOf(n));
            collected.back().shape = finalShape;
        }
    }

    // Top-down: the object as objectOf gives it, straight into a slot.
    void park(const DarkNode& n, const ObjectShape& finalShape)
    {
        std::uint32_t slot;
        if (!freeParked.empty()) {
            slot = freeParked.back();
            freeParked.pop_back();
        } else {
            slot = std::uint32_t(parked.size());
            parked.emplace_back();
            if (shapeOn)
                parkedShape.emplace_back();
        }
        if (shapeOn)
            parkedShape[slot] = finalShape;
        // Field by field, as in newDark.
        Parked& p = parked[slot];
        p.pixels = n.pixels;
        p.sumX = n.sumX;
        p.sumY = n.sumY;
        p.holePixels = n.holes;
        p.top = n.top;
        p.height = n.lastRow - n.top + 1;
        p.left = n.left;
        p.width = n.right - n.left + 1;
        p.firstX = n.firstX;
        p.touchesEdge = n.touchesEdge;
        order[n.place] = slot;
    }

    LabelledObject unpark(std::uint32_t slot)
    {
        freeParked.push_back(slot);
        return parkedObject(slot);
    }

    LabelledObject parkedObject(std::uint32_t slot) const
    {
        LabelledObject o = objectOfParked(parked[slot]);
        if (shapeOn)
            o.shape = parkedShape[slot];
        return o;
    }

    static LabelledObject objectOfParked(const Parked& p)
    {
        LabelledObject o;
        o.pixels = p.pixels;
        o.left = p.left;
        o.top = p.top;
        o.width = p.width;
        o.height = p.height;
        o.sumX = p.sumX;
        o.sumY = p.sumY;
        o.holePixels = p.holePixels;
        o.firstX = p.firstX;
        o.firstY = p.top;
        o.key = topDownKey(p.top, p.firstX);
        o.touchesEdge = p.touchesEdge;
        return o;
    }

    void finishLight(std::uint32_t label)
    {
        LightNode& n = light[label];
        n.finished = true;
        // A light region that never reached the edge is a hole of the
        // object above its first pixel.
        if (!n.touchesEdge && n.enclosing != kNone) {
            const std::uint32_t around = findRoot(dark, n.enclosing);
            if (!dark[around].finished) {
                dark[around].holes += n.pixels + n.inside;
                if (shapeOn)
                    ++shape[around].counts.holes;
            }
        }
    }

    // Regions of the previous row that the current row did not continue.
    void finishAbandoned()
    {
        // Holes first: an object inside a hole ends before the hole, and a hole
        // before the object around it, so one row never ends both of a pair.
        // A run the current row joined belongs to a region that goes on.
        for (const Run& run : prevLight) {
            if (run.continued)
                continue;
            const std::uint32_t r = findRoot(light, run.label);
            if (!light[r].finished && light[r].lastRow < row)
                finishLight(r);
        }
        for (const Run& run : prevDark) {
            if (run.continued)
                continue;
            const std::uint32_t r = findRoot(dark, run.label);
            if (!dark[r].finished && dark[r].lastRow < row)
                finishDark(r);
        }
    }

    void emit(LabelledObject& object)
    {
        if (object.pixels >= options.minPixels) {
            object.number = ++keptObjects;
            keptPixels += object.pixels;
            if (kept)
                kept(object);
        } else {
            object.number = 0;
            if (dropped)
                dropped(object);
        }
    }

    // Reports the finished objects that no open object precedes.
    void emitReady()
    {
        if (!topDown())
            return;
        if (!runHeads.empty()) {
            emitReadyWithSpill();
            return;
        }
        while (orderFront < order.size() && order[orderFront] != kOpenPlace) {
            // The slots lie scattered: fetch a few ahead while reporting.
            constexpr std::size_t kAhead = 8;
            if (orderFront + kAhead < order.size() && order[orderFront + kAhead] < kGonePlace)
                __builtin_prefetch(&parked[order[orderFront + kAhead]]);
            if (order[orderFront] != kGonePlace) {
                LabelledObject object = unpark(order[orderFront]);
                emit(object);
            }
            ++orderFront;
        }
        if (orderFront == order.size()) {
            order.clear();
            orderSeq.clear();
            orderFront = 0;
        }
    }

    // The same, merging the objects in memory with the runs in the file:
    // whichever comes first in the reporting order, until an open object.
    void emitReadyWithSpill()
    {
        for (;;) {
            while (orderFront < order.size() && order[orderFront] == kGonePlace)
                ++orderFront;
            const std::uint64_t memorySeq =
                orderFront < order.size() ? orderSeq[orderFront] : std::numeric_limits<std::uint64_t>::max();
            if (!runHeads.empty() && runHeads.top().first < memorySeq) {
                if (!emitFromRun())
                    return;
                continue;
            }
            if (orderFront < order.size() && order[orderFront] != kOpenPlace) {
                LabelledObject object = unpark(order[orderFront]);
                emit(object);
                ++orderFront;
                continue;
            }
            break;
        }
        if (orderFront == order.size()) {
            order.clear();
            orderSeq.clear();
            orderFront = 0;
        }
    }

    // Decodes the run's next object into its head, reading the file an
    // equal share of kReadBackBytes among the runs still read at a time.
    // False at the run's end, or when the file cannot be read (failure says).
    bool decodeNext(SpillRun& run)
    {
        for (;;) {
            std::uint64_t seq = 0;
            const std::uint8_t* data = run.bytes.data();
            if (const std::uint8_t* after =
                    run.reader.decode(data + run.at, data + run.bytes.size(), seq, run.head)) {
                run.at = std::size_t(after - data);
                runHeads.emplace(seq, std::size_t(&run - runs.data()));
                return true;
            }
            if (run.next == run.end)
                return false;
            const std::size_t share = std::max<std::size_t>(4 * ObjectCodec::kMaxBytes, kReadBackBytes / liveRuns);
            const auto count = std::size_t(std::min<std::uint64_t>(share, run.end - run.next));
            std::vector<std::uint8_t> bytes(run.bytes.size() - run.at + count);
            std::copy(run.bytes.begin() + std::ptrdiff_t(run.at), run.bytes.end(), bytes.begin());
            if (!spill.read(run.next, bytes.data() + (run.bytes.size() - run.at), count)) {
                failure = "cannot read back the objects kept in a temporary file";
                return false;
            }
            run.next += count;
            run.bytes.swap(bytes);
            run.at = 0;
        }
    }

    // Reports the first object of the runs; false when the file failed.
    bool emitFromRun()
    {
        const std::size_t r = runHeads.top().second;
        runHeads.pop();
        SpillRun& run = runs[r];
        LabelledObject object = run.head;
        emit(object);
        if (!decodeNext(run)) {
            if (!failure.empty()) {
                clearSpill();
                return false;
            }
            run.bytes = {};
            run.live = false;
            if (--liveRuns == 0)
                clearSpill();
        }
        return true;
    }

    void clearSpill()
    {
        runs.clear();
        runHeads = {};
        liveRuns = 0;
        spill.close();
    }

    // Top-down: the objects waiting in memory go to the file as one run in
    // the reporting order (joined to the run before when they all come
    // after it, as when one open object holds back everything after it).
    // Leaves them in memory when the file cannot be written.
    void spillParked()
    {
        std::size_t first = orderFront;
        while (first < order.size() && order[first] >= kGonePlace)
            ++first;
        if (first == order.size())
            return;
        const bool joined = !runs.empty() && runs.back().live && runs.back().end == spill.size()
                            && runs.back().lastSeq < orderSeq[first];
        ObjectCodec writer = joined ? runs.back().writer : ObjectCodec(shapeOn);
        std::uint8_t* const start = encodedFor(parked.size() - freeParked.size());
        std::uint8_t* out = start;
        std::uint64_t count = 0;
        for (std::size_t i = first; i < order.size(); ++i) {
            if (order[i] >= kGonePlace)
                continue;
            out = writer.encode(out, orderSeq[i], parkedObject(order[i]));
            ++count;
        }
        const auto bytes = std::size_t(out - start);
        if (!spill.append(start, bytes)) {
            spillFailed = true;
            return;
        }
        std::uint64_t lastSeq = 0;
        for (std::size_t i = first; i < order.size(); ++i)
            if (order[i] < kGonePlace) {
                order[i] = kGonePlace;
                lastSeq = orderSeq[i];
            }
        parked.clear();
        parkedShape.clear();
        freeParked.clear();
        spilledObjects += count;
        if (joined) {
            runs.back().end = spill.size();
            runs.back().writer = writer;
            runs.back().lastSeq = lastSeq;
            return;
        }
        SpillRun run;
        run.reader = ObjectCodec(shapeOn);
        run.next = spill.size() - bytes;
        run.end = spill.size();
        run.writer = writer;
        run.lastSeq = lastSeq;
        runs.push_back(std::move(run));
        ++liveRuns;
        decodeNext(runs.back());
    }

    // Bottom-up, after a row: its objects sorted into place, and all of them
    // to the file as one block once more than the share wait.
    void settleRowGroup(bool maySpill)
    {
        std::sort(collected.begin() + std::ptrdiff_t(rowGroup), collected.end(),
                  [](const LabelledObject& a, const LabelledObject& b) { return a.firstX > b.firstX; });
        rowGroup = collected.size();
        if (!maySpill || spillFailed || collected.size() <= options.waitingInMemory)
            return;
        ObjectCodec writer(shapeOn);
        std::uint8_t* const start = encodedFor(collected.size());
        std::uint8_t* out = start;
        for (const LabelledObject& o : collected)
            out = writer.encode(out, 0, o);
        const auto bytes = std::size_t(out - start);
        if (!spill.append(start, bytes)) {
            spillFailed = true;
            return;
        }
        blocks.emplace_back(spill.size() - bytes, bytes);
        spilledObjects += collected.size();
        collected.clear();
        rowGroup = 0;
    }

    // Bottom-up, at the end: everything, the last ended first; the blocks
    // from the last written.
    void emitCollected()
    {
        for (auto it = collected.rbegin(); it != collected.rend(); ++it)
            emit(*it);
        while (!blocks.empty()) {
            const auto [offset, bytes] = blocks.back();
            blocks.pop_back();
            std::vector<std::uint8_t> block(static_cast<std::size_t>(bytes));
            if (!spill.read(offset, block.data(), block.size())) {
                failure = "cannot read back the objects kept in a temporary file";
                break;
            }
            collected.clear();
            ObjectCodec reader(shapeOn);
            const std::uint8_t* p = block.data();
            const std::uint8_t* end = p + block.size();
            std::uint64_t seq = 0;
            LabelledObject o;
            while (p < end && (p = reader.decode(p, end, seq, o)))
                collected.push_back(o);
            for (auto it = collected.rbegin(); it != collected.rend(); ++it)
                emit(*it);
        }
        collected.clear();
        collected.shrink_to_fit();
        encoded.reset();
        encodedRoom = 0;
        blocks.clear();
        spill.close();
    }

    // Keeps only the open roots, renumbered in their order, so the arrays
    // follow the regions open now rather than every label ever made.
    void compact()
    {
        // Into the arrays of the compaction before, still warm in the cache.
        darkMap.assign(dark.size(), kNone);
        lightMap.assign(light.size(), kNone);
        std::vector<DarkNode>& newDark = spareDark;
        std::vector<LightNode>& newLight = spareLight;
        newDark.clear();
        newLight.clear();
        spareShape.clear();
        for (std::uint32_t i = 0; i < dark.size(); ++i)
            if (dark[i].link == i && !dark[i].finished) {
                darkMap[i] = std::uint32_t(newDark.size());
                newDark.push_back(dark[i]);
                if (shapeOn)
                    spareShape.push_back(shape[i]);
            }
        for (Contact& c : contacts) {
            c.a = darkMap[findRoot(dark, c.a)];
            c.b = darkMap[findRoot(dark, c.b)];
        }
        for (std::uint32_t i = 0; i < light.size(); ++i)
            if (light[i].link == i && !light[i].finished) {
                lightMap[i] = std::uint32_t(newLight.size());
                newLight.push_back(light[i]);
            }
        // An open region's enclosing label may have ended only when the open
        // region is not a hole (it reaches the edge); nothing is added there.
        for (std::uint32_t i = 0; i < newDark.size(); ++i) {
            DarkNode& n = newDark[i];
            n.link = i;
            if (n.enclosing != kNone)
                n.enclosing = lightMap[findRoot(light, n.enclosing)];
        }
        for (std::uint32_t i = 0; i < newLight.size(); ++i) {
            LightNode& n = newLight[i];
            n.link = i;
            if (n.enclosing != kNone)
                n.enclosing = darkMap[findRoot(dark, n.enclosing)];
        }
        for (Run& run : prevDark)
            run.label = darkMap[findRoot(dark, run.label)];
        if (topDown()) {
            // The open labels in the reporting order are the open roots, in
            // the same order: drop the gone ones and tell the roots their
            // new places.
            std::size_t kept = 0;
            std::size_t open = 0;
            for (std::size_t i = orderFront; i < order.size(); ++i) {
                const std::uint32_t entry = order[i];
                if (entry == kGonePlace)
                    continue;
                if (entry == kOpenPlace)
                    newDark[open++].place = kept;
                orderSeq[kept] = orderSeq[i];
                order[kept++] = entry;
            }
            assert(open == newDark.size());
            order.resize(kept);
            orderSeq.resize(kept);
            orderFront = 0;
        }
        for (Run& run : prevLight)
            run.label = lightMap[findRoot(light, run.label)];
        std::swap(dark, spareDark);
        std::swap(light, spareLight);
        std::swap(shape, spareShape);
        // Labels are 32-bit: compact well before they run out, however wide the picture.
        compactAt = std::min<std::size_t>(std::max<std::size_t>(4096, 8 * (dark.size() + light.size())),
                                          std::size_t(1) << 31);
        reserveNodes();
        // Arrays far larger than the open regions need go back.
        if (spareDark.capacity() > 2 * compactAt || spareLight.capacity() > 2 * compactAt) {
            spareDark = {};
            spareLight = {};
            spareShape = {};
            darkMap = {};
            lightMap = {};
        }
    }

    void notePeak()
    {
        std::size_t readBack = runs.capacity() * sizeof(SpillRun) + runs.size() * sizeof(RunHead)
                               + encodedRoom + blocks.capacity() * 16;
        for (const SpillRun& run : runs)
            readBack += run.bytes.capacity();
        const std::size_t queued = options.order == RowOrder::TopDown
                                       ? (order.capacity() + freeParked.capacity()) * sizeof(std::uint32_t)
                                             + orderSeq.capacity() * sizeof(std::uint64_t)
                                             + parked.capacity() * sizeof(Parked) + readBack
                                       : collected.capacity() * sizeof(LabelledObject);
        const std::size_t shapeBytes =
            (shape.capacity() + spareShape.capacity()) * sizeof(ShapeNode) + hull.capacity() * sizeof(HullPoint)
            + contacts.capacity() * sizeof(Contact)
            + (chainA.capacity() + chainB.capacity() + polygon.capacity()) * sizeof(chainA[0])
            + parkedShape.capacity() * sizeof(ObjectShape) + aboveFlags.capacity();
        const std::size_t bytes = shapeBytes + (dark.capacity() + spareDark.capacity()) * sizeof(DarkNode)
                                  + (light.capacity() + spareLight.capacity()) * sizeof(LightNode)
                                  + (darkMap.capacity() + lightMap.capacity()) * sizeof(std::uint32_t)
                                  + prevDark.bytes() + prevLight.bytes() + curDark.bytes() + curLight.bytes()
                                  + queued;
        peakBytes = std::max(peakBytes, bytes);
    }
};

ObjectLabeller::ObjectLabeller(int width, std::int64_t height, const LabellingOptions& options, ObjectSink kept,
                               ObjectSink dropped)
    : m_state(std::make_unique<State>())
{
    m_state->width = std::max(width, 0);
    for (RunRow* runs : {&m_state->prevDark, &m_state->prevLight, &m_state->curDark, &m_state->curLight})
        runs->grow(1); // room for the end of a row of no runs
    m_state->height = std::max<std::int64_t>(height, 0);
    m_state->options = options;
    m_state->shapeOn = options.measureShape;
    if (options.measureShape) {
        m_state->aboveFlags.assign(std::size_t(m_state->width) + 9, 0);
    }
    m_state->reserveNodes();
    if (options.order == RowOrder::TopDown) {
        // The objects that may wait in memory, in one block from the start
        // (its pages taken as they fill): growing it by doubling would hold
        // the old block and a new one twice the size while the objects move.
        const std::size_t waiting = std::min<std::size_t>(options.waitingInMemory, 32768) + m_state->rowLabels();
        m_state->parked.reserve(waiting);
        if (options.measureShape)
            m_state->parkedShape.reserve(waiting);
    }
    m_state->kept = std::move(kept);
    m_state->dropped = std::move(dropped);
}

ObjectLabeller::~ObjectLabeller() = default;

void ObjectLabeller::addRow(const std::uint8_t* flags) { addRow(flags, nullptr); }

void ObjectLabeller::addRow(const std::uint8_t* flags, const std::uint32_t* argb)
{
    State& s = *m_state;
    if (s.finished || s.row >= s.height)
        return;
    s.rowArgb = argb;
    s.rowFlags = flags;
    splitRuns(flags, s.width, s.curDark, s.curLight);
    // The previous row ends in a run beyond every column while labelling,
    // so the scans over it need no bounds.
    s.prevDark.closeWithSentinel();
    s.prevLight.closeWithSentinel();
    s.labelDarkRuns();
    s.labelLightRuns();
    s.finishAbandoned();
    if (s.shapeOn && !s.contacts.empty())
        s.settleContacts();
    std::swap(s.prevDark, s.curDark);
    std::swap(s.prevLight, s.curLight);
    ++s.row;
    s.emitReady();
    const bool compactNow = s.dark.size() + s.light.size() > s.compactAt;
    if (!s.topDown()) {
        s.settleRowGroup(true);
    } else if (!s.spillFailed && s.parked.size() - s.freeParked.size() > s.options.waitingInMemory) {
        // The places it leaves go with the next compaction.
        s.spillParked();
    }
    if (compactNow)
        s.compact();
    s.notePeak();
}

void ObjectLabeller::finish()
{
    State& s = *m_state;
    if (s.finished)
        return;
    s.finished = true;
    // Whatever reaches the last row fed touches the picture's edge.
    for (const Run& run : s.prevLight) {
        const std::uint32_t r = findRoot(s.light, run.label);
        s.light[r].touchesEdge = true;
    }
    // No later row can join two regions: their corner contacts stay apart.
    s.contacts.clear();
    for (const Run& run : s.prevDark) {
        const std::uint32_t r = findRoot(s.dark, run.label);
        s.dark[r].touchesEdge = true;
        if (!s.dark[r].finished)
            s.finishDark(r);
    }
    for (const Run& run : s.prevLight) {
        const std::uint32_t r = findRoot(s.light, run.label);
        if (!s.light[r].finished)
            s.finishLight(r);
    }
    if (!s.topDown())
        s.settleRowGroup(false);
    s.notePeak();
    if (s.topDown())
        s.emitReady();
    else
        s.emitCollected();
    s.dark.clear();
    s.light.clear();
    s.shape.clear();
}

std::uint64_t ObjectLabeller::keyAt(std::int64_t x) const
{
    State& s = *m_state;
    // finish() clears the labels once the last objects have ended (their
    // ended sink may still ask).
    if (s.dark.empty() || s.row == 0 || x < 0 || x >= s.width)
        return kNoKey;
    // The last row's dark runs, in column order: the last one starting at or before x.
    const Run* runs = s.prevDark.begin();
    const Run* after = std::upper_bound(runs, static_cast<const Run*>(s.prevDark.end()), x,
                                        [](std::int64_t column, const Run& run) { return column < run.start; });
    if (after == runs || x >= after[-1].end)
        return kNoKey;
    const DarkNode& n = s.dark[findRoot(s.dark, after[-1].label)];
    return keyOf(n.top, n.firstX);
}

void ObjectLabeller::setMergedSink(MergedSink merged) { m_state->merged = std::move(merged); }

void ObjectLabeller::setEndedSink(ObjectSink ended) { m_state->ended = std::move(ended); }

std::int64_t ObjectLabeller::rowsFed() const { return m_state->row; }
std::uint64_t ObjectLabeller::keptObjects() const { return m_state->keptObjects; }
std::uint64_t ObjectLabeller::keptPixels() const { return m_state->keptPixels; }
std::size_t ObjectLabeller::peakStateBytes() const { return m_state->peakBytes; }
std::uint64_t ObjectLabeller::spilledObjects() const { return m_state->spilledObjects; }
const std::string& ObjectLabeller::failure() const { return m_state->failure; }

std::uint64_t ObjectLabeller::heldBytesFor(int width, const LabellingOptions& options)
{
    const std::uint64_t w = std::uint64_t(std::max(width, 0));
    const std::uint64_t rowLabels = w / 2 + 2;
    // A compaction leaves the open regions, at most one a run of the last
    // row, so at most w; the next comes at eight times that (see compact()).
    const std::uint64_t compactAt =
        std::min<std::uint64_t>(std::max<std::uint64_t>(4096, 8 * (w + 2)), std::uint64_t(1) << 31);
    const std::uint64_t nodes = compactAt + rowLabels;
    // Finished objects in memory after a row: the share, and what one row ends.
    const std::uint64_t share = std::uint64_t(options.waitingInMemory) + rowLabels;
    // The label arrays, their spares and the compaction's maps; four rows of runs.
    std::uint64_t bytes = 2 * nodes * (sizeof(DarkNode) + sizeof(LightNode) + sizeof(std::uint32_t))
                          + 4 * (w + 140) * sizeof(Run);
    const std::size_t codec = ObjectCodec::maxBytes(options.measureShape);
    if (options.order == RowOrder::TopDown)
        bytes += 2 * (nodes + share) * (sizeof(std::uint32_t) + sizeof(std::uint64_t))
                 + 2 * share * (sizeof(Parked) + sizeof(std::uint32_t) + codec) + 4 * kReadBackBytes;
    else
        bytes += 2 * share * (sizeof(LabelledObject) + codec);
    if (options.measureShape) {
        // Beside the labels their shapes; the hulls' vertices, at most 4 a
        // column an open object spans and 4 more, every column spanned
        // twice (vertex pools grow by doubling); the corner contacts (at
        // most three a region once merged, two a run of a row before);
        // the lists of one hull being merged or closed; the previous row's
        // flags; the parked shapes.
        const std::uint64_t hullPoints = 8 * (w + 1) + 4 * rowLabels;
        bytes += 2 * nodes * sizeof(ShapeNode) + 2 * hullPoints * sizeof(HullPoint)
                 + 16 * rowLabels * sizeof(Contact)
                 + 3 * 2 * (4 * (w + 2)) * sizeof(std::pair<std::int32_t, std::int64_t>)
                 + (w + 9);
        if (options.order == RowOrder::TopDown)
            bytes += 2 * share * sizeof(ObjectShape);
    }
    return bytes;
}

namespace {

// The smallest pixel count whose area, by `area`, is at least minAreaMm2
// for a scale of `perPixel` mm2 a pixel (see minPixelsForArea).
template <class Area>
std::uint64_t smallestCountReaching(double perPixel, double minAreaMm2, Area area)
{
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    if (std::isnan(minAreaMm2))
        return kNever;
    if (minAreaMm2 <= 0.0)
        return 0;
    if (!(perPixel > 0.0))
        return kNever;
    const auto reaches = [&](std::uint64_t n) { return area(n).value >= minAreaMm2; };
    const double guess = std::ceil(minAreaMm2 / perPixel);
    if (!(guess < 1.8e19))
        return kNever;
    std::uint64_t n = std::uint64_t(guess);
    // The rounding of the product may move the boundary by a count or two.
    while (n > 0 && reaches(n - 1))
        --n;
    while (!reaches(n)) {
        if (n == kNever)
            return kNever;
        ++n;
    }
    return n;
}

} // namespace

std::uint64_t minPixelsForArea(float slope, double minAreaMm2)
{
    return smallestCountReaching(double(slope), minAreaMm2,
                                 [slope](std::uint64_t n) { return calibratedArea(slope, 0.0f, n); });
}

std::uint64_t minPixelsForScaledArea(double mm2PerPixel, double minAreaMm2)
{
    return smallestCountReaching(mm2PerPixel, minAreaMm2,
                                 [mm2PerPixel](std::uint64_t n) { return scaledArea(mm2PerPixel, n); });
}

std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, std::int32_t below, std::uint8_t* dark)
{
    std::uint64_t total = 0;
    int i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time (SSE2 is part of every x86-64): the packed
    // colour and the limit are both in 0 .. 2^24, so a signed compare serves.
    const __m128i limit = _mm_set1_epi32(below);
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i middle = _mm_set1_epi32(0xFF00);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    // The count as sums of the 0/1 bytes (SAD), two 64-bit lanes: a
    // popcount would be a libgcc call on plain x86-64, which lacks POPCNT.
    __m128i counted = zero;
    const auto packed = [&](const std::uint32_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16), _mm_and_si128(v, middle)),
                            _mm_and_si128(_mm_srli_epi32(v, 16), low));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_cmplt_epi32(packed(argb + i), limit);
        const __m128i b = _mm_cmplt_epi32(packed(argb + i + 4), limit);
        const __m128i c = _mm_cmplt_epi32(packed(argb + i + 8), limit);
        const __m128i d = _mm_cmplt_epi32(packed(argb + i + 12), limit);
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        const __m128i flags = _mm_and_si128(bytes, one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dark + i), flags);
        counted = _mm_add_epi64(counted, _mm_sad_epu8(flags, zero));
    }
    total = std::uint64_t(_mm_cvtsi128_si64(counted)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counted, counted)));
#endif
    for (; i < count; ++i) {
        const std::uint8_t d = packedFromArgb(argb[i]) < below ? 1 : 0;
        dark[i] = d;
        total += d;
    }
    return total;
}

std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, const DarkTest& test, std::uint8_t* dark)
{
    if (test.rule == DarkRule::Packed)
        return classifyDarkRow(argb, count, test.below, dark);
    return classifyDarkRun(test, argb, count, dark);
}

} // namespace measure
