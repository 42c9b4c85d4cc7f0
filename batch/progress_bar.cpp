/*
 * Draws a one-line progress bar that overwrites itself with a carriage return and an
 * erase-to-end-of-line escape. draw renders done against total and the time since construction.
 * clear erases the bar only if one is showing, and isTerminal decides whether a bar should be
 * enabled.
 */
#include "progress_bar.h"

#include <QString>

#if defined(Q_OS_WIN)
#include <io.h>
// On Windows the POSIX names map to their underscore forms from io.h.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace batch {

namespace {

constexpr int kBarWidth = 30;

QString elapsedText(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    // From one hour on, hours are shown: 3725 s gives 1:02:05. Below that, minutes are unpadded:
    // 125 s gives 2:05.
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ProgressBar::ProgressBar(std::FILE* terminal, int total, bool enabled)
    : m_terminal(terminal), m_total(total), m_enabled(enabled)
{
    m_clock.start();
}

void ProgressBar::draw(int done)
{
    if (!m_enabled)
        return;
    // The product is taken in 64 bits; 7 of 20 fills 30*7/20 = 10 cells. A total of zero shows a
    // full bar.
    const int filled = m_total > 0 ? static_cast<int>(static_cast<qint64>(kBarWidth) * done / m_total) : kBarWidth;
    const QString line = QStringLiteral("\r\033[K[%1%2] %3/%4  %5")
                             .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
                             .arg(done)
                             .arg(m_total)
                             .arg(elapsedText(m_clock.elapsed()));
    std::fputs(line.toUtf8().constData(), m_terminal);
    std::fflush(m_terminal);
    m_shown = true;
}

void ProgressBar::clear()
{
    // A disabled or already cleared bar writes nothing.
    if (!m_shown)
        return;
    std::fputs("\r\033[K", m_terminal);
    std::fflush(m_terminal);
    m_shown = false;
}

bool ProgressBar::isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

} // namespace batch
