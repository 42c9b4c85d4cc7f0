#include "object_outline.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace measure {

namespace {

// Directions in clockwise order on the screen (y down): a right turn is +1.
enum Direction : int { Right = 0, Down = 1, Left = 2, Up = 3 };

// An edge of a pixel square between the object and what is not it, directed
// so that the object lies on its right (y down).
struct Edge {
    OutlinePoint from;
    OutlinePoint to;
    int direction;
};

std::uint64_t keyOf(const OutlinePoint& p)
{
    return (std::uint64_t(std::uint32_t(p.y)) << 32) | std::uint32_t(p.x);
}

struct Span {
    std::int64_t start, end;
};

// The horizontal edges on grid line y between the row above (`above`) and
// the row below (`below`): where exactly one of them is the object's.
void horizontalEdges(std::int64_t y, const std::vector<Span>& above, const std::vector<Span>& below,
                     std::vector<Edge>& edges)
{
    std::vector<std::int64_t> cuts;
    cuts.reserve(2 * (above.size() + below.size()));
    for (const auto* spans : {&above, &below})
        for (const Span& s : *spans) {
            cuts.push_back(s.start);
            cuts.push_back(s.end);
        }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::size_t a = 0, b = 0;
    int pieceType = 0;
    std::int64_t pieceStart = 0;
    const auto close = [&](std::int64_t at) {
        if (pieceType == 1) // the object above only: the bottom of its pixels, leftwards
            edges.push_back({{at, y}, {pieceStart, y}, Left});
        else if (pieceType == 2) // below only: the top of its pixels, rightwards
            edges.push_back({{pieceStart, y}, {at, y}, Right});
    };
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::int64_t p = cuts[i];
        while (a < above.size() && above[a].end <= p)
            ++a;
        while (b < below.size() && below[b].end <= p)
            ++b;
        const bool inAbove = a < above.size() && above[a].start <= p;
        const bool inBelow = b < below.size() && below[b].start <= p;
        const int type = inAbove == inBelow ? 0 : inAbove ? 1 : 2;
        if (type != pieceType) {
            close(p);
            pieceType = type;
            pieceStart = p;
        }
    }
    if (!cuts.empty())
        close(cuts.back());
}

// Splits a closed walk that passes a corner more than once into simple rings.
void splitAtRepeats(const OutlineRing& walk, std::vector<OutlineRing>& out)
{
    OutlineRing stack;
    std::unordered_map<std::uint64_t, std::size_t> at;
    for (const OutlinePoint& p : walk) {
        const auto found = at.find(keyOf(p));
        if (found == at.end()) {
            at.emplace(keyOf(p), stack.size());
            stack.push_back(p);
            continue;
        }
        const std::size_t i = found->second;
        out.emplace_back(stack.begin() + std::ptrdiff_t(i), stack.end());
        for (std::size_t k = i + 1; k < stack.size(); ++k)
            at.erase(keyOf(stack[k]));
        stack.resize(i + 1);
    }
    if (stack.size() >= 4)
        out.push_back(std::move(stack));
}

// Whether the point (px / 2, py / 2), py odd, lies inside `ring` (even-odd).
bool containsDoubled(const OutlineRing& ring, std::int64_t px, std::int64_t py)
{
    bool inside = false;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const OutlinePoint& p = ring[i];
        const OutlinePoint& q = ring[(i + 1) % ring.size()];
        if (p.x != q.x)
            continue;
        const std::int64_t y0 = 2 * std::min(p.y, q.y);
        const std::int64_t y1 = 2 * std::max(p.y, q.y);
        if (py > y0 && py < y1 && 2 * p.x > px)
            inside = !inside;
    }
    return inside;
}

} // namespace

std::int64_t twiceArea(const OutlineRing& ring)
{
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const OutlinePoint& p = ring[i];
        const OutlinePoint& q = ring[(i + 1) % ring.size()];
        sum += p.x * q.y - q.x * p.y;
    }
    return sum;
}

void ObjectOutline::addRun(std::int64_t row, std::int64_t start, std::int64_t end)
{
    if (end > start)
        m_runs.push_back({row, start, end});
}

std::vector<OutlineRing> ObjectOutline::rings(bool cornersJoin) const
{
    std::vector<Edge> edges;
    std::vector<Span> previous, current;
    std::int64_t previousRow = 0;
    bool havePrevious = false;
    const std::vector<Span> none;
    for (std::size_t i = 0; i < m_runs.size();) {
        const std::int64_t row = m_runs[i].row;
        current.clear();
        for (; i < m_runs.size() && m_runs[i].row == row; ++i)
            current.push_back({m_runs[i].start, m_runs[i].end});
        const bool adjacent = havePrevious && previousRow == row - 1;
        if (havePrevious && !adjacent)
            horizontalEdges(previousRow + 1, previous, none, edges);
        horizontalEdges(row, adjacent ? previous : none, current, edges);
        for (const Span& s : current) {
            edges.push_back({{s.start, row + 1}, {s.start, row}, Up});
            edges.push_back({{s.end, row}, {s.end, row + 1}, Down});
        }
        std::swap(previous, current);
        previousRow = row;
        havePrevious = true;
    }
    if (havePrevious)
        horizontalEdges(previousRow + 1, previous, none, edges);

    // Each corner has one edge leaving it, or two where the object's pixels
    // (or what is not the object) touch only at that corner.
    std::unordered_map<std::uint64_t, std::array<std::uint32_t, 2>> leaving;
    leaving.reserve(edges.size());
    constexpr std::uint32_t kNoEdge = ~std::uint32_t{0};
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        auto [it, added] = leaving.try_emplace(keyOf(edges[e].from), std::array<std::uint32_t, 2>{kNoEdge, kNoEdge});
        it->second[it->second[0] == kNoEdge ? 0 : 1] = e;
    }
    // At such a corner, turning left keeps the object's two pixels in one
    // ring (they are joined), turning right keeps them apart.
    std::vector<char> used(edges.size(), 0);
    std::vector<OutlineRing> out;
    for (std::uint32_t first = 0; first < edges.size(); ++first) {
        if (used[first])
            continue;
        std::vector<std::uint32_t> walk;
        std::uint32_t e = first;
        while (true) {
            used[e] = 1;
            walk.push_back(e);
            const auto& next = leaving.at(keyOf(edges[e].to));
            std::uint32_t chosen = next[0];
            if (next[1] != kNoEdge) {
                const int turn = cornersJoin ? (edges[e].direction + 3) % 4 : (edges[e].direction + 1) % 4;
                chosen = edges[next[0]].direction == turn ? next[0] : next[1];
            }
            if (chosen == first || used[chosen])
                break;
            e = chosen;
        }
        OutlineRing ring;
        for (std::size_t k = 0; k < walk.size(); ++k) {
            const Edge& edge = edges[walk[k]];
            const Edge& before = edges[walk[(k + walk.size() - 1) % walk.size()]];
            if (edge.direction != before.direction)
                ring.push_back(edge.from);
        }
        out.push_back(std::move(ring));
    }
    return out;
}

std::vector<OutlinePolygon> ObjectOutline::polygons() const
{
    std::vector<OutlineRing> simple;
    for (const OutlineRing& walk : rings(false))
        splitAtRepeats(walk, simple);
    std::vector<OutlinePolygon> polygons;
    std::vector<std::int64_t> areas;
    std::vector<const OutlineRing*> holes;
    for (OutlineRing& ring : simple) {
        const std::int64_t area = twiceArea(ring);
        if (area > 0) {
            polygons.push_back({std::move(ring), {}});
            areas.push_back(area);
        } else if (area < 0) {
            holes.push_back(&ring);
        }
    }
    for (const OutlineRing* hole : holes) {
        // A point inside the hole near its first edge: the centre of the
        // pixel on that edge's left (the object lies on its right).
        const OutlinePoint& p = (*hole)[0];
        const OutlinePoint& q = (*hole)[1];
        const std::int64_t dx = q.x > p.x ? 1 : q.x < p.x ? -1 : 0;
        const std::int64_t dy = q.y > p.y ? 1 : q.y < p.y ? -1 : 0;
        // Left of (dx, dy) with y down is (dy, -dx).
        const std::int64_t px = 2 * p.x + dx + dy;
        const std::int64_t py = 2 * p.y + dy - dx;
        std::size_t best = polygons.size();
        for (std::size_t k = 0; k < polygons.size(); ++k)
            if ((best == polygons.size() || areas[k] < areas[best]) && containsDoubled(polygons[k].outer, px, py))
                best = k;
        if (best == polygons.size())
            best = 0;
        if (!polygons.empty())
            polygons[best].holes.push_back(*hole);
    }
    return polygons;
}

OutlineRing ObjectOutline::outerRing(Connectivity connectivity) const
{
    std::vector<OutlineRing> all = rings(connectivity == Connectivity::Eight);
    OutlineRing* best = nullptr;
    std::int64_t bestArea = 0;
    for (OutlineRing& ring : all) {
        const std::int64_t area = twiceArea(ring);
        if (!best || area > bestArea) {
            best = &ring;
            bestArea = area;
        }
    }
    return best ? std::move(*best) : OutlineRing();
}

} // namespace measure
