#pragma once

// The object labeller's part for an object's shape (ObjectShape: its
// Crofton perimeter's runs, its holes, its convex hull's area and diameter).
// The colour sums beside them are a part of their own (ColourSumsPart).

#include "measure/object_labelling_core.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace measure::labelling {

class ShapePart : public PartBase {
public:
    // What an open region holds for its shape: the counts every run adds to
    // first, then the row's extent and the hull's state.
    struct Node {
        std::uint64_t axisRuns;
        std::uint64_t diagonalRuns;
        std::uint64_t holes;
        std::int64_t rowY;        // the scan row whose extent the next two fields hold, -1 for none
        std::int32_t rowLeft;     // its leftmost column there
        std::int32_t rowRight;    // one past its rightmost
        std::uint32_t leftChain;  // the hull's left chain: its last vertex, kNone while empty
        std::uint32_t rightChain;
        // The lower corners of its last row, not yet in the chains: their
        // corner row, leftmost and rightmost x; pendingY -1 while there are none.
        std::int64_t pendingY;
        std::int32_t pendingLeft;
        std::int32_t pendingRight;
        // A region's first row's upper corners wait too, until a second row
        // (or a join) needs the chains: a region of one row (most specks)
        // never touches them. headY -1 while there are none.
        std::int64_t headY;
        std::int32_t headLeft;
        std::int32_t headRight;
    };
    struct Done {
        std::uint64_t axisRuns, diagonalRuns, holes, hullTwiceArea, feretSquared;
    };

    template <class Core>
    void beginPicture(Core& core)
    {
        // The previous row's flags as 0 or 1, with a light pixel before them
        // and eight after (room for a word read at any column).
        m_aboveFlags.assign(std::size_t(core.width()) + 9, 0);
    }

    template <class Core>
    void beginRow(Core&)
    {
        m_prevAt = 0;
    }

    template <class Core>
    [[gnu::always_inline]] void start(Core& core, std::uint32_t label, Node& n, const Run& run)
    {
        n.axisRuns = 0;
        n.diagonalRuns = 0;
        n.holes = 0;
        n.rowY = -1;
        n.rowLeft = 0;
        n.rowRight = 0;
        n.leftChain = kNone;
        n.rightChain = kNone;
        n.pendingY = -1;
        n.pendingLeft = 0;
        n.pendingRight = 0;
        n.headY = -1;
        n.headLeft = 0;
        n.headRight = 0;
        add(core, label, n, run);
    }

    // Each dark run of the current row, as it is labelled into region r: its
    // share of its object's runs along the four directions
    // and its row's extent into the hull. A pixel starts a run along a
    // direction when its neighbour before it that way (left; above;
    // above-left; above-right) is not the object's; the left-hand starts
    // are counted as the run ends on the right, one a run. The previous
    // row's flags are read eight at a time, so a short run costs one word.
    template <class Core>
    [[gnu::always_inline]] void add(Core& core, std::uint32_t r, Node& n, const Run& run)
    {
        std::size_t& j = m_prevAt;
        const std::uint8_t* above = m_aboveFlags.data() + 1; // above[-1] and above[width] are 0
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
        if (core.connectivity() == Connectivity::Four) {
            // One branch each, not two: both flags are at hand, and on a
            // grainy picture each is a coin toss.
            if (leftCorner & !above[s]) {
                RunRow& prevDark = core.previousDarkRuns();
                while (prevDark[j].end < s)
                    ++j;
                const std::uint32_t other = core.root(prevDark[j].label);
                if (other != r) {
                    m_contacts.push_back({r, other, 1});
                    leftCorner = 0;
                }
            }
            if (rightCorner & !above[e - 1]) {
                RunRow& prevDark = core.previousDarkRuns();
                while (prevDark[j].end <= e)
                    ++j;
                const std::uint32_t other = core.root(prevDark[j].label);
                if (other != r) {
                    m_contacts.push_back({r, other, 1});
                    rightCorner = 0;
                }
            }
        }
        n.axisRuns += 1 + len - straight;
        // Above-left: the run's columns shifted left, so the left corner in
        // and the last column out; above-right likewise.
        n.diagonalRuns += 2 * len + above[e - 1] + above[s] - 2 * straight - leftCorner - rightCorner;
        const std::int64_t row = core.row();
        if (n.rowY != row) {
            if (n.rowY >= 0)
                settleRowExtent(n);
            n.rowY = row;
            n.rowLeft = s;
            n.rowRight = e;
        } else {
            n.rowRight = std::max(n.rowRight, e);
        }
    }

    // After the row's runs: its flags kept for the next.
    template <class Core>
    void afterDarkRuns(Core& core)
    {
        const int width = core.width();
        const std::uint8_t* rowFlags = core.rowFlags();
        std::uint8_t* flags = m_aboveFlags.data() + 1;
        if (core.rowBits()) {
            // Given with their bits, the flags are 0 and 1 already.
            std::memcpy(flags, rowFlags, std::size_t(width));
            return;
        }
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
    template <class Core>
    void afterRow(Core& core)
    {
        if (m_contacts.empty())
            return;
        std::size_t kept = 0;
        for (const Contact& c : m_contacts) {
            const std::uint32_t a = core.root(c.a), b = core.root(c.b);
            if (a == b) {
                core.template nodeOf<ShapePart>(a).diagonalRuns -= c.count;
                continue;
            }
            if (core.isFinished(a) | core.isFinished(b))
                continue;
            m_contacts[kept++] = {std::min(a, b), std::max(a, b), c.count};
        }
        m_contacts.resize(kept);
        if (m_contacts.size() > m_contactsAfterMerge + 2 * (std::size_t(core.width()) / 2 + 2)) {
            std::sort(m_contacts.begin(), m_contacts.end(),
                      [](const Contact& x, const Contact& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
            std::size_t out = 0;
            for (const Contact& c : m_contacts) {
                if (out > 0 && m_contacts[out - 1].a == c.a && m_contacts[out - 1].b == c.b)
                    m_contacts[out - 1].count += c.count;
                else
                    m_contacts[out++] = c;
            }
            m_contacts.resize(out);
            m_contactsAfterMerge = out;
        }
    }

    void hole(Node& n) { ++n.holes; }

    // The corner contacts in the compacted labels.
    template <class Core>
    void relabel(Core& core, const std::vector<std::uint32_t>& map)
    {
        for (Contact& c : m_contacts) {
            c.a = map[core.root(c.a)];
            c.b = map[core.root(c.b)];
        }
    }

    // No later row can join two regions: their corner contacts stay apart.
    void pictureDone() { m_contacts.clear(); }

    // The waiting first-row corners into the chains.
    [[gnu::always_inline]] void flushHead(Node& n)
    {
        if (n.headY >= 0)
            flushWaitingHead(n);
    }

    void flushWaitingHead(Node& n)
    {
        const std::int64_t y = n.headY;
        const std::int32_t l = n.headLeft, rr = n.headRight;
        n.headY = -1;
        std::uint32_t left = n.leftChain, right = n.rightChain;
        pushHull(left, l, y, true);
        pushHull(right, rr, y, false);
        n.leftChain = left;
        n.rightChain = right;
    }

    // The extent region r took in an earlier row (its last: an open region
    // has pixels in every row it spans) into its hull: the row's upper
    // corners go in with the lower ones of the row before, its lower ones
    // wait for the next row (or the object's end); a first row's corners
    // all wait. Done when the region is next given a run, joined or closed,
    // while its node is at hand, rather than in a pass over the regions
    // after each row.
    void settleRowExtent(Node& n)
    {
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
        flushHead(n);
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
    void settleEarlierRow(Node& n, std::int64_t row)
    {
        if (n.rowY >= 0 && n.rowY < row)
            settleRowExtent(n);
    }

    template <class Core>
    void merge(Core& core, std::uint32_t, Node& k, std::uint32_t gone, Node& g)
    {
        const std::int64_t row = core.row();
        settleEarlierRow(k, row);
        settleEarlierRow(g, row);
        flushHead(k);
        // A region joined in the row after its first (most joins in a
        // grainy picture) has no chains yet: its first-row corners go
        // straight onto the kept region's chains, whose vertices lie no
        // lower, in the order the chains take points.
        // Most lie inside the kept region's hull, which then stays as it is.
        if (g.headY >= 0 && g.leftChain == kNone) {
            const std::int64_t y = g.headY;
            std::uint32_t left = k.leftChain, right = k.rightChain;
            if (insideLastEdge(left, g.headLeft, y, true) && insideLastEdge(right, g.headRight, y, false)) {
                g.headY = -1;
            } else if ((left == kNone || m_hull[left].y <= y) && (right == kNone || m_hull[right].y <= y)) {
                const std::int32_t l = g.headLeft, r = g.headRight;
                g.headY = -1;
                pushHull(left, l, y, true);
                pushHull(right, r, y, false);
                k.leftChain = left;
                k.rightChain = right;
            }
        }
        flushHead(g);
        k.axisRuns += g.axisRuns;
        k.diagonalRuns += g.diagonalRuns;
        k.holes += g.holes;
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
        g.leftChain = g.rightChain = kNone;
        // The region kept began first: its first row is no lower.
        const std::int64_t goneTop = core.firstRow(gone);
        const auto mergeChain = [&](std::uint32_t kept, std::uint32_t joined, bool left) {
            if (joined == kNone)
                return kept;
            if (chainInside(kept, joined, left)) {
                freeChain(joined);
                return kept;
            }
            return mergeChains(kept, joined, goneTop, left);
        };
        const std::uint32_t left = mergeChain(k.leftChain, goneLeft, true);
        const std::uint32_t right = mergeChain(k.rightChain, goneRight, false);
        k.leftChain = left;
        k.rightChain = right;
    }

    // The finished object's shape: the hull's area and diameter from its
    // two chains, which go back to the pool.
    template <class Core>
    Done finish(Core& core, std::uint32_t, Node& n)
    {
        Done out{n.axisRuns, n.diagonalRuns, n.holes, 0, 0};
        if (n.leftChain == kNone && n.headY >= 0 && n.rowY == n.headY + 1 && n.pendingY == n.rowY
            && n.rowY < core.row()) {
            // Two rows and never joined to a region of more: most specks of a
            // grainy picture. Their six corners' hull, with no chains.
            twoRowHull(n, out);
            n.headY = -1;
            n.rowY = -1;
            return out;
        }
        settleEarlierRow(n, core.row());
        if (n.headY >= 0 && n.pendingY == n.headY + 1 && n.leftChain == kNone) {
            // One row: the hull is its extent's rectangle, one pixel high.
            const auto span = std::uint64_t(n.headRight - n.headLeft);
            out.hullTwiceArea = 2 * span;
            out.feretSquared = span * span + 1;
            n.headY = -1;
            return out;
        }
        flushHead(n);
        std::uint32_t left = n.leftChain, right = n.rightChain;
        if (n.pendingY >= 0) {
            const std::int64_t py = n.pendingY;
            const std::int32_t pl = n.pendingLeft, pr = n.pendingRight;
            pushHull(left, pl, py, true);
            pushHull(right, pr, py, false);
        }
        n.leftChain = n.rightChain = kNone;
        // Down the left chain, up the right one.
        takeChain(left, m_chainA);
        takeChain(right, m_polygon);
        m_polygon.insert(m_polygon.end(), m_chainA.rbegin(), m_chainA.rend());
        if (m_polygon.empty())
            return out;
        const std::int64_t x0 = m_polygon[0].first, y0 = m_polygon[0].second;
        __int128 twice = 0;
        std::uint64_t diameter = 0;
        for (std::size_t i = 0; i < m_polygon.size(); ++i) {
            const std::int64_t xi = m_polygon[i].first - x0, yi = m_polygon[i].second - y0;
            const std::size_t next = i + 1 == m_polygon.size() ? 0 : i + 1;
            const std::int64_t xn = m_polygon[next].first - x0, yn = m_polygon[next].second - y0;
            twice += __int128(xi) * yn - __int128(xn) * yi;
            for (std::size_t k = i + 1; k < m_polygon.size(); ++k) {
                const std::int64_t dx = m_polygon[k].first - m_polygon[i].first;
                const std::int64_t dy = m_polygon[k].second - m_polygon[i].second;
                diameter = std::max(diameter, std::uint64_t(dx * dx) + std::uint64_t(dy * dy));
            }
        }
        out.hullTwiceArea = std::uint64_t(twice < 0 ? -twice : twice);
        out.feretSquared = diameter;
        return out;
    }

    static constexpr std::size_t kFields = 5;
    template <class Object>
    static void report(const Done& d, Object& o, const ReportFrame&)
    {
        o.shape.axisRuns = d.axisRuns;
        o.shape.diagonalRuns = d.diagonalRuns;
        o.shape.holes = d.holes;
        o.shape.hullTwiceArea = d.hullTwiceArea;
        o.shape.feretSquared = d.feretSquared;
    }
    template <class Object>
    static void toFields(const Object& o, std::uint64_t* out)
    {
        out[0] = o.shape.axisRuns;
        out[1] = o.shape.diagonalRuns;
        out[2] = o.shape.holes;
        out[3] = o.shape.hullTwiceArea;
        out[4] = o.shape.feretSquared;
    }
    template <class Object>
    static void fromFields(const std::uint64_t* in, Object& o)
    {
        o.shape.axisRuns = in[0];
        o.shape.diagonalRuns = in[1];
        o.shape.holes = in[2];
        o.shape.hullTwiceArea = in[3];
        o.shape.feretSquared = in[4];
    }

    std::size_t bytes() const
    {
        return m_hull.capacity() * sizeof(HullPoint) + m_contacts.capacity() * sizeof(Contact)
               + (m_chainA.capacity() + m_chainB.capacity() + m_polygon.capacity()) * sizeof(m_chainA[0])
               + m_aboveFlags.capacity();
    }

    // The hulls' vertices, at most 4 a column an open object spans and 4
    // more, every column spanned twice (vertex pools grow by doubling); the
    // corner contacts (at most three a region once merged, two a run of a
    // row before); the lists of one hull being merged or closed; the
    // previous row's flags.
    // A picture of few rows holds no more vertices than its runs' corners
    // (4 a run, and 4 more an object), and in one row a hull is one run's.
    static std::uint64_t heldBytesFor(int width, std::int64_t height)
    {
        const std::uint64_t w = std::uint64_t(std::max(width, 0));
        const std::uint64_t rowLabels = w / 2 + 2;
        const std::uint64_t rows = std::uint64_t(std::max<std::int64_t>(height, 1));
        const std::uint64_t byRows = rows > (std::uint64_t(1) << 32) ? std::numeric_limits<std::uint64_t>::max()
                                                                      : 4 * (rows + 1) * rowLabels;
        const std::uint64_t hullPoints = std::min(8 * (w + 1) + 4 * rowLabels, byRows);
        const std::uint64_t oneHull = rows == 1 ? 8 : std::min(4 * (w + 2), byRows);
        return 2 * hullPoints * sizeof(HullPoint) + 16 * rowLabels * sizeof(Contact)
               + 3 * 2 * oneHull * sizeof(std::pair<std::int32_t, std::int64_t>) + (w + 9);
    }

private:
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

    [[gnu::always_inline]] std::uint32_t newHullPoint(std::int32_t x, std::int64_t y, std::uint32_t prev)
    {
        if (m_freeHull != kNone) {
            const std::uint32_t at = m_freeHull;
            m_freeHull = m_hull[at].prev;
            m_hull[at] = {y, x, prev};
            return at;
        }
        m_hull.push_back({y, x, prev});
        return std::uint32_t(m_hull.size() - 1);
    }

    // Removes the chain's last vertex; returns the new last.
    [[gnu::always_inline]] std::uint32_t popHullPoint(std::uint32_t last)
    {
        const std::uint32_t before = m_hull[last].prev;
        m_hull[last].prev = m_freeHull;
        m_freeHull = last;
        return before;
    }

    // Adds (x, y) to a chain of the hull, y at least that of its last
    // vertex: a monotone chain (Andrew's, with the roles of x and y
    // swapped). The left chain keeps the vertices where the outline turns
    // left going down, the right one the others; of two points on one row
    // of corners only the outer one can be a vertex.
    [[gnu::always_inline]] void pushHull(std::uint32_t& last, std::int32_t x, std::int64_t y, bool left)
    {
        if (last != kNone && m_hull[last].y == y) {
            if (left ? x >= m_hull[last].x : x <= m_hull[last].x)
                return;
            last = popHullPoint(last);
        }
        // Straight on down a vertical side: the last vertex moves down.
        if (last != kNone && m_hull[last].prev != kNone && (m_hull[last].x == x) & (m_hull[m_hull[last].prev].x == x)) {
            m_hull[last].y = y;
            return;
        }
        while (last != kNone && m_hull[last].prev != kNone) {
            const HullPoint a = m_hull[last];
            const HullPoint o = m_hull[a.prev];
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

    // The hull of a region of two rows whose first row still waits as its
    // head (headY, headLeft, headRight) and whose second is the row extent:
    // the corners the chains would take (the first row's upper ones, the
    // rows' shared edge's outer ones, the second row's lower ones), so the
    // same area and diameter.
    static void twoRowHull(const Node& n, Done& out)
    {
        const std::int64_t l[3] = {n.headLeft, std::min(n.rowLeft, n.pendingLeft), n.rowLeft};
        const std::int64_t r[3] = {n.headRight, std::max(n.rowRight, n.pendingRight), n.rowRight};
        // The middle corner of a side is a vertex only beyond the line
        // between the other two (rows one apart: beyond their mean).
        const bool leftMiddle = 2 * l[1] < l[0] + l[2];
        const bool rightMiddle = 2 * r[1] > r[0] + r[2];
        std::int64_t px[6], py[6];
        int count = 0;
        const auto vertex = [&](std::int64_t x, std::int64_t y) {
            px[count] = x;
            py[count++] = y;
        };
        // Down the left side, up the right one (relative rows).
        vertex(l[0], 0);
        if (leftMiddle)
            vertex(l[1], 1);
        vertex(l[2], 2);
        vertex(r[2], 2);
        if (rightMiddle)
            vertex(r[1], 1);
        vertex(r[0], 0);
        std::int64_t twice = 0;
        std::uint64_t diameter = 0;
        for (int i = 0; i < count; ++i) {
            const int next = i + 1 == count ? 0 : i + 1;
            twice += px[i] * py[next] - px[next] * py[i];
            for (int k = i + 1; k < count; ++k) {
                const std::int64_t dx = px[k] - px[i], dy = py[k] - py[i];
                diameter = std::max(diameter, std::uint64_t(dx * dx + dy * dy));
            }
        }
        out.hullTwiceArea = std::uint64_t(twice < 0 ? -twice : twice);
        out.feretSquared = diameter;
    }

    // A chain's vertices from its last to its first, and the chain freed.
    void takeChain(std::uint32_t last, std::vector<std::pair<std::int32_t, std::int64_t>>& out)
    {
        out.clear();
        while (last != kNone) {
            out.emplace_back(m_hull[last].x, m_hull[last].y);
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
        if (last == kNone || m_hull[last].prev == kNone)
            return false;
        const HullPoint& a = m_hull[last];
        const HullPoint& o = m_hull[a.prev];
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
        for (int seen = 0; b != kNone; b = m_hull[b].prev)
            if (++seen > kFew || !insideLastEdge(a, m_hull[b].x, m_hull[b].y, left))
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
        m_chainA.clear();
        std::uint32_t last = a;
        while (last != kNone && m_hull[last].y >= bTop) {
            m_chainA.emplace_back(m_hull[last].x, m_hull[last].y);
            last = popHullPoint(last);
        }
        takeChain(b, m_chainB);
        // Both lists run from the last row up: merged from their ends.
        auto i = m_chainA.rbegin(), j = m_chainB.rbegin();
        while (i != m_chainA.rend() || j != m_chainB.rend()) {
            const bool fromA = j == m_chainB.rend() || (i != m_chainA.rend() && i->second <= j->second);
            const auto& p = fromA ? *i++ : *j++;
            pushHull(last, p.first, p.second, left);
        }
        return last;
    }

    // The hulls' vertices in one pool (free ones linked from m_freeHull);
    // the corner contacts of four-connected regions that may still join.
    std::vector<HullPoint> m_hull;
    std::uint32_t m_freeHull = kNone;
    std::vector<Contact> m_contacts;
    std::size_t m_contactsAfterMerge = 0;
    std::vector<std::pair<std::int32_t, std::int64_t>> m_chainA, m_chainB, m_polygon;
    std::vector<std::uint8_t> m_aboveFlags;
    std::size_t m_prevAt = 0; // add's place along the row above, for the corner contacts
};

} // namespace measure::labelling
