/*
 * Tracks a shared byte budget that jobs reserve from in arrival order, plus helpers to pick a
 * default budget and parse sizes. reserve gives each caller a ticket and blocks it until that
 * ticket is served and its bytes fit. A MemoryReservation owns its bytes and hands them back
 * through giveBack when destroyed or overwritten, which wakes waiting callers. tryGrow adds bytes
 * without waiting and returns a message when they do not fit.
 */
#include "memory_budget.h"

#include "platform/system_memory.h"

#include <QtGlobal>

#include <cctype>
#include <charconv>
#include <limits>

namespace picture_measurement {

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : m_budget(other.m_budget), m_bytes(other.m_bytes)
{
    // The moved-from reservation forgets the budget, so the same bytes are not given back twice.
    other.m_budget = nullptr;
    other.m_bytes = 0;
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept
{
    if (this != &other) {
        // Bytes this reservation held are returned before it takes over the other's.
        release();
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_budget = nullptr;
        other.m_bytes = 0;
    }
    return *this;
}

MemoryReservation::~MemoryReservation() { release(); }

void MemoryReservation::release()
{
    if (m_budget != nullptr)
        m_budget->giveBack(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

std::uint64_t MemoryBudget::reservedBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_reserved;
}

int MemoryBudget::waitingJobs() const
{
    const std::lock_guard lock(m_mutex);
    // Tickets handed out but not yet served are the callers blocked in reserve.
    return static_cast<int>(m_nextTicket - m_serving);
}

std::variant<MemoryReservation, std::string> MemoryBudget::reserve(std::uint64_t bytes)
{
    // The need rounded up and the budget down, so the two never read the same.
    if (bytes > m_total)
        return "needs " + std::to_string(mebibytesRoundedUp(bytes)) + " MiB, the memory budget is "
               + std::to_string(m_total >> 20) + " MiB";
    // A zero request gets an empty reservation without a ticket, so it never waits in line.
    if (bytes == 0)
        return MemoryReservation();
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_nextTicket++;
    // Callers are served strictly by ticket, so a later small request waits behind an earlier
    // large one even when it would fit.
    m_changed.wait(lock, [&] { return ticket == m_serving && m_reserved + bytes <= m_total; });
    m_reserved += bytes;
    ++m_serving;
    lock.unlock();
    // The next in line may fit beside this one.
    m_changed.notify_all();
    return MemoryReservation(this, bytes);
}

std::string MemoryBudget::tryGrow(MemoryReservation& reservation, std::uint64_t bytes)
{
    Q_ASSERT(reservation.m_budget == nullptr || reservation.m_budget == this);
    {
        const std::lock_guard lock(m_mutex);
        // No ticket is taken here, so growth can get ahead of callers waiting in reserve; on
        // failure nothing changes.
        if (m_reserved + bytes <= m_total) {
            m_reserved += bytes;
            reservation.m_budget = this;
            reservation.m_bytes += bytes;
            return {};
        }
        return "the memory budget of " + std::to_string(m_total >> 20) + " MiB has "
               + std::to_string((m_total - m_reserved) >> 20) + " MiB free, not "
               + std::to_string(mebibytesRoundedUp(bytes)) + " MiB more";
    }
}

void MemoryBudget::giveBack(std::uint64_t bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        m_reserved -= bytes;
    }
    // Freed bytes may let the caller at the front of the line go on.
    m_changed.notify_all();
}

std::uint64_t defaultMemoryBudget(const platform::SystemMemory& memory)
{
    const std::optional<std::uint64_t> physical = memory.physicalBytes();
    if (!physical || *physical == 0)
        return std::uint64_t(1) << 30;
    return *physical / 2;
}

std::uint64_t mebibytesRoundedUp(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
    // 1048577 bytes gives 1 + 1 = 2 MiB.
    return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}

std::optional<std::uint64_t> parseByteSize(const std::string& text)
{
    std::uint64_t number = 0;
    const char* const end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || rest == text.data())
        return std::nullopt;
    std::string unit;
    // Units are matched case-insensitively.
    for (const char* c = rest; c != end; ++c)
        unit += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    int shift = 0;
    if (!unit.empty() && unit != "B") {
        const std::string prefixes = "KMGT";
        const std::size_t at = prefixes.find(unit[0]);
        const std::string suffix = unit.substr(1);
        if (at == std::string::npos || !(suffix.empty() || suffix == "B" || suffix == "IB"))
            return std::nullopt;
        // K, M, G and T give shifts of 10, 20, 30 and 40, so "2MiB" gives 2 << 20 = 2097152 and
        // "1KB" gives 1024.
        shift = 10 * static_cast<int>(at + 1);
    }
    // Zero is refused, and so is a number whose shift would overflow 64 bits.
    if (number == 0 || number > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

} // namespace picture_measurement
