#pragma once

// The object labeller's part for an object's colour classes: how many of
// its pixels are of each class, read from the alpha byte of the rows'
// colours, where a taught colour model wrote each pixel's class number
// (measure::writeClassNumbers). Composed only with LabellingOptions::classes
// above 0: a run without classes does not have it at all.

#include "measure/colour_classes.h"
#include "measure/object_labelling_core.h"

#include <algorithm>
#include <cstdint>

namespace measure::labelling {

static_assert(ClassedObject::kCounters >= std::size_t(kMostClasses) && (ClassedObject::kCounters & (ClassedObject::kCounters - 1)) == 0,
              "a class number masked to the counters' bits");

struct ClassPixelsPart : PartBase {
    // Eight counters: a class number is read as its low three bits, so a
    // stray alpha byte can never count outside them.
    struct Node {
        std::uint64_t counts[ClassedObject::kCounters];
    };
    using Done = Node;

    template <class Core>
    static void addRun(Core& core, Node& n, const Run& run)
    {
        const std::uint32_t* argb = core.rowArgb();
        if (!argb)
            return;
        for (int x = run.start; x < run.end; ++x)
            ++n.counts[(argb[x] >> 24) & (ClassedObject::kCounters - 1)];
    }

    template <class Core>
    void start(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        std::fill(std::begin(n.counts), std::end(n.counts), std::uint64_t{0});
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
        for (std::size_t k = 0; k < ClassedObject::kCounters; ++k)
            kept.counts[k] += joined.counts[k];
    }

    template <class Core>
    Done finish(Core&, std::uint32_t, Node& n)
    {
        return n;
    }

    static void report(const Done& d, ClassedObject& o, const ReportFrame&)
    {
        std::copy(std::begin(d.counts), std::end(d.counts), o.classPixels.begin());
    }

    static constexpr std::size_t kFields = ClassedObject::kCounters;
    static void toFields(const ClassedObject& o, std::uint64_t* out) { std::copy(o.classPixels.begin(), o.classPixels.end(), out); }
    static void fromFields(const std::uint64_t* in, ClassedObject& o)
    {
        std::copy(in, in + kFields, o.classPixels.begin());
    }
};

} // namespace measure::labelling
