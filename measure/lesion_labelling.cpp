#include "lesion_labelling.h"
#include "spill_file.h"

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

// Records appended to an unnamed temporary file and read back by offset
// (see SpillFile: buffered, in TMPDIR).
class RecordFile {
public:
    // The byte offset the records went to; none when they cannot be written.
    template <class T>
    std::optional<long> append(const T* records, std::size_t count)
    {
        const auto offset = long(m_file.size());
        if (!m_file.append(records, count * sizeof(T)))
            return std::nullopt;
        return offset;
    }

    template <class T>
    bool read(long offset, T* records, std::size_t count)
    {
        return m_file.read(std::uint64_t(offset), records, count * sizeof(T));
    }

    // Why the file failed, in the system's words, for a failure line.
    std::string failure(const char* doing) const
    {
        return std::string("the lesions' temporary file cannot be ") + doing
               + (m_file.failed() ? ": " + m_file.failure() : std::string());
    }

private:
    SpillFile m_file;
};

// A first-in first-out queue: the first `share` in memory, the rest in a
// temporary file, read back in order.
template <class T>
class WaitingQueue {
public:
    explicit WaitingQueue(std::size_t share) : m_share(std::max<std::size_t>(share, 1)) {}

    bool empty() const { return m_memory.empty() && m_inFile == 0; }
    const T& front() const { return m_memory.front(); }
    std::uint64_t spilled() const { return m_spilled; }
    const std::string& failure() const { return m_failure; }

    void push(const T& value)
    {
        // Behind a value in the file, a new one goes to the file too, so
        // the order holds.
        if (m_inFile == 0 && m_memory.size() < m_share) {
            m_memory.push_back(value);
            return;
        }
        const std::optional<long> at = m_file.append(&value, 1);
        if (!at) {
            // The run fails at once; memory does not grow meanwhile.
            m_failure = m_file.failure("written");
            return;
        }
        if (m_inFile == 0)
            m_readAt = *at;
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
        const std::size_t count = std::size_t(std::min<std::uint64_t>(m_inFile, m_share));
        std::vector<T> chunk(count);
        if (!m_file.read(m_readAt, chunk.data(), count)) {
            m_failure = m_file.failure("read back");
            m_inFile = 0;
            return;
        }
        m_readAt += long(count * sizeof(T));
        m_inFile -= count;
        m_memory.assign(chunk.begin(), chunk.end());
    }

    std::size_t m_share;
    std::deque<T> m_memory;
    RecordFile m_file;
    std::uint64_t m_inFile = 0;
    long m_readAt = 0;
    std::uint64_t m_spilled = 0;
    std::string m_failure;
};

// Values waiting for their turn in the order of a key, taken smallest key
// first: the first `share` in memory, beyond that written to an unnamed
// temporary file as sorted runs and read back through a small buffer per
// run, merged by key. For what an ObjectLabeller reports in number order
// (the reading order of first pixels) but ends in another.
template <class Key, class T>
class OrderedWaiting {
public:
    explicit OrderedWaiting(std::size_t share) : m_share(std::max<std::size_t>(share, 1)) {}

    void push(const Key& key, const T& value)
    {
        m_memory.push_back({key, value});
        std::push_heap(m_memory.begin(), m_memory.end(), later);
        if (m_memory.size() >= m_share)
            spill();
    }

    // The smallest key waiting; null when none is.
    const Key* smallestKey() const
    {
        const Item* first = smallest();
        return first ? &first->key : nullptr;
    }

    // The value of the smallest key; something must wait.
    T takeSmallest()
    {
        const T value = smallest()->value;
        popSmallest();
        return value;
    }

    // The value of `key`, when it is the smallest key waiting; none
    // otherwise (nothing is taken then). Smaller keys are never asked for
    // again, so they are dropped on the way.
    std::optional<T> take(const Key& key)
    {
        while (const Key* first = smallestKey()) {
            if (key < *first)
                return std::nullopt;
            const bool found = !(*first < key);
            const T value = takeSmallest();
            if (found)
                return value;
        }
        return std::nullopt;
    }

    std::uint64_t spilled() const { return m_spilled; }
    const std::string& failure() const { return m_failure; }

private:
    struct Item {
        Key key;
        T value;
    };
    struct Run {
        long offset = 0;          // of its next item not yet buffered, in bytes
        std::uint64_t unread = 0; // items in the file not yet buffered
        std::vector<Item> buffer; // read ahead, in order
        std::size_t next = 0;     // in buffer
    };
    static bool later(const Item& a, const Item& b) { return b.key < a.key; }

    void spill()
    {
        std::sort(m_memory.begin(), m_memory.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
        const std::optional<long> at = m_file.append(m_memory.data(), m_memory.size());
        if (!at) {
            // The run fails at once; memory does not grow meanwhile.
            m_failure = m_file.failure("written");
            m_memory.clear();
            return;
        }
        m_spilled += m_memory.size();
        Run run;
        run.offset = *at;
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
        if (!m_file.read(run.offset, run.buffer.data(), count)) {
            m_failure = m_file.failure("read back");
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
        const bool fromMemory = !m_memory.empty() && (m_heads.empty() || m_memory.front().key < m_heads.top().first);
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
    RecordFile m_file;
    std::vector<Run> m_runs;
    using Head = std::pair<Key, std::size_t>; // key, run
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> m_heads;
    std::uint64_t m_spilled = 0;
    std::string m_failure;
};

// A kept lesion whose leaf is reported, waiting for its turn, with the
// leaf's number (0 when the floor dropped the leaf).
struct WaitingLesion {
    LabelledObject lesion;
    std::uint64_t leaf = 0;
};

// The reading keys of a leaf and of one of its lesions: the lesions of an
// ended leaf wait under these until the leaf is reported.
using LeafAndLesion = std::pair<std::uint64_t, std::uint64_t>;

// An open leaf's lesions so far: their tallies and, with lesion rows, the
// lesions themselves (in memory, and in chunks of the temporary file).
struct OpenLeaf {
    std::uint64_t lesionPixels = 0;
    std::uint64_t lesions = 0;
    std::vector<LabelledObject> waiting;
    std::vector<std::pair<long, std::uint64_t>> chunks; // offset, count
};

} // namespace

struct LesionLabeller::State {
    State(int width, std::int64_t height, const LesionOptions& o, LeafSink keptSink, LeafSink droppedSink,
          LesionSink lesionSink)
        : width(std::max(width, 0)), options(o), share(std::max<std::size_t>(o.waitingInMemory, 1)),
          kept(std::move(keptSink)), dropped(std::move(droppedSink)), lesionOut(std::move(lesionSink)),
          endedTallies(o.waitingInMemory), byLeaf(o.waitingInMemory), byLesion(o.waitingInMemory),
          lesionOrder(o.waitingInMemory), mask(std::size_t(std::max(width, 0)))
    {
        LabellingOptions leafOptions;
        leafOptions.connectivity = o.connectivity;
        leafOptions.order = o.order;
        leafOptions.minPixels = o.minLeafPixels;
        leafOptions.waitingInMemory = o.waitingInMemory;
        leafOptions.secondMoments = o.secondMoments;
        LabellingOptions lesionOptions = leafOptions;
        lesionOptions.minPixels = o.minLesionPixels;
        leafOptions.measureShape = o.measureShape;
        leafOptions.classes = o.classes;
        leafOptions.runs = o.leafRuns;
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

    // The place of an object's first pixel in the reading order of the
    // picture: the order both labellers report in, whatever the feeding order.
    std::uint64_t readingKey(const LabelledObject& o) const
    {
        return std::uint64_t(o.firstY) * std::uint64_t(width) + std::uint64_t(o.firstX);
    }

    // A lesion's last row was the one before: its leaf is still open, fed
    // up to that row. The lesion waits with the leaf until the leaf ends.
    void lesionEnded(const LabelledObject& lesion)
    {
        if (lesionEndedOut)
            lesionEndedOut(lesion);
        if (lesion.pixels < options.minLesionPixels)
            return;
        const std::uint64_t leafKey = leafLabeller->keyAt(lesion.lastFedX);
        if (leafKey == kNoKey)
            return; // cannot happen: a lesion pixel is a leaf pixel
        OpenLeaf& leaf = open[leafKey];
        leaf.lesionPixels += lesion.pixels;
        leaf.lesions += 1;
        if (lesionOut) {
            leaf.waiting.push_back(lesion);
            if (++lesionsInMemory > share)
                spillOpenLeaves();
        }
    }

    // Past the share, every open leaf writes the lesions it holds in memory
    // to the temporary file, as a chunk it reads back when it ends: one pass
    // over the open leaves for every `share` lesions.
    void spillOpenLeaves()
    {
        for (auto& [key, leaf] : open) {
            if (leaf.waiting.empty())
                continue;
            const std::optional<long> at = chunkFile.append(leaf.waiting.data(), leaf.waiting.size());
            if (!at) {
                // The run fails at once; memory does not grow meanwhile.
                if (chunkFailure.empty())
                    chunkFailure = chunkFile.failure("written");
                lesionsInMemory -= leaf.waiting.size();
                std::vector<LabelledObject>().swap(leaf.waiting);
                continue;
            }
            leaf.chunks.emplace_back(*at, leaf.waiting.size());
            spilledCount += leaf.waiting.size();
            lesionsInMemory -= leaf.waiting.size();
            std::vector<LabelledObject>().swap(leaf.waiting);
        }
    }

    void join(std::uint64_t gone, std::uint64_t keptKey)
    {
        const auto found = open.find(gone);
        if (found == open.end())
            return;
        OpenLeaf goneLeaf = std::move(found->second);
        open.erase(found);
        OpenLeaf& keptLeaf = open[keptKey];
        keptLeaf.lesionPixels += goneLeaf.lesionPixels;
        keptLeaf.lesions += goneLeaf.lesions;
        keptLeaf.waiting.insert(keptLeaf.waiting.end(), goneLeaf.waiting.begin(), goneLeaf.waiting.end());
        keptLeaf.chunks.insert(keptLeaf.chunks.end(), goneLeaf.chunks.begin(), goneLeaf.chunks.end());
    }

    // A leaf's last row has passed: its tallies are final and wait for its
    // turn to be reported; so do its lesions, under its first pixel.
    void leafEnded(const LabelledObject& leaf)
    {
        const auto found = open.find(leaf.key);
        if (found != open.end()) {
            OpenLeaf& node = found->second;
            const std::uint64_t at = readingKey(leaf);
            if (node.lesions > 0)
                endedTallies.push(at, LeafLesions{node.lesionPixels, node.lesions});
            for (const auto& [offset, count] : node.chunks) {
                std::vector<LabelledObject> chunk(count);
                if (!chunkFile.read(offset, chunk.data(), count)) {
                    chunkFailure = chunkFile.failure("read back");
                    continue;
                }
                for (const LabelledObject& lesion : chunk)
                    byLeaf.push({at, readingKey(lesion)}, lesion);
            }
            for (const LabelledObject& lesion : node.waiting)
                byLeaf.push({at, readingKey(lesion)}, lesion);
            lesionsInMemory -= node.waiting.size();
            open.erase(found);
        }
        if (leafEndedOut)
            leafEndedOut(leaf);
    }

    void reportLeaf(const LabelledObject& leaf, bool isKept)
    {
        const std::uint64_t at = readingKey(leaf);
        const LeafLesions tallies = endedTallies.take(at).value_or(LeafLesions{});
        // Its lesions now know their leaf's number, and wait for their turn.
        while (const LeafAndLesion* next = byLeaf.smallestKey()) {
            if (next->first != at)
                break;
            const std::uint64_t lesionAt = next->second;
            byLesion.push(lesionAt, WaitingLesion{byLeaf.takeSmallest(), isKept ? leaf.number : 0});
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

    // The lesions' own labeller reports each kept lesion once every lesion
    // before it has ended: the order the lesion rows go out in.
    void lesionInOrder(const LabelledObject& lesion)
    {
        if (!lesionOut)
            return;
        lesionOrder.push(readingKey(lesion));
        drain();
    }

    // The lesions whose turn has come and whose leaves have their numbers.
    void drain()
    {
        while (!lesionOrder.empty()) {
            const std::optional<WaitingLesion> next = byLesion.take(lesionOrder.front());
            if (!next)
                return;
            lesionOrder.pop();
            if (next->leaf != 0) {
                LabelledLesion out{next->lesion, next->leaf};
                out.lesion.number = ++lesionNumber;
                out.lesion.lastFedX = 0;
                out.lesion.key = 0;
                lesionOut(out);
            }
        }
    }

    void addRow(const std::uint8_t* dark, const std::uint8_t* lesion, const std::uint32_t* argb = nullptr,
                const std::uint64_t* darkBits = nullptr)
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
        leafLabeller->addRow(dark, argb, darkBits);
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
    std::size_t share;
    LeafSink kept;
    LeafSink dropped;
    LesionSink lesionOut;
    ObjectSink leafEndedOut;
    ObjectSink lesionEndedOut;
    std::unique_ptr<ObjectLabeller> leafLabeller;
    std::unique_ptr<ObjectLabeller> lesionLabeller;
    // The open leaves that hold lesions, by their current key.
    std::unordered_map<std::uint64_t, OpenLeaf> open;
    std::size_t lesionsInMemory = 0; // waiting with open leaves
    RecordFile chunkFile;
    std::uint64_t spilledCount = 0;
    std::string chunkFailure;
    // The tallies of leaves that ended, until they are reported.
    OrderedWaiting<std::uint64_t, LeafLesions> endedTallies;
    // Lesions of leaves that ended, until the leaf is reported.
    OrderedWaiting<LeafAndLesion, LabelledObject> byLeaf;
    // Lesions whose leaf is reported, until their turn.
    OrderedWaiting<std::uint64_t, WaitingLesion> byLesion;
    // The lesions' order, as their labeller reports them.
    WaitingQueue<std::uint64_t> lesionOrder;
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

void LesionLabeller::addRow(const std::uint8_t* dark, const std::uint8_t* lesion, const std::uint32_t* argb,
                            const std::uint64_t* darkBits)
{
    m_state->addRow(dark, lesion, argb, darkBits);
}

void LesionLabeller::finish() { m_state->finish(); }

const ObjectLabeller& LesionLabeller::leaves() const { return *m_state->leafLabeller; }

std::uint64_t LesionLabeller::keptLesionPixels() const { return m_state->keptPixels; }

std::uint64_t LesionLabeller::keptLesions() const { return m_state->keptLesionCount; }

std::uint64_t LesionLabeller::spilledLesions() const
{
    return m_state->spilledCount + m_state->endedTallies.spilled() + m_state->byLeaf.spilled()
           + m_state->byLesion.spilled() + m_state->lesionOrder.spilled();
}

void LesionLabeller::setLeafEndedSink(ObjectSink ended) { m_state->leafEndedOut = std::move(ended); }

void LesionLabeller::setLesionEndedSink(ObjectSink ended) { m_state->lesionEndedOut = std::move(ended); }

std::string LesionLabeller::failure() const
{
    const std::string& chunkFailure = m_state->chunkFailure;
    for (const std::string* f : {&m_state->leafLabeller->failure(), &m_state->lesionLabeller->failure(), &chunkFailure, &m_state->endedTallies.failure(), &m_state->byLeaf.failure(),
                                 &m_state->byLesion.failure(), &m_state->lesionOrder.failure()})
        if (!f->empty())
            return *f;
    return {};
}

std::uint64_t LesionLabeller::heldBytesFor(int width, const LesionOptions& options, std::int64_t height)
{
    LabellingOptions labelling;
    labelling.order = options.order;
    labelling.waitingInMemory = options.waitingInMemory;
    labelling.secondMoments = options.secondMoments;
    const std::uint64_t w = std::uint64_t(std::max(width, 0));
    // Two labellers; the lesion mask row; the shares: lesions with open
    // leaves, ended leaves' tallies, lesions by leaf, by lesion, the order;
    // the open leaves (at most one a run) with the hash table's own.
    LabellingOptions leaves = labelling;
    leaves.measureShape = options.measureShape;
    leaves.classes = options.classes;
    // No more lesions wait than the picture's rows make.
    const std::uint64_t rows = std::uint64_t(std::max<std::int64_t>(height, 1));
    const std::uint64_t waiting = rows > (std::uint64_t(1) << 40)
                                      ? std::uint64_t(options.waitingInMemory)
                                      : std::min<std::uint64_t>(options.waitingInMemory, rows * (w / 2 + 2));
    return ObjectLabeller::heldBytesFor(width, labelling, height) + ObjectLabeller::heldBytesFor(width, leaves, height)
           + w + waiting * (sizeof(LabelledObject) + 24 + (sizeof(LabelledObject) + 16) + (sizeof(WaitingLesion) + 8) + 8)
           + (w / 2 + 2) * (sizeof(OpenLeaf) + 32);
}

} // namespace measure
