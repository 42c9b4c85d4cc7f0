/*
 * Counts dark and light pixels in level 0 of a slide inside a modal dialog with a progress bar and
 * a Cancel button. measure runs the decoder on a thread of its own and feeds a sink that reuses
 * one buffer per band, tests each band and adds to the totals. A timer reads the shared row count
 * every 100 ms to move the bar. Cancel sets a stop flag that the sink answers after its next band,
 * and the dialog ends only when the thread does.
 */
#include "slide_measuring.h"

#include "decoding/picture_sink.h"
#include "decoding/slide_decoder.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace main_window {

namespace {

// The sink returns this text to make the decoder stop; measure reads a failure message equal to it
// as a cancel rather than an error.
constexpr char kCancelled[] = "cancelled";

// Counts each band as it comes and forgets it.
class CountingSink final : public decoding::PictureSink {
public:
    CountingSink(const measure::DarkTest& test, std::atomic<std::int64_t>& rowsDone, const std::atomic<bool>& stop)
        : m_test(test), m_rowsDone(rowsDone), m_stop(stop)
    {
    }

    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        return {};
    }

    // One buffer of count rows by the header's width is reused for every band; a failed allocation
    // returns an empty band instead of throwing on the decoder's thread.
    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        try {
            m_band.resize(std::size_t(count) * std::size_t(m_width));
        } catch (const std::bad_alloc&) {
            return {};
        }
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }

    std::string rowsDone(std::int64_t, std::int64_t count) override
    {
        // The core counts a row's pixels in an int: a band of rows is one
        // scan, a row wider than that is not on a slide OpenSlide reads.
        const measure::PixelRows rows{m_band.data(), std::ptrdiff_t(m_width), int(m_width), int(count)};
        const measure::DarkCounts counts = measure::countDarkPixels(rows, m_test);
        m_counts.dark += counts.dark;
        m_counts.light += counts.light;
        // The count is published for showProgress on the GUI thread. The stop flag is checked only
        // here, so a cancel takes effect at the end of a band.
        m_rowsDone.fetch_add(count);
        return m_stop.load() ? std::string(kCancelled) : std::string();
    }

    const measure::DarkCounts& counts() const { return m_counts; }

private:
    measure::DarkTest m_test;
    std::atomic<std::int64_t>& m_rowsDone;
    const std::atomic<bool>& m_stop;
    std::int64_t m_width = 0;
    std::vector<std::uint32_t> m_band;
    measure::DarkCounts m_counts;
};

} // namespace

SlideMeasuringDialog::SlideMeasuringDialog(const QByteArray& path, std::int64_t rows, const measure::DarkTest& test,
                                           QWidget* parent)
    : QDialog(parent), m_path(path), m_rows(std::max<std::int64_t>(rows, 1)), m_test(test)
{
    setWindowTitle(QStringLiteral("Measuring the slide"));
    setObjectName(QStringLiteral("slideMeasuring"));
    setModal(true);
    m_text = new QLabel(QStringLiteral("Counting level 0 (full resolution), row by row."), this);
    m_text->setObjectName(QStringLiteral("slideMeasuringText"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("slideMeasuringProgress"));
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setAccessibleName(QStringLiteral("Rows of level 0 counted"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("slideMeasuringCancel"));
    m_cancel->setAccessibleDescription(QStringLiteral("Stops measuring the slide; the results stay as they were."));
    m_cancel->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &SlideMeasuringDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &SlideMeasuringDialog::showProgress);
}

SlideMeasuringDialog::~SlideMeasuringDialog() = default;

void SlideMeasuringDialog::showProgress()
{
    const std::int64_t done = m_rowsDone.load();
    // Per mille of rows done, capped at 1000: 250 of 1000 rows gives 250 on the bar's range of
    // 1000.
    m_progress->setValue(int(std::min<std::int64_t>(1000, done * 1000 / m_rows)));
    m_progress->setAccessibleDescription(QStringLiteral("%1 of %2 rows").arg(done).arg(m_rows));
}

// Cancel, Escape and closing the dialog call reject, which here does not close it; it only asks
// the count to stop, and the dialog closes when the thread finishes.
void SlideMeasuringDialog::reject()
{
    m_stop.store(true);
    m_cancel->setEnabled(false);
    m_text->setText(QStringLiteral("Stopping at the next band of rows…"));
}

SlideMeasurement SlideMeasuringDialog::measure()
{
    SlideMeasurement outcome;
    CountingSink sink(m_test, m_rowsDone, m_stop);
    std::string failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            failure = decoding::decodeSlide(m_path.toStdString(), sink, decoding::kStreamingLimits);
        } catch (const std::exception&) {
            failure = "There is not enough memory for the picture's rows.";
        }
    }));
    // The dialog ends when the count does, never before: the thread uses
    // the dialog's members.
    connect(thread.get(), &QThread::finished, this, &QDialog::accept);
    m_timer->start();
    thread->start();
    // exec runs again if it returns while the thread still runs, so the dialog stays open until
    // the count has ended.
    while (!thread->isFinished())
        exec();
    thread->wait();
    m_timer->stop();
    showProgress();
    // A stopped count still hands back the totals reached so far, alongside the cancelled flag.
    if (failure == kCancelled)
        outcome.cancelled = true;
    else
        outcome.failure = failure;
    outcome.counts = sink.counts();
    return outcome;
}

} // namespace main_window
