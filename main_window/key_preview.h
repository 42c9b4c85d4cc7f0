#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace main_window {

// Hands every key release inside one window to the window before the focused
// control gets it, the way the calibration toggle needs it. Watches the whole
// application, because a key goes straight to the focused widget; other
// windows (the About box) keep their keys.
class KeyPreview : public QObject {
    Q_OBJECT

public:
    explicit KeyPreview(QWidget* window);

signals:
    void keyReleased(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:

    QWidget* m_window;
    // A key the focused widget ignores travels on to its parents as the same
    // event object, passing this filter again; these tell a repeat delivery
    // from a new key.
    const QEvent* m_lastEvent = nullptr;
    quint64 m_lastTimestamp = 0;
    QPointer<QWidget> m_lastReceiver;
};

} // namespace main_window
