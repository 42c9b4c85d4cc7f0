#pragma once

#include <QElapsedTimer>

#include <chrono>

class QProgressBar;

namespace main_window {

// Moves the progress bar along with the scan's columns. Nothing runs the
// event loop during the scan (the window must take no input), so the bar
// paints itself synchronously; to keep that cheap it is moved at most once
// per interval, and always to the last column.
class GaugeProgress {
public:
    GaugeProgress(QProgressBar& gauge, int lastColumn,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(50));

    void operator()(int column);

private:
    QProgressBar& m_gauge;
    int m_lastColumn;
    qint64 m_intervalMs;
    QElapsedTimer m_sinceShown;
};

} // namespace main_window
