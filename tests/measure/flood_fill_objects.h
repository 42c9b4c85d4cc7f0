#pragma once

// An obviously right labelling for the tests to check the streaming one
// against: a breadth-first flood fill over a whole mask.

#include "measure/object_labelling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <tuple>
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

// The colour the tests give the pixel at (x, y): samples that vary from
// pixel to pixel and row to row.
inline std::uint32_t colourAt(int x, int y)
{
    const std::uint32_t h = (std::uint32_t(x) * 2654435761u) ^ (std::uint32_t(y) * 40503u + 12345u);
    return 0xFF000000u | (h & 0xFFFFFFu);
}

// The Crofton perimeter with four directions as scikit-image computes it:
// every 2 x 2 window over the object's mask (padded with light) coded
// 1 · bottom right + 2 · top right + 4 · bottom left + 8 · top left, and
// each code's count weighted from its table.
inline double croftonPerimeter(const std::vector<std::pair<int, int>>& pixels)
{
    int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);
    for (auto [x, y] : pixels) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    const int w = right - left + 3, h = bottom - top + 3;
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    for (auto [x, y] : pixels)
        mask[std::size_t(y - top + 1) * w + (x - left + 1)] = 1;
    std::array<std::uint64_t, 16> counts{};
    for (int y = 1; y < h; ++y)
        for (int x = 1; x < w; ++x) {
            const auto at = [&](int cx, int cy) { return int(mask[std::size_t(cy) * w + cx]); };
            ++counts[std::size_t(at(x, y) + 2 * at(x, y - 1) + 4 * at(x - 1, y) + 8 * at(x - 1, y - 1))];
        }
    const double pi = 3.14159265358979323846;
    const double coefs[16] = {0, pi / 4 * (1 + 1 / std::sqrt(2.0)), pi / (4 * std::sqrt(2.0)),
                              pi / (2 * std::sqrt(2.0)), 0, pi / 4 * (1 + 1 / std::sqrt(2.0)), 0,
                              pi / (4 * std::sqrt(2.0)), pi / 4, pi / 2, pi / (4 * std::sqrt(2.0)),
                              pi / (4 * std::sqrt(2.0)), pi / 4, pi / 2, 0, 0};
    double total = 0;
    for (std::size_t k = 0; k < 16; ++k)
        total += coefs[k] * double(counts[k]);
    return total;
}

// The convex hull of the pixel squares' corners by Andrew's monotone chain
// (sorted by x), its doubled area and the largest squared distance between
// two of its vertices.
inline std::pair<std::uint64_t, std::uint64_t> hullOfSquares(const std::vector<std::pair<int, int>>& pixels)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> corners;
    for (auto [x, y] : pixels)
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 2; ++dy)
                corners.emplace_back(x + dx, y + dy);
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    const auto cross = [](auto o, auto a, auto b) {
        return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> hull(2 * corners.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0)
            --k;
        hull[k++] = corners[i];
    }
    for (std::size_t i = corners.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0)
            --k;
        hull[k++] = corners[i];
    }
    hull.resize(k - 1);
    std::int64_t twice = 0;
    std::uint64_t diameter = 0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const auto& a = hull[i];
        const auto& b = hull[(i + 1) % hull.size()];
        twice += a.first * b.second - b.first * a.second;
        for (const auto& c : hull)
            diameter = std::max<std::uint64_t>(diameter, std::uint64_t((a.first - c.first) * (a.first - c.first)
                                                                       + (a.second - c.second) * (a.second - c.second)));
    }
    return {std::uint64_t(std::abs(twice)), diameter};
}

// The slow and obvious way: a breadth-first flood fill from each unlabelled
// dark pixel in reading order, and each object's holes as everything its
// bounding box (one pixel wider all round) holds that a flood from the
// border cannot reach without crossing the object, using the light pixels'
// connectivity.
// Each object's shape too: the Crofton perimeter as scikit-image's table
// gives it into `perimeters` (one an object, when given), the rest into
// LabelledObject::shape, the runs counted pixel by pixel from the labels.
inline std::vector<LabelledObject> floodFillObjects(const Mask& m, Connectivity connectivity, std::uint64_t minPixels = 0,
                                                    std::vector<double>* perimetersOut = nullptr)
{
    std::vector<double> perimeters;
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
            std::vector<std::pair<int, int>> own;
            std::deque<std::pair<int, int>> todo{{x, y}};
            label[std::size_t(y) * m.width + x] = id;
            while (!todo.empty()) {
                auto [px, py] = todo.front();
                todo.pop_front();
                ++o.pixels;
                own.emplace_back(px, py);
                const std::uint32_t colour = colourAt(px, py);
                o.shape.sumR += (colour >> 16) & 0xFF;
                o.shape.sumG += (colour >> 8) & 0xFF;
                o.shape.sumB += colour & 0xFF;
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
            const auto ours = [&](int px, int py) {
                return px >= 0 && py >= 0 && px < m.width && py < m.height
                       && label[std::size_t(py) * m.width + px] == id;
            };
            for (auto [px, py] : own) {
                o.shape.axisRuns += !ours(px + 1, py) + !ours(px, py - 1);
                o.shape.diagonalRuns += !ours(px - 1, py - 1) + !ours(px + 1, py - 1);
            }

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
            // Holes: the pieces of what is neither the object nor outside it.
            std::vector<std::uint8_t> seen = outside;
            for (int ly = 0; ly < bh; ++ly)
                for (int lx = 0; lx < bw; ++lx) {
                    if (seen[std::size_t(ly) * bw + lx] || mine(lx, ly))
                        continue;
                    ++o.shape.holes;
                    std::deque<std::pair<int, int>> piece{{lx, ly}};
                    seen[std::size_t(ly) * bw + lx] = 1;
                    while (!piece.empty()) {
                        auto [qx, qy] = piece.front();
                        piece.pop_front();
                        for (auto [dx, dy] : neighbours(!corners)) {
                            const int nx = qx + dx, ny = qy + dy;
                            if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || seen[std::size_t(ny) * bw + nx]
                                || mine(nx, ny))
                                continue;
                            seen[std::size_t(ny) * bw + nx] = 1;
                            piece.emplace_back(nx, ny);
                        }
                    }
                }
            std::tie(o.shape.hullTwiceArea, o.shape.feretSquared) = hullOfSquares(own);
            perimeters.push_back(croftonPerimeter(own));
            objects.push_back(o);
        }
    std::uint64_t number = 0;
    for (LabelledObject& o : objects)
        o.number = o.pixels >= minPixels ? ++number : 0;
    if (perimetersOut)
        *perimetersOut = std::move(perimeters);
    return objects;
}

} // namespace object_reference
