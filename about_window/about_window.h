#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace platform { struct AppFacts; }

namespace about_window {

// The About window: the program's title, version and a one-line description
// over an etched separator, with OK as the only control that takes the focus.
// OK, Enter, Esc and the close box all close it. Controls carry their short
// names as objectName ("lblTitle", "lblVersion", "lblDescription", "Line1_0",
// "Line1_1", "lblDisclaimer", "Label1", "cmdOK") so tests can find them.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(const platform::AppFacts& facts, QWidget* parent = nullptr);

private:
    void fillIn(const platform::AppFacts& facts);
    void centreOnScreen();

    QLabel* m_title = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace about_window
