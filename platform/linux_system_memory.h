#pragma once

#include "system_memory.h"

#include <string>
#include <string_view>

namespace platform {

// Reads /proc/meminfo at each question, as the figures change while the
// program runs; the physical size falls back to sysconf where /proc is not
// mounted.
class LinuxSystemMemory final : public SystemMemory {
public:
    std::optional<std::uint64_t> physicalBytes() const override;
    std::optional<std::uint64_t> availableBytes() const override;
};

// The value of one "Name:   12345 kB" line of a /proc/meminfo text, in bytes;
// nullopt when the field is missing or not a number.
std::optional<std::uint64_t> meminfoField(std::string_view meminfo, std::string_view name);

} // namespace platform
