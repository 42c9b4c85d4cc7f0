/*
 * Reports physical and available memory, reading /proc/meminfo afresh on each call. meminfoField
 * scans the text line by line for "name:", skips spaces and parses a decimal count followed by
 * exactly " kB", and returns it in bytes. Any other shape, or a count that would overflow, gives
 * nullopt. When MemTotal cannot be read, physicalBytes falls back to sysconf's page count times
 * page size.
 */
#include "linux_system_memory.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace platform {

namespace {

std::string readMeminfo()
{
    // /proc files report a size of 0, so read to the end instead of by size.
    std::ifstream file("/proc/meminfo");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::optional<std::uint64_t> meminfoField(std::string_view meminfo, std::string_view name)
{
    std::size_t at = 0;
    while (at < meminfo.size()) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos)
            end = meminfo.size();
        const std::string_view line = meminfo.substr(at, end - at);
        // On the last line without a newline, end is the text's size, so the loop then stops.
        at = end + 1;
        // The name must be followed at once by a colon, so "Mem" does not match "MemTotal:".
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':')
            continue;
        std::string_view value = line.substr(name.size() + 1);
        const std::size_t digits = value.find_first_not_of(' ');
        if (digits == std::string_view::npos)
            return std::nullopt;
        value.remove_prefix(digits);
        std::uint64_t kib = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
        if (error != std::errc() || rest == value.data())
            return std::nullopt;
        const std::string_view unit(rest, value.data() + value.size() - rest);
        // For "MemFree:   100 kB" the unit is " kB" and the result is 102400. The bound keeps the
        // multiplication from overflowing.
        if (unit != " kB" || kib > UINT64_MAX / 1024)
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> LinuxSystemMemory::physicalBytes() const
{
    if (const auto total = meminfoField(readMeminfo(), "MemTotal"))
        return total;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> LinuxSystemMemory::availableBytes() const
{
    // Available memory has no sysconf fallback, so it is nullopt without /proc.
    return meminfoField(readMeminfo(), "MemAvailable");
}

} // namespace platform
