#pragma once

#include "found_objects.h"
#include "object_parts.h"

#include <QObject>

#include <atomic>
#include <memory>

class QThread;

namespace objects_window {

// Labels a calculation's dark pixels on a thread of its own, so the windows
// stay responsive on a large picture. One job at a time: a new one stops the
// one running. Results come back on this object's thread.
class ObjectsFinder : public QObject {
    Q_OBJECT

public:
    explicit ObjectsFinder(QObject* parent = nullptr);
    ~ObjectsFinder() override;

    // `colours`: the picture's pixels as loaded, for the mean colours (may be
    // null); `lesions`: the lesion pixels, found per object beside (null: none);
    // `split`: touching objects split into their parts (splitFoundObjects).
    void find(std::shared_ptr<const PixelFlags> dark, bool eightConnected,
              std::shared_ptr<const std::vector<std::uint32_t>> colours = nullptr,
              std::shared_ptr<const PixelFlags> lesions = nullptr,
              std::optional<SplitOptions> split = std::nullopt);
    // Stops the running job, if any; its result never comes.
    void cancel();
    bool isRunning() const { return m_job != nullptr; }
    // Rows labelled so far of the running job, and its picture's height.
    int rowsDone() const;
    int rowsTotal() const;

signals:
    void found(std::shared_ptr<const objects_window::FoundObjects> objects);

private:
    struct Job;
    void finished(quint64 generation);

    std::unique_ptr<Job> m_job;
    quint64 m_generation = 0;
};

} // namespace objects_window
