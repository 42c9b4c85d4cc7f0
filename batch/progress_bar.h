#pragma once

#include <QElapsedTimer>

#include <cstdio>

namespace batch {

// "[#####.....]  7/20  0:12" on one line of a terminal, redrawn in place.
// A bar that is not enabled writes nothing at all, so pipes and log files
// stay clean. Whoever prints other lines to the same terminal clears the bar
// first and draws it again after.
class ProgressBar {
public:
    ProgressBar(std::FILE* terminal, int total, bool enabled);

    void draw(int done);
    void clear();

    // Whether `stream` is a terminal a person watches.
    static bool isTerminal(std::FILE* stream);

private:
    std::FILE* m_terminal;
    int m_total;
    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_clock;
};

} // namespace batch
