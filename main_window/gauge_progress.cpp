#include "gauge_progress.h"

#include <QProgressBar>

namespace main_window {

GaugeProgress::GaugeProgress(QProgressBar& gauge, int lastColumn, std::chrono::milliseconds interval)
    : m_gauge(gauge), m_lastColumn(lastColumn), m_intervalMs(interval.count())
{
}

void GaugeProgress::operator()(int column)
{
    if (column != m_lastColumn && m_sinceShown.isValid() && m_sinceShown.elapsed() < m_intervalMs)
        return;
    m_sinceShown.start();
    // setValue() repaints at once (not at the next event loop turn) whenever
    // the bar visibly moves, which is what lets it advance during the scan.
    m_gauge.setValue(column);
}

} // namespace main_window
