#pragma once

#include <QObject>

#include <optional>

class QKeyEvent;
class QWidget;

namespace main_window {

enum class ZoomKey { In, Out, Fit, ActualSize };

// The zoom keys (Ctrl+Plus or Ctrl+=, Ctrl+Minus, Ctrl+0, Ctrl+1, on the
// main keys or the keypad) anywhere in one window, whichever control has the
// focus. A zoom key is taken from the focused control, so a text box never
// types it. Other windows (the About box) keep their keys.
class ZoomKeys : public QObject {
    Q_OBJECT

public:
    explicit ZoomKeys(QWidget* window);

    static std::optional<ZoomKey> zoomKeyOf(const QKeyEvent& key);

signals:
    void pressed(main_window::ZoomKey key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
};

} // namespace main_window
