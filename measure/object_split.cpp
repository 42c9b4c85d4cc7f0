#include "object_split.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace measure {

namespace {

// Squared distances along one line by the lower envelope of parabolas
// (Felzenszwalb and Huttenlocher): f[i] the squared distance so far (kFar
// where unknown), out[i] min over j of f[j] + (i - j)².
constexpr std::int64_t kFar = std::int64_t(1) << 40;

void envelope(const std::int64_t* f, std::int64_t* out, int n, std::vector<int>& v, std::vector<double>& z)
{
    v.resize(std::size_t(n));
    z.resize(std::size_t(n) + 1);
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (int q = 1; q < n; ++q) {
        double s;
        for (;;) {
            const int p = v[std::size_t(k)];
            s = (double(f[q] + std::int64_t(q) * q) - double(f[p] + std::int64_t(p) * p)) / (2.0 * (q - p));
            if (s <= z[std::size_t(k)] && k > 0)
                --k;
            else
                break;
        }
        if (s <= z[std::size_t(k)]) {
            v[0] = q; // k == 0: q replaces the only parabola
            z[1] = std::numeric_limits<double>::infinity();
            continue;
        }
        ++k;
        v[std::size_t(k)] = q;
        z[std::size_t(k)] = s;
        z[std::size_t(k) + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[std::size_t(k) + 1] < q)
            ++k;
        const std::int64_t p = v[std::size_t(k)];
        out[q] = f[p] + (q - p) * (q - p);
    }
}

// Each object pixel's squared distance to the nearest pixel off it, the
// box padded by one pixel off the object all round.
std::vector<std::uint32_t> squaredDistances(const std::uint8_t* mask, int width, int height)
{
    const int pw = width + 2;
    const int ph = height + 2;
    std::vector<std::int64_t> columns(std::size_t(pw) * std::size_t(ph));
    std::vector<std::int64_t> line(std::size_t(std::max(pw, ph)));
    std::vector<std::int64_t> out(line.size());
    std::vector<int> v;
    std::vector<double> z;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const bool on = x > 0 && y > 0 && x <= width && y <= height && mask[std::size_t(y - 1) * width + (x - 1)];
            columns[std::size_t(y) * pw + x] = on ? kFar : 0;
        }
    // Along the columns the nearest pixel off the object is the nearer of
    // the one above and the one below (the padding gives every column one
    // at each end): two sweeps, no envelope needed.
    for (int x = 0; x < pw; ++x) {
        std::int64_t since = 0;
        for (int y = 0; y < ph; ++y) {
            since = columns[std::size_t(y) * pw + x] == 0 ? 0 : since + 1;
            line[std::size_t(y)] = since;
        }
        since = 0;
        for (int y = ph - 1; y >= 0; --y) {
            std::int64_t& at = columns[std::size_t(y) * pw + x];
            since = at == 0 ? 0 : since + 1;
            const std::int64_t d = std::min(since, line[std::size_t(y)]);
            at = d * d;
        }
    }
    std::vector<std::uint32_t> result(std::size_t(width) * std::size_t(height));
    for (int y = 1; y <= height; ++y) {
        envelope(columns.data() + std::size_t(y) * pw, out.data(), pw, v, z);
        for (int x = 1; x <= width; ++x)
            result[std::size_t(y - 1) * width + (x - 1)] = std::uint32_t(out[std::size_t(x)]);
    }
    return result;
}

// `mask` with every light region that does not reach the box's border
// (a hole) set too. Light regions join across a side only when the
// object's pixels join at corners, and the other way round.
std::vector<std::uint8_t> withHolesFilled(const std::uint8_t* mask, int width, int height, Connectivity connectivity)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> filled(n, 1);
    std::vector<std::uint32_t> stack;
    const bool lightEight = connectivity == Connectivity::Four;
    const auto open = [&](std::size_t i) { return !mask[i] && filled[i]; };
    const auto take = [&](std::size_t begin, std::size_t end) {
        std::fill(filled.begin() + std::ptrdiff_t(begin), filled.begin() + std::ptrdiff_t(end), std::uint8_t(0));
    };
    const auto reach = [&](int x, int y) {
        if (open(std::size_t(y) * std::size_t(width) + std::size_t(x)))
            floodSpans(width, height, x, y, lightEight, open, take, stack);
    };
    for (int x = 0; x < width; ++x) {
        reach(x, 0);
        reach(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        reach(0, y);
        reach(width - 1, y);
    }
    return filled;
}

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

std::uint64_t splitBytesFor(std::int64_t width, std::int64_t height)
{
    const std::uint64_t pixels = std::uint64_t(std::max<std::int64_t>(width, 0)) * std::uint64_t(std::max<std::int64_t>(height, 0));
    const std::uint64_t padded =
        std::uint64_t(std::max<std::int64_t>(width, 0) + 2) * std::uint64_t(std::max<std::int64_t>(height, 0) + 2);
    // The distances as they are made (8 a padded pixel) and then 4 a pixel;
    // the order, the floods' parents and their peaks, the labels: 4 each.
    return padded * 8 + pixels * 20;
}

std::uint32_t splitTouching(const std::uint8_t* mask, int width, int height, Connectivity connectivity,
                            double depthPx, std::vector<std::uint32_t>& labels)
{
    const std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    labels.assign(n, 0);
    if (n == 0)
        return 0;
    // Distances within the outer outline: a hole is no outside, or the
    // ring of leaf around it would raise a maximum on each side of it.
    const std::vector<std::uint8_t> filled = withHolesFilled(mask, width, height, connectivity);
    const std::vector<std::uint32_t> squared = squaredDistances(filled.data(), width, height);
    // Highest first; among equals, reading order: counted by value (the
    // squared distances are at most the box's half side squared).
    std::uint32_t most = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (filled[i]) {
            most = std::max(most, squared[i]);
            ++count;
        }
    if (count == 0)
        return 0;
    std::vector<std::uint32_t> start(std::size_t(most) + 2, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (filled[i])
            ++start[std::size_t(most - squared[i]) + 1];
    for (std::size_t v = 1; v < start.size(); ++v)
        start[v] += start[v - 1];
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < n; ++i)
        if (filled[i])
            order[start[std::size_t(most - squared[i])]++] = std::uint32_t(i);

    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // Flood of each pixel reached (kNone before): union-find over pixel
    // indices, a root holding its flood's peak (squared) and whether it is
    // a part of its own for good.
    std::vector<std::uint32_t> parent(n, kNone);
    std::vector<std::uint32_t> peak(n, 0);
    std::vector<std::uint8_t> final(n, 0);
    // A maximum of less than this share of the highest seeds no part: a bump
    // on a large object (a petiole's end, a tooth) is no leaf of its own.
    constexpr double kLeastPeakShare = 0.25;
    const double highest = std::sqrt(double(squared[order.front()]));
    const bool eight = connectivity == Connectivity::Eight;
    const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    const int dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    std::uint32_t roots[8];
    // Neighbours as index offsets, for pixels off the box's border.
    std::ptrdiff_t offsets[8];
    int neighbours = 0;
    for (int k = 0; k < 8; ++k)
        if (eight || dx[k] == 0 || dy[k] == 0)
            offsets[neighbours++] = std::ptrdiff_t(dy[k]) * width + dx[k];
    for (const std::uint32_t p : order) {
        const int x = int(p % std::uint32_t(width));
        const int y = int(p / std::uint32_t(width));
        int found = 0;
        std::uint32_t steepest = kNone; // the reached neighbour farthest from the outside
        const bool inside = x > 0 && y > 0 && x + 1 < width && y + 1 < height;
        for (int k = 0; k < (inside ? neighbours : 8); ++k) {
            std::uint32_t q;
            if (inside) {
                q = std::uint32_t(std::ptrdiff_t(p) + offsets[k]);
            } else {
                if (!eight && dx[k] != 0 && dy[k] != 0)
                    continue;
                const int nx = x + dx[k];
                const int ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                q = std::uint32_t(ny) * std::uint32_t(width) + std::uint32_t(nx);
            }
            if (parent[q] == kNone)
                continue;
            if (steepest == kNone || squared[q] > squared[steepest])
                steepest = q;
            const std::uint32_t r = findRoot(parent, q);
            if (std::find(roots, roots + found, r) == roots + found)
                roots[found++] = r;
        }
        if (found == 0) {
            parent[p] = p;
            peak[p] = squared[p];
            continue;
        }
        // The highest flood absorbs the shallow ones (ties: the earlier root).
        std::uint32_t best = roots[0];
        for (int k = 1; k < found; ++k)
            if (peak[roots[k]] > peak[best] || (peak[roots[k]] == peak[best] && roots[k] < best))
                best = roots[k];
        for (int k = 0; k < found; ++k) {
            const std::uint32_t r = roots[k];
            if (r == best)
                continue;
            const double level = std::sqrt(double(squared[p]));
            const double height = std::sqrt(double(peak[r]));
            if (final[r] || (height - level >= depthPx && height >= kLeastPeakShare * highest)) {
                // Two parts meet here: both stay parts.
                final[r] = 1;
                final[best] = 1;
            } else {
                parent[r] = best;
            }
        }
        // The pixel goes with the flood of its steepest way up.
        parent[p] = findRoot(parent, steepest);
    }
    // Parts numbered in the reading order of their first pixels.
    std::vector<std::uint32_t> number(n, 0);
    std::uint32_t parts = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask[i])
            continue;
        const std::uint32_t r = findRoot(parent, std::uint32_t(i));
        if (number[r] == 0)
            number[r] = ++parts;
        labels[i] = number[r];
    }
    return parts;
}

} // namespace measure
