#pragma once

#include "platform/system_memory.h"

namespace platform_fakes {

// Memory figures as a test sets them; nullopt plays a system that does not tell.
class ScriptedSystemMemory final : public platform::SystemMemory {
public:
    std::optional<std::uint64_t> physical;
    std::optional<std::uint64_t> available;
    std::optional<std::uint64_t> physicalBytes() const override { return physical; }
    std::optional<std::uint64_t> availableBytes() const override { return available; }
};

} // namespace platform_fakes
