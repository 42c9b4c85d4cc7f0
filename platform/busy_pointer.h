#pragma once

namespace platform {

// The application-wide mouse pointer: the hourglass while work runs on the
// user-interface thread, the default otherwise.
class BusyPointer {
public:
    virtual ~BusyPointer() = default;
    virtual void showBusy() = 0;
    virtual void showNormal() = 0;
};

// Shows the hourglass for as long as it lives, so every way out of a handler
// (early return, exception) puts the pointer back.
class BusyScope {
public:
    explicit BusyScope(BusyPointer& pointer) : m_pointer(pointer) { m_pointer.showBusy(); }
    ~BusyScope() { m_pointer.showNormal(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BusyPointer& m_pointer;
};

} // namespace platform
