#pragma once

// The object labeller's part for an object's second moments: the sums of
// its pixels' x², x·y and y² (LabelledObject::sumXX, sumXY, sumYY), for the
// true area of an object under a perspective found after the picture's
// last row (measure::correctedArea to the second order).

#include "measure/object_labelling_core.h"

#include <bit>
#include <cstdint>

namespace measure::labelling {

struct MomentsPart : PartBase {
    // In scan rows; doubles, as a wide picture's sums pass 2^64. Each run
    // adds whole numbers, exact while below 2^53.
    struct Node {
        double sxx, sxy, syy;
    };
    using Done = Node;

    // Σ x and Σ x² over columns start .. end - 1 (S2(n) = (n - 1) n (2n - 1) / 6 for 0 .. n - 1).
    template <class Core>
    static void addRun(Core& core, Node& n, const Run& run)
    {
        const double a = run.start, b = run.end;
        const double sx = (b * (b - 1) - a * (a - 1)) / 2;
        const double sxx = ((b - 1) * b * (2 * b - 1) - (a - 1) * a * (2 * a - 1)) / 6;
        const double r = double(core.row());
        n.sxx += sxx;
        n.sxy += r * sx;
        n.syy += r * r * (b - a);
    }

    template <class Core>
    void start(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        n = {0, 0, 0};
        addRun(core, n, run);
    }

    template <class Core>
    void add(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        addRun(core, n, run);
    }

    template <class Core>
    void merge(Core&, std::uint32_t, Node& kept, std::uint32_t, Node& joined)
    {
        kept.sxx += joined.sxx;
        kept.sxy += joined.sxy;
        kept.syy += joined.syy;
    }

    template <class Core>
    Done finish(Core&, std::uint32_t, Node& n)
    {
        return n;
    }

    // After ExtentPart's report (o.sumX, o.sumY in picture rows): bottom-up
    // scan row r is picture row L - r, so Σ y² = n L² - 2 L Σ r + Σ r² and
    // Σ x y = L Σ x - Σ x r.
    template <class Object>
    static void report(const Done& d, Object& o, const ReportFrame& frame)
    {
        o.hasSecondMoments = true;
        o.sumXX = d.sxx;
        if (!frame.bottomUp) {
            o.sumXY = d.sxy;
            o.sumYY = d.syy;
            return;
        }
        const double n = double(o.pixels), last = double(frame.lastRow);
        const double sumR = n * last - double(o.sumY);
        o.sumXY = last * double(o.sumX) - d.sxy;
        o.sumYY = n * last * last - 2 * last * sumR + d.syy;
    }

    static constexpr std::size_t kFields = 3;
    template <class Object>
    static void toFields(const Object& o, std::uint64_t* out)
    {
        out[0] = std::bit_cast<std::uint64_t>(o.sumXX);
        out[1] = std::bit_cast<std::uint64_t>(o.sumXY);
        out[2] = std::bit_cast<std::uint64_t>(o.sumYY);
    }
    template <class Object>
    static void fromFields(const std::uint64_t* in, Object& o)
    {
        o.hasSecondMoments = true;
        o.sumXX = std::bit_cast<double>(in[0]);
        o.sumXY = std::bit_cast<double>(in[1]);
        o.sumYY = std::bit_cast<double>(in[2]);
    }
};

} // namespace measure::labelling
