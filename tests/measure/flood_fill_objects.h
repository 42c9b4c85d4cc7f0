#pragma once

// An obviously right labelling for the tests to check the streaming one
// against: a breadth-first flood fill over a whole mask.

#include "measure/object_labelling.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace object_reference {

using measure::Connectivity;
using measure::LabelledObject;

// A picture of dark flags, row by row.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dark;

    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0; }
};

// The slow and obvious way: a breadth-first flood fill from each unlabelled
// dark pixel in reading order, and each object's holes as everything its
// bounding box (one pixel wider all round) holds that a flood from the
// border cannot reach without crossing the object, using the light pixels'
// connectivity.
inline std::vector<LabelledObject> floodFillObjects(const Mask& m, Connectivity connectivity, std::uint64_t minPixels = 0)
{
    const bool corners = connectivity == Connectivity::Eight;
    std::vector<int> label(m.dark.size(), 0);
    std::vector<LabelledObject> objects;
    const auto neighbours = [](bool withCorners) {
        std::vector<std::pair<int, int>> n{{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        if (withCorners)
            n.insert(n.end(), {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}});
        return n;
    };
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            if (!m.at(x, y) || label[std::size_t(y) * m.width + x] != 0)
                continue;
            const int id = int(objects.size()) + 1;
            LabelledObject o;
            o.firstX = x;
            o.firstY = y;
            std::int64_t right = x, bottom = y;
            o.left = x;
            o.top = y;
            std::deque<std::pair<int, int>> todo{{x, y}};
            label[std::size_t(y) * m.width + x] = id;
            while (!todo.empty()) {
                auto [px, py] = todo.front();
                todo.pop_front();
                ++o.pixels;
                o.sumX += px;
                o.sumY += py;
                o.left = std::min<std::int64_t>(o.left, px);
                o.top = std::min<std::int64_t>(o.top, py);
                right = std::max<std::int64_t>(right, px);
                bottom = std::max<std::int64_t>(bottom, py);
                if (px == 0 || py == 0 || px == m.width - 1 || py == m.height - 1)
                    o.touchesEdge = true;
                for (auto [dx, dy] : neighbours(corners)) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height || !m.at(nx, ny))
                        continue;
                    int& l = label[std::size_t(ny) * m.width + nx];
                    if (l == 0) {
                        l = id;
                        todo.emplace_back(nx, ny);
                    }
                }
            }
            o.width = right - o.left + 1;
            o.height = bottom - o.top + 1;

            // Outside of the object within its padded box.
            const int bx = int(o.left) - 1, by = int(o.top) - 1;
            const int bw = int(o.width) + 2, bh = int(o.height) + 2;
            std::vector<std::uint8_t> outside(std::size_t(bw) * bh, 0);
            const auto mine = [&](int lx, int ly) {
                const int gx = lx + bx, gy = ly + by;
                return gx >= 0 && gy >= 0 && gx < m.width && gy < m.height
                       && label[std::size_t(gy) * m.width + gx] == id;
            };
            std::deque<std::pair<int, int>> flood{{0, 0}};
            outside[0] = 1;
            std::uint64_t outsideCount = 0;
            while (!flood.empty()) {
                auto [lx, ly] = flood.front();
                flood.pop_front();
                ++outsideCount;
                for (auto [dx, dy] : neighbours(!corners)) {
                    const int nx = lx + dx, ny = ly + dy;
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || outside[std::size_t(ny) * bw + nx]
                        || mine(nx, ny))
                        continue;
                    outside[std::size_t(ny) * bw + nx] = 1;
                    flood.emplace_back(nx, ny);
                }
            }
            o.holePixels = std::uint64_t(bw) * std::uint64_t(bh) - outsideCount - o.pixels;
            objects.push_back(o);
        }
    std::uint64_t number = 0;
    for (LabelledObject& o : objects)
        o.number = o.pixels >= minPixels ? ++number : 0;
    return objects;
}

} // namespace object_reference
