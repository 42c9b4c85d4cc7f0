#pragma once

// The object labeller's part for an object's box and centroid: the columns
// and rows it spans and the sums of its pixels' columns and rows.

#include "measure/object_labelling_core.h"

#include <algorithm>
#include <cstdint>

namespace measure::labelling {

struct ExtentPart : PartBase {
    struct Node {
        std::uint64_t sumX;
        std::uint64_t sumY; // of scan rows
        std::int32_t left;  // columns
        std::int32_t right;
    };
    struct Done {
        std::uint64_t sumX, sumY;
        std::int32_t left, width;
    };

    // Sum of start .. end - 1: (end (end - 1) - start (start - 1)) / 2, both products even.
    static std::uint64_t columnSum(const Run& run)
    {
        const auto start = std::uint64_t(run.start);
        const auto end = std::uint64_t(run.end);
        return (end * (end - 1) - start * (start - 1)) / 2;
    }

    template <class Core>
    void start(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        n.sumX = columnSum(run);
        n.sumY = std::uint64_t(core.row()) * std::uint64_t(run.end - run.start);
        n.left = run.start;
        n.right = run.end - 1;
    }

    template <class Core>
    void add(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        n.sumX += columnSum(run);
        n.sumY += std::uint64_t(core.row()) * std::uint64_t(run.end - run.start);
        n.left = std::min(n.left, run.start);
        n.right = std::max(n.right, run.end - 1);
    }

    template <class Core>
    void merge(Core&, std::uint32_t, Node& kept, std::uint32_t, Node& joined)
    {
        kept.sumX += joined.sumX;
        kept.sumY += joined.sumY;
        kept.left = std::min(kept.left, joined.left);
        kept.right = std::max(kept.right, joined.right);
    }

    template <class Core>
    Done finish(Core&, std::uint32_t, Node& n)
    {
        return {n.sumX, n.sumY, n.left, n.right - n.left + 1};
    }

    // After the core's fields: the sum of rows counts picture rows, bottom-up
    // scan row r being picture row lastRow - r.
    template <class Object>
    static void report(const Done& d, Object& o, const ReportFrame& frame)
    {
        o.left = d.left;
        o.width = d.width;
        o.sumX = d.sumX;
        o.sumY = frame.bottomUp ? o.pixels * std::uint64_t(frame.lastRow) - d.sumY : d.sumY;
    }

    static constexpr std::size_t kFields = 4;
    template <class Object>
    static void toFields(const Object& o, std::uint64_t* out)
    {
        out[0] = std::uint64_t(o.firstX - o.left);
        out[1] = std::uint64_t(o.width);
        out[2] = o.sumX - o.pixels * std::uint64_t(o.left);
        out[3] = o.sumY - o.pixels * std::uint64_t(o.top);
    }
    template <class Object>
    static void fromFields(const std::uint64_t* in, Object& o)
    {
        o.left = o.firstX - std::int64_t(in[0]);
        o.width = std::int64_t(in[1]);
        o.sumX = in[2] + o.pixels * std::uint64_t(o.left);
        o.sumY = in[3] + o.pixels * std::uint64_t(o.top);
    }
};

} // namespace measure::labelling
