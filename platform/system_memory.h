#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The machine's memory as the system reports it. Plain C++, so the batch
// program asks it without a window system.
class SystemMemory {
public:
    virtual ~SystemMemory() = default;
    // Bytes of physical memory; nullopt when the system does not tell.
    virtual std::optional<std::uint64_t> physicalBytes() const = 0;
    // Bytes that a program can still take without pushing others into swap
    // (Linux's MemAvailable: free memory plus the caches it may drop);
    // nullopt when the system does not tell.
    virtual std::optional<std::uint64_t> availableBytes() const = 0;
};

} // namespace platform
