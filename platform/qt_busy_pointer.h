#pragma once

#include "busy_pointer.h"

namespace platform {

// The application's override cursor. Calls nest: each showBusy() is undone
// by one showNormal().
class QtBusyPointer final : public BusyPointer {
public:
    void showBusy() override;
    void showNormal() override;
};

} // namespace platform
