#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QMenu;

namespace main_window {

// One thing the window can do and how to ask for it.
struct Feature {
    QString what; // "Lesions", "Zoom with the wheel"
    QString how;  // "Picture menu, or Ctrl+Shift+L"
};

// Every entry of `menu` (submenus' entries under their title), in menu order:
// what = the entry's text without its mnemonic mark, how = where the menu
// opens plus the entry's key where it has one. So the list can never leave
// out what the menu offers.
QList<Feature> menuFeatures(const QMenu& menu);

// "What this window can do": a table of features (what, how), read by the
// keyboard (the table has the focus; Esc or Close ends it) and by screen
// readers (each cell reads as its text). Not modal, so the user can try a
// feature while it is open. Named "featuresDialog"; the table "tblfeatures".
class FeaturesDialog : public QDialog {
    Q_OBJECT

public:
    FeaturesDialog(const QList<Feature>& features, QWidget* parent);
};

} // namespace main_window
