// "Copy results": the results as one line for a spreadsheet.

#include "main_window.h"

#include "result_line.h"

#include "measure/limit_text.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include <charconv>
#include <cmath>

namespace main_window {

QString lineNumber(const QString& text, char separator)
{
    // A calibration text reads with either sign (calib.cfg keeps the
    // design's ","), and digit groups are refused, so a text holds at most
    // one of them: the line gets the one its other numbers have.
    QString number = text.trimmed();
    for (QChar& c : number) {
        if (c == u'.' || c == u',')
            c = QLatin1Char(separator);
    }
    return number;
}

QString lineLimit(const QString& text, char separator)
{
    // The limit the calculation read (the number at the start of the text,
    // "." its point), not whatever followed it.
    const double limit = measure::leadingNumber(text.toStdString());
    if (!std::isfinite(limit))
        return lineNumber(text, separator);
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, limit);
    return lineNumber(QString::fromLatin1(digits, int(written.ptr - digits)), separator);
}

QString MainWindow::resultsLine() const
{
    if (m_resultInputs.isEmpty())
        return {};
    QStringList fields{m_loadedFile};
    fields << m_resultInputs;
    fields << m_pictureAreaLabel->text() << m_darkAreaLabel->text() << m_darkPixelsLabel->text();
    fields << m_resultSettings;
    fields << m_resultLesions;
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
