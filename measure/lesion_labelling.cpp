#include "lesion_labelling.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

namespace measure {

namespace {

constexpr std::uint64_t kNoKey = ObjectLabeller::kNoKey;

// What a leaf's lesions need of it while they wait: the tallies of its kept
// lesions, and, once it is reported, its number. A leaf that joined another
// points to it (parent); a node lives while the leaf is open, while a
// waiting lesion names it, or while a node that joined it does.
struct LeafNode {
    std::uint64_t parent = kNoKey;
    std::uint64_t lesionPixels = 0;
    std::uint64_t lesions = 0;
    std::uint64_t number = 0; // once resolved: the leaf's number, 0 when the floor dropped it
    std::uint32_t refs = 0;   // waiting lesions and joined nodes naming it
    bool open = true;
    bool resolved = false;
};

// A kept lesion waiting for its leaf's number, as it is stored in memory
// and, beyond the share, in the temporary file.
struct WaitingLesion {
    LabelledObject lesion;
    std::uint64_t leafKey = kNoKey;
};

// A first-in first-out queue of waiting lesions: the first `share` in
// memory, the rest in an unnamed temporary file, read back in order.
class WaitingQueue {
public:
    explicit WaitingQueue(std::size_t share) : m_share(std::max<std::size_t>(share, 1)) {}
    ~WaitingQueue()
    {
        if (m_file)
            std::fclose(m_file);
    }
    WaitingQueue(const WaitingQueue&) = delete;
    WaitingQueue& operator=(const WaitingQueue&) = delete;

    bool empty() const { return m_memory.empty() && m_inFile == 0; }
    WaitingLesion& front() { return m_memory.front(); }
    std::uint64_t spilled() const { return m_spilled; }
    const std::string& failure() const { return m_failure; }

    void push(const WaitingLesion& w)
    {
        // Behind a lesion in the file, a new one goes to the file too, so
        // the order holds.
        if (m_inFile == 0 && m_memory.size() < m_share) {
            m_memory.push_back(w);
            return;
        }
        if (!m_file)
            m_file = std::tmpfile();
        if (!m_file || std::fseek(m_file, 0, SEEK_END) != 0
            || std::fwrite(&w, sizeof w, 1, m_file) != 1) {
            // No file to wait in: the lesion waits in memory, out of its
            // place only if earlier ones are in the file (then failed).
            if (m_inFile > 0)
                m_failure = "the lesions' temporary file cannot be written";
            m_memory.push_back(w);
            return;
        }
        ++m_inFile;
        ++m_spilled;
    }

    void pop()
    {
        m_memory.pop_front();
        if (m_memory.empty() && m_inFile > 0)
            readBack();
    }

private:
    void readBack()
    {
        const std::uint64_t count = std::min<std::uint64_t>(m_inFile, m_share);
        std::vector<WaitingLesion> chunk(count);
        if (std::fseek(m_file, long(m_readAt), SEEK_SET) != 0
            || std::fread(chunk.data(), sizeof(WaitingLesion), count, m_file) != count) {
            m_failure = "the lesions' temporary file cannot be read back";
            m_inFile = 0;
            return;
        }
        m_readAt += count * sizeof(WaitingLesion);
        m_inFile -= count;
        m_memory.assign(chunk.begin(), chunk.end());
        if (m_inFile == 0) {
            // Empty again: start the file over rather than let it grow.
            std::fclose(m_file);
            m_file = nullptr;
            m_readAt = 0;
        }
    }

    std::size_t m_share;
    std::deque<WaitingLesion> m_memory;
    std::FILE* m_file = nullptr;
    std::uint64_t m_inFile = 0;
    std::uint64_t m_readAt = 0;
    std::uint64_t m_spilled = 0;
    std::string m_failure;
};

// Values waiting for their turn in the reading order of a key (a pixel's
// row × width + column), taken in increasing key order: the first `share`
// in memory, beyond that written to an unnamed temporary file as sorted
// runs and read back through a small buffer per run, merged by key. For
// what an ObjectLabeller reports in number order but ends in another.
template <class T>
class OrderedWaiting {
public:
    explicit OrderedWaiting(std::size_t share) : m_share(std::max<std::size_t>(share, 1)) {}
    ~OrderedWaiting()
    {
        if (m_file)
            std::fclose(m_file);
    }
    OrderedWaiting(const OrderedWaiting&) = delete;
    OrderedWaiting& operator=(const OrderedWaiting&) = delete;

    void push(std::uint64_t key, const T& value)
    {
        m_memory.push_back({key, value});
        std::push_heap(m_memory.begin(), m_memory.end(), later);
        if (m_memory.size() >= m_share)
            spill();
    }

    // The value of `key`, when it is the smallest key waiting; none
    // otherwise (nothing is taken then). Smaller keys are never asked for
    // again, so they are dropped on the way.
    std::optional<T> take(std::uint64_t key)
    {
        while (true) {
            const Item* first = smallest();
            if (!first || first->key > key)
                return std::nullopt;
            const Item item = *first;
            popSmallest();
            if (item.key == key)
                return item.value;
        }
    }

    std::uint64_t spilled() const { return m_spilled; }
    const std::string& failure() const { return m_failure; }

private:
    struct Item {
        std::uint64_t key;
        T value;
    };
    struct Run {
        long offset = 0;          // of its next item not yet buffered, in bytes
        std::uint64_t unread = 0; // items in the file not yet buffered
        std::vector<Item> buffer; // read ahead, in order
        std::size_t next = 0;     // in buffer
    };
    static bool later(const Item& a, const Item& b) { return a.key > b.key; }

    void spill()
    {
        if (!m_file)
            m_file = std::tmpfile();
        std::sort(m_memory.begin(), m_memory.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
        if (!m_file || std::fseek(m_file, 0, SEEK_END) != 0) {
            // No file to wait in: they wait in memory.
            std::make_heap(m_memory.begin(), m_memory.end(), later);
            m_share = m_memory.size() * 2;
            return;
        }
        const long offset = std::ftell(m_file);
        if (std::fwrite(m_memory.data(), sizeof(Item), m_memory.size(), m_file) != m_memory.size()) {
            std::make_heap(m_memory.begin(), m_memory.end(), later);
            m_share = m_memory.size() * 2;
            return;
        }
        m_spilled += m_memory.size();
        Run run;
        run.offset = offset;
        run.unread = m_memory.size();
        m_runs.push_back(std::move(run));
        m_memory.clear();
        refill(m_runs.size() - 1);
    }

    // Reads the next items of a run; its head joins the merge.
    void refill(std::size_t index)
    {
        Run& run = m_runs[index];
        const std::size_t count = std::size_t(std::min<std::uint64_t>(run.unread, kReadAhead));
        run.buffer.resize(count);
        run.next = 0;
        if (count == 0)
            return;
        if (std::fseek(m_file, run.offset, SEEK_SET) != 0
            || std::fread(run.buffer.data(), sizeof(Item), count, m_file) != count) {
            m_failure = "the lesions' temporary file cannot be read back";
            run.unread = 0;
            run.buffer.clear();
            return;
        }
        run.offset += long(count * sizeof(Item));
        run.unread -= count;
        m_heads.push({run.buffer.front().key, index});
    }

    const Item* smallest() const
    {
        const Item* inMemory = m_memory.empty() ? nullptr : &m_memory.front();
        if (m_heads.empty())
            return inMemory;
        const Run& run = m_runs[m_heads.top().second];
        const Item* inFile = &run.buffer[run.next];
        return inMemory && inMemory->key < inFile->key ? inMemory : inFile;
    }

    void popSmallest()
    {
        const bool fromMemory =
            !m_memory.empty() && (m_heads.empty() || m_memory.front().key < m_heads.top().first);
        if (fromMemory) {
            std::pop_heap(m_memory.begin(), m_memory.end(), later);
            m_memory.pop_back();
            return;
        }
        const std::size_t index = m_heads.top().second;
        m_heads.pop();
        Run& run = m_runs[index];
        if (++run.next < run.buffer.size())
            m_heads.push({run.buffer[run.next].key, index});
        else if (run.unread > 0)
            refill(index);
        else
            std::vector<Item>().swap(run.buffer);
    }

    static constexpr std::size_t kReadAhead = 64;
    std::size_t m_share;
    std::vector<Item> m_memory; // a heap, smallest key first
    std::FILE* m_file = nullptr;
    std::vector<Run> m_runs;
    using Head = std::pair<std::uint64_t, std::size_t>; // key, run
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> m_heads;
    std::uint64_t m_spilled = 0;
    std::string m_failure;
};

} // namespace

struct LesionLabeller::State {
    State(int width, std::int64_t height, const LesionOptions& o, LeafSink keptSink, LeafSink droppedSink,
          LesionSink lesionSink)
        : width(std::max(width, 0)), options(o), kept(std::move(keptSink)), dropped(std::move(droppedSink)),
          lesionOut(std::move(lesionSink)), waiting(o.waitingInMemory), endedTallies(o.waitingInMemory),
          pending(o.waitingInMemory), mask(std::size_t(std::max(width, 0)))
    {
        LabellingOptions leafOptions;
        leafOptions.connectivity = o.connectivity;
        leafOptions.order = o.order;
        leafOptions.minPixels = o.minLeafPixels;
        leafOptions.waitingInMemory = o.waitingInMemory;
        LabellingOptions lesionOptions = leafOptions;
        lesionOptions.minPixels = o.minLesionPixels;
        leafOptions.measureShape = o.measureShape;
        leafLabeller = std::make_unique<ObjectLabeller>(
            width, height, leafOptions, [this](const LabelledObject& leaf) { reportLeaf(leaf, true); },
            [this](const LabelledObject& leaf) { reportLeaf(leaf, false); });
        leafLabeller->setMergedSink([this](std::uint64_t gone, std::uint64_t keptKey) { join(gone, keptKey); });
        leafLabeller->setEndedSink([this](const LabelledObject& leaf) { leafEnded(leaf); });
        // Only lesions of at least the floor reach the tallies; specks are
        // heard of at their end and forgotten.
        lesionLabeller = std::make_unique<ObjectLabeller>(
            width, height, lesionOptions, [this](const LabelledObject& lesion) { lesionInOrder(lesion); });
        lesionLabeller->setEndedSink([this](const LabelledObject& lesion) { lesionEnded(lesion); });
    }

    // A lesion's last row was the one before: its leaf is still open, fed
    // up to that row.
    void lesionEnded(const LabelledObject& lesion)
    {
        if (lesionEndedOut)
            lesionEndedOut(lesion);
        if (lesion.pixels < options.minLesionPixels)
            return;
        const std::uint64_t leafKey = leafLabeller->keyAt(lesion.lastFedX);
        if (leafKey == kNoKey)
            return; // cannot happen: a lesion pixel is a leaf pixel
        LeafNode& leaf = nodes[leafKey];
        leaf.lesionPixels += lesion.pixels;
        leaf.lesions += 1;
        if (lesionOut) {
            leaf.refs += 1;
            pending.push(readingKey(lesion), leafKey);
        }
    }

    // The place of an object's first pixel in the reading order of the
    // picture: the order both labellers report in, whatever the feeding order.
    std::uint64_t readingKey(const LabelledObject& o) const
    {
        return std::uint64_t(o.firstY) * std::uint64_t(width) + std::uint64_t(o.firstX);
    }

    // A leaf's last row has passed: its tallies are final and wait, in the
    // temporary file beyond a share, for its turn to be reported.
    void leafEnded(const LabelledObject& leaf)
    {
        const auto found = nodes.find(leaf.key);
        if (found != nodes.end()) {
            LeafNode& node = found->second;
            if (node.lesions > 0)
                endedTallies.push(readingKey(leaf), LeafLesions{node.lesionPixels, node.lesions});
            node.lesionPixels = 0;
            node.lesions = 0;
            node.open = false;
            // Kept while waiting lesions name it, for its number.
            if (node.refs == 0)
                nodes.erase(found);
        }
        if (leafEndedOut)
            leafEndedOut(leaf);
    }

    void join(std::uint64_t gone, std::uint64_t keptKey)
    {
        const auto found = nodes.find(gone);
        if (found == nodes.end())
            return;
        // References stay valid when the table grows; iterators do not.
        LeafNode& goneNode = found->second;
        LeafNode& keptNode = nodes[keptKey];
        keptNode.lesionPixels += goneNode.lesionPixels;
        keptNode.lesions += goneNode.lesions;
        if (goneNode.refs == 0) {
            nodes.erase(gone);
            return;
        }
        goneNode.lesionPixels = 0;
        goneNode.lesions = 0;
        goneNode.open = false;
        goneNode.parent = keptKey;
        keptNode.refs += 1;
    }

    void reportLeaf(const LabelledObject& leaf, bool isKept)
    {
        const LeafLesions tallies = endedTallies.take(readingKey(leaf)).value_or(LeafLesions{});
        const auto found = nodes.find(leaf.key);
        if (found != nodes.end()) {
            LeafNode& node = found->second;
            node.resolved = true;
            node.number = isKept ? leaf.number : 0;
        }
        if (isKept) {
            keptPixels += tallies.lesionPixels;
            keptLesionCount += tallies.lesions;
            if (kept)
                kept(leaf, tallies);
        } else if (dropped) {
            dropped(leaf, tallies);
        }
        drain();
    }

    void lesionInOrder(const LabelledObject& lesion)
    {
        if (!lesionOut)
            return;
        const std::optional<std::uint64_t> leafKey = pending.take(readingKey(lesion));
        if (!leafKey)
            return; // cannot happen: every kept lesion ended first
        waiting.push(WaitingLesion{lesion, *leafKey});
        drain();
    }

    // The leaf a node stands for now: joins followed to the open or reported one.
    LeafNode& rootOf(std::uint64_t key)
    {
        LeafNode* node = &nodes[key];
        while (node->parent != kNoKey)
            node = &nodes[node->parent];
        return *node;
    }

    void release(std::uint64_t key)
    {
        while (key != kNoKey) {
            const auto found = nodes.find(key);
            if (found == nodes.end())
                return;
            LeafNode& node = found->second;
            node.refs -= 1;
            if (node.refs > 0 || node.open)
                return;
            const std::uint64_t parent = node.parent;
            nodes.erase(found);
            key = parent;
        }
    }

    // The waiting lesions whose leaves have their numbers, in order.
    void drain()
    {
        while (!waiting.empty()) {
            WaitingLesion& w = waiting.front();
            const LeafNode& leaf = rootOf(w.leafKey);
            if (!leaf.resolved)
                return;
            if (leaf.number != 0) {
                LabelledLesion out{w.lesion, leaf.number};
                out.lesion.number = ++lesionNumber;
                out.lesion.lastFedX = 0;
                lesionOut(out);
            }
            const std::uint64_t key = w.leafKey;
            waiting.pop();
            release(key);
        }
    }

    void addRow(const std::uint8_t* dark, const std::uint8_t* lesion, const std::uint32_t* argb = nullptr)
    {
        if (finished)
            return;
        // Locals, so that the compiler neither reads the row's end and the
        // mask's address again after every byte stored nor leaves it scalar.
        std::uint8_t* out = mask.data();
        const int count = width;
        for (int x = 0; x < count; ++x)
            out[x] = std::uint8_t((dark[x] != 0) & (lesion[x] != 0));
        lesionLabeller->addRow(mask.data());
        leafLabeller->addRow(dark, argb);
    }

    void finish()
    {
        if (finished)
            return;
        finished = true;
        lesionLabeller->finish();
        leafLabeller->finish();
        drain();
    }

    int width;
    LesionOptions options;
    LeafSink kept;
    LeafSink dropped;
    LesionSink lesionOut;
    std::unique_ptr<ObjectLabeller> leafLabeller;
    std::unique_ptr<ObjectLabeller> lesionLabeller;
    std::unordered_map<std::uint64_t, LeafNode> nodes;
    ObjectSink leafEndedOut;
    ObjectSink lesionEndedOut;
    WaitingQueue waiting;
    // The tallies of leaves that ended, until they are reported.
    OrderedWaiting<LeafLesions> endedTallies;
    // Kept lesions that ended and wait for their turn in the lesions' order:
    // each holds its leaf's key at its end.
    OrderedWaiting<std::uint64_t> pending;
    std::vector<std::uint8_t> mask;
    std::uint64_t lesionNumber = 0;
    std::uint64_t keptPixels = 0;
    std::uint64_t keptLesionCount = 0;
    bool finished = false;
};

LesionLabeller::LesionLabeller(int width, std::int64_t height, const LesionOptions& options, LeafSink kept,
                               LeafSink dropped, LesionSink lesions)
    : m_state(std::make_unique<State>(width, height, options, std::move(kept), std::move(dropped),
                                      std::move(lesions)))
{
}

LesionLabeller::~LesionLabeller() = default;

void LesionLabeller::addRow(const std::uint8_t* dark, const std::uint8_t* lesion) { m_state->addRow(dark, lesion); }

void LesionLabeller::addRow(const std::uint8_t* dark, const std::uint8_t* lesion, const std::uint32_t* argb)
{
    m_state->addRow(dark, lesion, argb);
}

void LesionLabeller::finish() { m_state->finish(); }

const ObjectLabeller& LesionLabeller::leaves() const { return *m_state->leafLabeller; }

std::uint64_t LesionLabeller::keptLesionPixels() const { return m_state->keptPixels; }

std::uint64_t LesionLabeller::keptLesions() const { return m_state->keptLesionCount; }

std::uint64_t LesionLabeller::spilledLesions() const
{
    return m_state->waiting.spilled() + m_state->endedTallies.spilled() + m_state->pending.spilled();
}

void LesionLabeller::setLeafEndedSink(ObjectSink ended) { m_state->leafEndedOut = std::move(ended); }

void LesionLabeller::setLesionEndedSink(ObjectSink ended) { m_state->lesionEndedOut = std::move(ended); }

std::string LesionLabeller::failure() const
{
    for (const std::string* f : {&m_state->leafLabeller->failure(), &m_state->lesionLabeller->failure(),
                                 &m_state->waiting.failure(), &m_state->endedTallies.failure(),
                                 &m_state->pending.failure()})
        if (!f->empty())
            return *f;
    return {};
}

std::uint64_t LesionLabeller::heldBytesFor(int width, const LesionOptions& options)
{
    LabellingOptions labelling;
    labelling.order = options.order;
    labelling.waitingInMemory = options.waitingInMemory;
    const std::uint64_t w = std::uint64_t(std::max(width, 0));
    // Two labellers; the lesion mask row; the shares of the three waiting
    // lines (lesion rows, ended leaves' tallies, ended lesions' leaves); the
    // tallies of the open leaves (at most one a run) with the hash table's own.
    LabellingOptions leaves = labelling;
    leaves.measureShape = options.measureShape;
    return ObjectLabeller::heldBytesFor(width, labelling) + ObjectLabeller::heldBytesFor(width, leaves) + w
           + std::uint64_t(options.waitingInMemory) * (sizeof(WaitingLesion) + 24 + 16)
           + (w / 2 + 2) * (sizeof(LeafNode) + 32);
}

} // namespace measure
