#pragma once

// The object labeller's part that writes each run and each join of two
// regions to a LabelRunsLog (LabellingOptions::runs), so that the objects'
// pixels can be read again once they are numbered: the label picture and
// the outlines. Each region gets a provisional id when it starts; the
// object reports the id its region ends with (LabelledObject::runsId).

#include "measure/label_runs.h"
#include "measure/object_labelling_core.h"

#include <cstdint>

namespace measure::labelling {

struct RunsPart : PartBase {
    struct Node {
        std::uint64_t id;
    };
    struct Done {
        std::uint64_t id;
    };

    LabelRunsLog* log = nullptr;

    template <class Core>
    void beginPicture(Core& core)
    {
        log = core.options().runs;
        log->begin(core.height(), core.options().order);
    }

    template <class Core>
    void start(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        n.id = log->newRegion();
        log->run(core.row(), run.start, run.end, n.id);
    }

    template <class Core>
    void add(Core& core, std::uint32_t, Node& n, const Run& run)
    {
        log->run(core.row(), run.start, run.end, n.id);
    }

    template <class Core>
    void merge(Core&, std::uint32_t, Node& kept, std::uint32_t, Node& joined)
    {
        log->merged(joined.id, kept.id);
    }

    template <class Core>
    Done finish(Core&, std::uint32_t, Node& n)
    {
        return {n.id};
    }

    template <class Object>
    static void report(const Done& d, Object& o, const ReportFrame&)
    {
        o.runsId = d.id;
    }

    static constexpr std::size_t kFields = 1;
    template <class Object>
    static void toFields(const Object& o, std::uint64_t* out)
    {
        out[0] = o.runsId;
    }
    template <class Object>
    static void fromFields(const std::uint64_t* in, Object& o)
    {
        o.runsId = in[0];
    }

    std::size_t bytes() const { return log ? log->bytes() : 0; }
};

} // namespace measure::labelling
