/*
 * Runs a piece of work on a thread created for it while a local event loop keeps the calling
 * thread serving events, so the window keeps painting. For the wait, an application-wide event
 * filter drops user input and holds back closing the given window. An exception escaping the work
 * is caught on its thread and rethrown on the caller's once the thread has ended.
 */
#include "responsive_wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <exception>
#include <memory>

namespace main_window {

namespace {

// Installed on the application for the wait: every object's input passes
// here first. The window's own closing is held back too, so the window
// cannot go away under the handler that waits.
class InputSwallower : public QObject {
public:
    explicit InputSwallower(QWidget* window) : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputSwallower() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        // A close aimed at any widget inside the given window is ignored and consumed, so the
        // window stays open; other windows close as usual.
        case QEvent::Close:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_window) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* m_window;
};

} // namespace

void waitKeepingWindowAlive(QWidget* window, const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    // The finished signal comes from the worker thread and quits this loop, which ends exec below.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    {
        const InputSwallower swallower(window);
        thread->start();
        loop.exec();
    }
    // Waits for the thread to end fully before the unique_ptr destroys it and before failure,
    // written on that thread, is read.
    thread->wait();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace main_window
