/*
 * Turns a menu into a list of features and shows such a list in a read-only two-column table.
 * menuFeatures starts addEntries at the picture menu's place text, and addEntries walks the menu's
 * actions in order. It descends into submenus with their title added to the path, and uses
 * plainText and keysOf to split each entry into its name and its key. The dialog gives each
 * feature one row, then gives the table the focus on its first cell.
 */
#include "features_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace main_window {

namespace {

const QString kMenuPlace = QStringLiteral("Picture menu (right-click the picture, or Shift+F10 or the Menu key)");

// Strips the mnemonic marks, any tab-separated key column and a trailing ellipsis, so "&Add
// pictures…\tCtrl+P" becomes "Add pictures".
QString plainText(const QAction& action)
{
    QString text = action.text();
    text.remove(u'&');
    // The key column of an entry that names a key it leaves to the window.
    const qsizetype tab = text.indexOf(u'\t');
    if (tab >= 0)
        text.truncate(tab);
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text;
}

// A real shortcut wins, in the platform's own spelling; otherwise the text after the tab is used,
// as on entries whose key the window handles itself; with neither, the result is empty.
QString keysOf(const QAction& action)
{
    if (!action.shortcut().isEmpty())
        return action.shortcut().toString(QKeySequence::NativeText);
    const qsizetype tab = action.text().indexOf(u'\t');
    return tab >= 0 ? action.text().mid(tab + 1) : QString();
}

void addEntries(const QMenu& menu, const QString& path, QList<Feature>& features)
{
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        if (const QMenu* submenu = action->menu()) {
            // A submenu's entries are listed under the path extended by an arrow and the submenu's
            // title, to any depth.
            addEntries(*submenu, path + QStringLiteral(" \u2192 ") + plainText(*action), features);
            continue;
        }
        const QString keys = keysOf(*action);
        // An entry with a key gets, for example, "Picture menu (…), or Shift+F1"; an entry without
        // one gets the bare path.
        features.push_back({plainText(*action), path + (keys.isEmpty() ? QString() : QStringLiteral(", or ") + keys)});
    }
}

} // namespace

QList<Feature> menuFeatures(const QMenu& menu)
{
    QList<Feature> features;
    addEntries(menu, kMenuPlace, features);
    return features;
}

FeaturesDialog::FeaturesDialog(const QList<Feature>& features, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("featuresDialog"));
    setWindowTitle(QStringLiteral("What this window can do"));
    setAccessibleName(windowTitle());

    auto* intro = new QLabel(
        QStringLiteral("Everything the window offers and how to reach it. F1 opens the user guide, which explains "
                       "each of them."),
        this);
    intro->setObjectName(QStringLiteral("lblfeatures"));
    intro->setWordWrap(true);

    // One row per feature; the list may be empty, which leaves a table with only its header.
    auto* table = new QTableWidget(int(features.size()), 2, this);
    table->setObjectName(QStringLiteral("tblfeatures"));
    table->setAccessibleName(QStringLiteral("Features"));
    table->setAccessibleDescription(QStringLiteral("What the window can do, and the keys or clicks that do it"));
    table->setHorizontalHeaderLabels({QStringLiteral("What"), QStringLiteral("How")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(true);
    // Tab leaves the table for the Close button instead of walking its cells.
    table->setTabKeyNavigation(false);
    for (int row = 0; row < features.size(); ++row) {
        table->setItem(row, 0, new QTableWidgetItem(features[row].what));
        table->setItem(row, 1, new QTableWidgetItem(features[row].how));
    }
    // The What column is as wide as its longest text, and How takes the rest of the width.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // Rows follow the columns' widths as the dialog is placed or resized: a
    // height taken once, before the table is laid out, is that of a narrow
    // column and leaves a few tall rows in sight.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    intro->setBuddy(table);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("butclosefeatures"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(table, 1);
    layout->addWidget(buttons);
    resize(720, 440);
    table->setFocus(Qt::OtherFocusReason);
    // An empty list leaves no cell to make current.
    if (table->rowCount() > 0)
        table->setCurrentCell(0, 0);
}

} // namespace main_window
