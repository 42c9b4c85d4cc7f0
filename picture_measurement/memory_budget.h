#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace platform {
class SystemMemory;
}

namespace picture_measurement {

class MemoryBudget;

// Memory taken from a MemoryBudget for as long as this lives (moved, it
// passes its share on); given back on every way out of the work that needed
// it. An empty reservation holds nothing.
class MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation();

    std::uint64_t bytes() const { return m_bytes; }
    void release();

private:
    friend class MemoryBudget;
    MemoryReservation(MemoryBudget* budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}

    MemoryBudget* m_budget = nullptr;
    std::uint64_t m_bytes = 0;
};

// The memory that the parallel jobs of a run share for what a decoder must
// hold for a whole picture. A job asks for its picture's share and waits
// until the jobs before it have given back enough; jobs are served in the
// order they asked, so a large picture is not passed over for ever by small
// ones. A job holds at most one reservation at a time: all others hold a
// share that they give back without waiting for anything, so the waits end.
// Safe to use from several threads at once; outlives its reservations.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : m_total(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t totalBytes() const { return m_total; }
    std::uint64_t reservedBytes() const;
    int waitingJobs() const;

    // Waits until `bytes` fit beside the other jobs' shares, then holds them.
    // More than the whole budget is refused at once, whatever the others
    // hold, with a sentence for the user ("needs 4096 MiB, the memory budget
    // is 2048 MiB"); 0 bytes are granted at once.
    std::variant<MemoryReservation, std::string> reserve(std::uint64_t bytes);

    // Adds `bytes` to `reservation` (empty, or of this budget) at once when
    // they fit beside every share held now, for what a job learns it needs
    // only as it goes (the objects' runs for the exports). Never waits: a
    // job that waited here while holding its share could wait for ever. An
    // empty text, or why not ("the memory budget of 64 MiB has 3 MiB free,
    // not 8 MiB more").
    std::string tryGrow(MemoryReservation& reservation, std::uint64_t bytes);

private:
    friend class MemoryReservation;
    void giveBack(std::uint64_t bytes);

    const std::uint64_t m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_reserved = 0;
    std::uint64_t m_nextTicket = 0; // the ticket the next job to ask draws
    std::uint64_t m_serving = 0;    // the ticket whose turn it is
};

// The budget when none is given: half the physical memory, so the pictures
// of a run leave room for everything else on the machine; 1 GiB when the
// system does not tell its memory.
std::uint64_t defaultMemoryBudget(const platform::SystemMemory& memory);

// Whole MiB, rounded up, for messages.
std::uint64_t mebibytesRoundedUp(std::uint64_t bytes);

// A size as written on the command line: a whole number of bytes, or with
// K, M, G or T (binary: 2G is 2 × 1024³ bytes), optionally followed by "B"
// or "iB", any case. nullopt for anything else, zero included.
std::optional<std::uint64_t> parseByteSize(const std::string& text);

} // namespace picture_measurement
