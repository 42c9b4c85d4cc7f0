#pragma once

// Drives the modal About window from inside its own event loop: whatever
// opens it blocks until it is closed, so the look and the closing happen in a
// zero-delay timer that fires once the window is up.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

// What a test saw of the About window while it was open.
struct SeenAbout {
    bool opened = false;   // seen, and closed the way the test asked
    bool modal = false;
    bool active = false;
    QString caption;
    QString title;
    QString version;
    QString description;
    QString focused;       // objectName of the control with the focus
    QPointer<QWidget> parent;
    QPointer<QWidget> window; // null again once the window is freed
};

inline QString aboutLabelText(QWidget* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Calls `open`, which must show the About window modally and return once it
// is closed; while it is up, records what it shows and hands it to `close`.
// A safety net shuts any window still open after a few seconds, so a close
// that does not work fails the test instead of hanging it.
inline SeenAbout openAndClose(const std::function<void()>& open,
                              const std::function<void(QWidget*)>& close)
{
    SeenAbout seen;
    bool rescued = false;
    QTimer::singleShot(0, [&] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window)
            return;
        // The window system activates the new window a moment after it shows.
        seen.active = QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
        seen.opened = true;
        seen.window = window;
        seen.parent = window->parentWidget();
        seen.modal = window->isModal() && window->windowModality() != Qt::NonModal;
        seen.caption = window->windowTitle();
        seen.title = aboutLabelText(window, "lblTitle");
        seen.version = aboutLabelText(window, "lblVersion");
        seen.description = aboutLabelText(window, "lblDescription");
        if (QWidget* focus = QApplication::focusWidget())
            seen.focused = focus->objectName();
        close(window);
    });
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    QObject::connect(&safetyNet, &QTimer::timeout, [&] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            rescued = true;
            window->close();
        }
    });
    safetyNet.start(5000);

    open();

    safetyNet.stop();
    if (rescued)
        seen.opened = false;
    return seen;
}

// A key as the user types it: to the control with the focus.
inline void pressOnFocus(QWidget* window, Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key);
}

// The ways the user closes the window, one table row each.
enum class CloseBy { Enter, Return, Escape, OkClick, CloseBox };

inline void closeAbout(QWidget* window, CloseBy way)
{
    switch (way) {
    case CloseBy::Enter: pressOnFocus(window, Qt::Key_Enter); break;
    case CloseBy::Return: pressOnFocus(window, Qt::Key_Return); break;
    case CloseBy::Escape: pressOnFocus(window, Qt::Key_Escape); break;
    case CloseBy::OkClick:
        if (auto* ok = window->findChild<QWidget*>(QStringLiteral("cmdOK")))
            QTest::mouseClick(ok, Qt::LeftButton);
        break;
    case CloseBy::CloseBox: window->close(); break;
    }
}

inline void addCloseRows()
{
    QTest::addColumn<CloseBy>("way");
    QTest::newRow("Enter") << CloseBy::Enter;
    QTest::newRow("Return") << CloseBy::Return;
    QTest::newRow("Esc") << CloseBy::Escape;
    QTest::newRow("OK clicked") << CloseBy::OkClick;
    QTest::newRow("close box") << CloseBy::CloseBox;
}

Q_DECLARE_METATYPE(CloseBy)
