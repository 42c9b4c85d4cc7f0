// "Copy results": the results as one line for a spreadsheet.

#include "main_window.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

namespace main_window {

QString MainWindow::resultsLine() const
{
    if (m_resultInputs.isEmpty())
        return {};
    QStringList fields{m_loadedFile};
    fields << m_resultInputs;
    fields << m_pictureAreaLabel->text() << m_darkAreaLabel->text() << m_darkPixelsLabel->text();
    // A tab or line end inside a field would split the row; the boxes take
    // what calib.cfg or a paste gave them.
    for (QString& field : fields) {
        for (QChar& c : field) {
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        }
    }
    return fields.join(u'\t');
}

void MainWindow::copyResults()
{
    const QString line = resultsLine();
    if (line.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(line);
}

} // namespace main_window
