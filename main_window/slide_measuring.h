#pragma once

#include "measure/dark_rule.h"
#include "measure/dark_scan.h"

#include <QByteArray>
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace main_window {

// How measuring a slide's level 0 ended.
struct SlideMeasurement {
    measure::DarkCounts counts; // every pixel of level 0, when complete
    std::string failure;        // why not, a sentence; empty when complete
    bool cancelled = false;     // the user stopped it (failure is empty then)
    bool complete() const { return failure.empty() && !cancelled; }
};

// "Measuring the slide": level 0 of the slide at `path` counted by `test`
// off the window's thread, in bands of rows through decoding::decodeSlide,
// as skotula-measure counts it, so the numbers are the batch program's;
// memory is one band and OpenSlide's tile cache, whatever the slide's size
// (level 0 is never held). A progress bar shows the rows done; Cancel (or
// Esc) stops at the next band. The dialog is modal and closes by itself
// when the count ends.
class SlideMeasuringDialog : public QDialog {
    Q_OBJECT

public:
    SlideMeasuringDialog(const QByteArray& path, std::int64_t rows, const measure::DarkTest& test,
                         QWidget* parent = nullptr);
    ~SlideMeasuringDialog() override;

    // Runs the dialog until the count ends or is cancelled.
    SlideMeasurement measure();

    // The rows counted so far, for the progress bar (any thread).
    std::int64_t rowsDone() const { return m_rowsDone.load(); }

public slots:
    void reject() override; // Cancel, Esc: stop at the next band

private:
    void showProgress();

    QByteArray m_path;
    std::int64_t m_rows;
    measure::DarkTest m_test;
    std::atomic<std::int64_t> m_rowsDone{0};
    std::atomic<bool> m_stop{false};
    QLabel* m_text = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace main_window
