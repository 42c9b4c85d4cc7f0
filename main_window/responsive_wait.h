#pragma once

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace main_window {

// Runs `work` on a thread of its own and waits for it while the window
// stays alive: it repaints, timers fire and the desktop sees it answer, but
// the user's input (mouse, keys, wheel, touch, drops, closing the window) is
// swallowed until the work is done, as if the window were busy on its own
// thread. `work` must not touch widgets. Returns once `work` has returned.
void waitKeepingWindowAlive(QWidget* window, const std::function<void()>& work);

// The same for work with a result.
template <typename Result>
Result resultKeepingWindowAlive(QWidget* window, const std::function<Result()>& work)
{
    std::optional<Result> result;
    waitKeepingWindowAlive(window, [&] { result.emplace(work()); });
    return std::move(*result);
}

} // namespace main_window
