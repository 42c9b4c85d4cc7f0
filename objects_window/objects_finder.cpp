/*
 * Runs the labelling of a picture's dark pixels, and when asked the split of touching objects, on
 * a new QThread for each job, and hands the result back on the owner's thread. Each Job holds the
 * read-only inputs, two atomics shared with the worker (rows labelled so far, and the cancel flag
 * that findObjects reads) and the result the worker writes before its thread ends. find always
 * cancels the previous job first. A generation number tags each job, so a finished signal that
 * comes late from an older thread is ignored. cancel and finished both wait for the thread before
 * they free its Job.
 */
#include "objects_finder.h"

#include <QThread>

namespace objects_window {

struct ObjectsFinder::Job {
    std::shared_ptr<const PixelFlags> dark;
    std::shared_ptr<const std::vector<std::uint32_t>> colours;
    std::shared_ptr<const PixelFlags> lesions;
    std::atomic<bool> cancelled{false};
    std::atomic<int> rowsDone{0};
    std::unique_ptr<QThread> thread;
    quint64 generation = 0;
    std::optional<FoundObjects> result; // written by the thread before it ends
};

ObjectsFinder::ObjectsFinder(QObject* parent) : QObject(parent) {}

ObjectsFinder::~ObjectsFinder()
{
    // Waits for a running worker before the members go, since the worker still writes into its Job
    // through a raw pointer.
    cancel();
}

void ObjectsFinder::find(std::shared_ptr<const PixelFlags> dark, bool eightConnected,
                         std::shared_ptr<const std::vector<std::uint32_t>> colours,
                         std::shared_ptr<const PixelFlags> lesions, std::optional<SplitOptions> split)
{
    cancel();
    if (!dark)
        return;
    auto job = std::make_unique<Job>();
    job->dark = std::move(dark);
    job->colours = std::move(colours);
    job->lesions = std::move(lesions);
    job->generation = ++m_generation;
    // The worker captures this raw pointer; it stays valid because m_job owns the Job and every
    // path that resets m_job waits for the thread first.
    Job* const running = job.get();
    job->thread.reset(QThread::create([running, eightConnected, split] {
        running->result = findObjects(*running->dark, eightConnected, running->colours.get(), &running->rowsDone,
                                      &running->cancelled, running->lesions.get());
        // The split runs only on a result the labelling returned, and it reads the same cancel
        // flag.
        if (running->result && split)
            running->result = splitFoundObjects(*running->dark, *running->result, *split, running->colours.get(),
                                                running->lesions.get(), &running->cancelled);
    }));
    // Delivered on this object's thread once the labelling has returned.
    connect(job->thread.get(), &QThread::finished, this,
            [this, generation = job->generation] { finished(generation); }, Qt::QueuedConnection);
    m_job = std::move(job);
    m_job->thread->start();
}

void ObjectsFinder::cancel()
{
    if (!m_job)
        return;
    // Labelling stops at the next row; waiting is short.
    m_job->cancelled = true;
    m_job->thread->wait();
    m_job.reset();
}

int ObjectsFinder::rowsDone() const
{
    return m_job ? m_job->rowsDone.load() : 0;
}

int ObjectsFinder::rowsTotal() const
{
    return m_job ? m_job->dark->height() : 0;
}

void ObjectsFinder::finished(quint64 generation)
{
    // A cancelled job's end may still arrive after a new job started.
    if (!m_job || m_job->generation != generation)
        return;
    m_job->thread->wait();
    std::optional<FoundObjects> result = std::move(m_job->result);
    m_job.reset();
    if (result)
        emit found(std::make_shared<const FoundObjects>(std::move(*result)));
}

} // namespace objects_window
