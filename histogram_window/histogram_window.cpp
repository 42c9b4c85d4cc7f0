/*
 * Builds the non-modal histogram dialog and keeps two histograms in it: the rule's values and,
 * when lesions are set, the lesion rule's values within the leaves. Each set (bins, axis, limit,
 * suggestion, caption, reason for no suggestion) is stored in m_sets; showSet copies the chosen
 * one into m_data, which the chart, the labels and the saved plot read. HistogramChart caches a
 * PlotLayout until a change or a resize, tracks a keyboard-focused bin and a hovered bin, and
 * calls showTexts after each change so the labels and the accessible description follow. savePlot
 * lays the current data out again at a fixed size and writes it as PNG or SVG.
 */
#include "histogram_window.h"

#include "platform/message_boxes.h"
#include "platform/number_locale.h"
#include "platform/save_dialog.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace histogram_window {

namespace {

// The size of a saved plot, for a page or a notebook.
constexpr QSize kSavedSize(900, 520);

} // namespace

// The plot on screen: laid out again for each size and scale, with a bin
// the keyboard moves along (Left, Right, Page Up, Page Down, Home, End) and
// the pointer read out as it moves.
class HistogramChart : public QWidget {
public:
    HistogramChart(HistogramWindow& window, QWidget* parent) : QWidget(parent), m_window(window)
    {
        setObjectName(QStringLiteral("chart"));
        setMinimumSize(420, 220);
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
    }

    // The layout is rebuilt only when marked stale, so repaints and mouse moves reuse it; anything
    // that changes the data, scale, size or font must clear m_current first.
    const PlotLayout& layout()
    {
        if (!m_current) {
            m_layout = layoutPlot(m_window.m_data, QSizeF(size()), m_logScale, font(),
                                  m_window.m_services.numbers.decimalSeparator());
            m_current = true;
        }
        return m_layout;
    }
    // Marks the layout stale and schedules a repaint; the rebuild happens on the next call to
    // layout().
    void changed()
    {
        m_current = false;
        update();
    }
    void setLogScale(bool log)
    {
        m_logScale = log;
        changed();
    }
    bool logScale() const { return m_logScale; }
    int focusedBin() const { return m_focused; }
    void setFocusedBin(int bin)
    {
        const int count = int(m_window.m_data.bins.size());
        // The focused bin is kept inside the current bins, and is 0 when there are none; setting
        // it also refreshes the texts naming it.
        m_focused = count == 0 ? 0 : std::clamp(bin, 0, count - 1);
        update();
        m_window.showTexts();
    }
    std::optional<int> hoveredBin() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The focus outline is shown only while the chart has the keyboard focus.
        paintPlot(painter, layout(), hasFocus() ? std::optional<int>(m_focused) : std::nullopt);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        // A resize marks the layout stale; the widget is repainted after a resize anyway, so no
        // update() is needed.
        m_current = false;
        QWidget::resizeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const int count = int(m_window.m_data.bins.size());
        // A page is a sixteenth of the bins, at least one: 256 bins move 16 at a time.
        const int page = std::max(1, count / 16);
        switch (event->key()) {
        case Qt::Key_Left: setFocusedBin(m_focused - 1); break;
        case Qt::Key_Right: setFocusedBin(m_focused + 1); break;
        case Qt::Key_PageUp: setFocusedBin(m_focused - page); break;
        case Qt::Key_PageDown: setFocusedBin(m_focused + page); break;
        case Qt::Key_Home: setFocusedBin(0); break;
        case Qt::Key_End: setFocusedBin(count - 1); break;
        // Keys not listed go to QWidget and return before accept(), so Tab and the dialog's own
        // keys still work.
        default: QWidget::keyPressEvent(event); return;
        }
        event->accept();
    }
    void focusInEvent(QFocusEvent* event) override
    {
        // Gaining focus repaints to draw the outline and switches the pointer text to the focused
        // bin.
        QWidget::focusInEvent(event);
        update();
        m_window.showTexts();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The hovered bin comes from the current layout, rebuilt first if it is stale, so it
        // matches what is on screen.
        m_hovered = binAt(layout(), m_window.m_data.bins.size(), event->position().x());
        m_window.showTexts();
    }
    void leaveEvent(QEvent* event) override
    {
        QWidget::leaveEvent(event);
        m_hovered.reset();
        m_window.showTexts();
    }

private:
    HistogramWindow& m_window;
    PlotLayout m_layout;
    bool m_current = false;
    bool m_logScale = false;
    int m_focused = 0;
    std::optional<int> m_hovered;
};

HistogramWindow::HistogramWindow(const platform::Services& services, QWidget* parent)
    : QDialog(parent), m_services(services)
{
    setObjectName(QStringLiteral("histogram"));
    setWindowTitle(QStringLiteral("Histogram"));
    setModal(false);

    m_chart = new HistogramChart(*this, this);
    m_chart->setAccessibleName(QStringLiteral("Histogram"));
    m_pointer = new QLabel(this);
    m_pointer->setObjectName(QStringLiteral("lblPointer"));
    m_limitLabel = new QLabel(this);
    m_limitLabel->setObjectName(QStringLiteral("lblLimit"));
    m_suggestionLabel = new QLabel(this);
    m_suggestionLabel->setObjectName(QStringLiteral("lblSuggestion"));
    // Why there is none can be a sentence: wrapped, never widening the window.
    m_suggestionLabel->setWordWrap(true);
    // The three readouts can be selected and copied but not edited.
    for (QLabel* label : {m_pointer, m_limitLabel, m_suggestionLabel})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_log = new QCheckBox(QStringLiteral("&Log count scale"), this);
    m_log->setObjectName(QStringLiteral("chkLog"));
    m_log->setAccessibleDescription(
        QStringLiteral("Counts on a logarithmic axis, so a few dark pixels show beside a light page of millions"));
    auto* save = new QPushButton(QStringLiteral("&Save plot\u2026"), this);
    save->setObjectName(QStringLiteral("butSavePlot"));
    save->setAutoDefault(false);
    save->setAccessibleDescription(QStringLiteral("Saves the plot as a PNG picture or an SVG drawing"));
    m_use = new QPushButton(QStringLiteral("Use suggested limit"), this);
    m_use->setObjectName(QStringLiteral("butUse"));
    m_use->setAutoDefault(false);
    m_use->setAccessibleDescription(QStringLiteral("Puts the suggested limit into the limit box; nothing is measured"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("butClose"));
    close->setAutoDefault(false);

    m_which = new QComboBox(this);
    m_which->setObjectName(QStringLiteral("cboHistogram"));
    m_which->setAccessibleName(QStringLiteral("Histogram of"));
    m_which->addItem(QStringLiteral("The rule's values"));
    m_which->addItem(QStringLiteral("The lesion rule's values within the leaves"));
    m_which->setAccessibleDescription(
        QStringLiteral("With lesions set: the lesion rule's histogram of the pixels the rule finds dark at its "
                       "limit, with the lesion limit Otsu's method suggests, as skotula-measure --lesion-limit "
                       "otsu chooses it"));
    auto* whichLabel = new QLabel(QStringLiteral("&Histogram of:"), this);
    whichLabel->setObjectName(QStringLiteral("lblHistogram"));
    whichLabel->setBuddy(m_which);
    auto* which = new QHBoxLayout;
    which->addWidget(whichLabel);
    which->addWidget(m_which, 1);

    auto* limits = new QHBoxLayout;
    limits->addWidget(m_limitLabel);
    limits->addSpacing(16);
    limits->addWidget(m_suggestionLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_log);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(m_use);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(which);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_pointer);
    layout->addLayout(limits);
    layout->addLayout(buttons);
    // Tab runs from the histogram choice through the chart, so the chart's arrow keys are reached
    // before the buttons.
    setTabOrder(m_which, m_chart);
    setTabOrder(m_chart, m_log);
    setTabOrder(m_log, save);
    setTabOrder(save, m_use);
    setTabOrder(m_use, close);

    connect(m_log, &QCheckBox::toggled, this, [this](bool log) { m_chart->setLogScale(log); });
    connect(save, &QPushButton::clicked, this, &HistogramWindow::savePlot);
    // The suggestion goes to the lesion limit or to the limit, according to the set on show; the
    // button is disabled when there is none.
    connect(m_use, &QPushButton::clicked, this, [this] {
        if (!m_data.suggestion)
            return;
        if (m_shown == kLesions)
            emit lesionSuggestionTaken(*m_data.suggestion);
        else
            emit suggestionTaken(*m_data.suggestion);
    });
    // Combo indexes are passed on as set numbers, so the items' order must match kRule and
    // kLesions.
    connect(m_which, &QComboBox::currentIndexChanged, this, [this](int index) { showSet(index); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    resize(680, 440);
    // An empty rule histogram fills the rule's set and caption, then the lesion choice starts
    // disabled until setLesionHistogram is called.
    setHistogram({}, {0.0, 1.0, QStringLiteral("packed colour"), QString()}, std::nullopt);
    clearLesionHistogram();
}

void HistogramWindow::setHistogram(std::vector<std::uint64_t> bins, const HistogramAxis& axis,
                                   std::optional<double> suggestion, const QString& noSuggestionWhy)
{
    keepSet(kRule, std::move(bins), axis, suggestion, noSuggestionWhy,
            QStringLiteral("Histogram of %1 values").arg(axis.ruleName));
}

void HistogramWindow::keepSet(int which, std::vector<std::uint64_t> bins, const HistogramAxis& axis,
                              std::optional<double> suggestion, const QString& noSuggestionWhy, const QString& caption)
{
    Shown& set = m_sets[which];
    set.data.bins = std::move(bins);
    set.data.axis = axis;
    set.noSuggestionWhy = noSuggestionWhy;
    // A reason for having no suggestion drops any suggestion passed with it, so the Use button
    // stays disabled and the reason is shown instead.
    if (!noSuggestionWhy.isEmpty())
        suggestion.reset();
    set.data.suggestion = suggestion;
    set.caption = caption;
    // Storing a set that is not on show changes nothing visible until it is chosen.
    if (m_shown == which)
        showSet(which);
}

void HistogramWindow::setLesionHistogram(std::vector<std::uint64_t> bins, const HistogramAxis& axis,
                                         std::optional<double> suggestion, const QString& noSuggestionWhy)
{
    // Offering lesions enables the choice and clears the tooltip that told how to get it.
    m_lesionsOffered = true;
    m_which->setEnabled(true);
    m_which->setToolTip(QString());
    keepSet(kLesions, std::move(bins), axis, suggestion, noSuggestionWhy,
            QStringLiteral("Histogram of %1 values within the leaves").arg(axis.ruleName));
}

void HistogramWindow::clearLesionHistogram()
{
    m_lesionsOffered = false;
    // The lesion set is emptied, and choosing the rule's set through the combo redisplays it when
    // the index changes.
    m_sets[kLesions] = Shown{};
    m_which->setCurrentIndex(kRule); // shows the rule's
    m_which->setEnabled(false);
    m_which->setToolTip(QStringLiteral("Set lesions (Lesions\u2026) for the lesion rule's histogram"));
}

void HistogramWindow::showLesionHistogram(bool lesions)
{
    // Asking for lesions before any lesion histogram is set leaves the rule's histogram on show.
    m_which->setCurrentIndex(lesions && m_lesionsOffered ? kLesions : kRule);
}

void HistogramWindow::setCaptionTail(const QString& tail)
{
    m_captionTail = tail;
    setWindowTitle(m_sets[m_shown].caption + m_captionTail);
}

void HistogramWindow::showSet(int set)
{
    // Any number other than kLesions, or kLesions while lesions are not offered, falls back to the
    // rule's set.
    m_shown = set == kLesions && m_lesionsOffered ? kLesions : kRule;
    // m_data is a working copy of the set; setLimit and setLesionLimit keep both up to date.
    m_data = m_sets[m_shown].data;
    m_noSuggestionWhy = m_sets[m_shown].noSuggestionWhy;
    setWindowTitle(m_sets[m_shown].caption + m_captionTail);
    m_use->setEnabled(m_data.suggestion.has_value());
    m_use->setAccessibleDescription(m_shown == kLesions
                                        ? QStringLiteral("Puts the suggested limit into the lesion limit; nothing is "
                                                         "measured")
                                        : QStringLiteral("Puts the suggested limit into the limit box; nothing is "
                                                         "measured"));
    m_chart->changed();
    // Setting the focused bin to itself re-clamps it to the new set's bin count and refreshes the
    // texts.
    m_chart->setFocusedBin(m_chart->focusedBin());
}

void HistogramWindow::setLimit(std::optional<double> limit)
{
    // The stored limit is always updated; the working copy only while its set is on show.
    m_sets[kRule].data.limit = limit;
    if (m_shown == kRule)
        m_data.limit = limit;
    m_chart->changed();
    showTexts();
}

void HistogramWindow::setLesionLimit(std::optional<double> limit)
{
    m_sets[kLesions].data.limit = limit;
    if (m_shown == kLesions)
        m_data.limit = limit;
    m_chart->changed();
    showTexts();
}

const PlotLayout& HistogramWindow::plot() const
{
    return m_chart->layout();
}

int HistogramWindow::focusedBin() const
{
    return m_chart->focusedBin();
}

QString HistogramWindow::limitWords() const
{
    const char separator = m_services.numbers.decimalSeparator();
    // Limits are written with up to six decimals, trailing zeros dropped by axisNumber.
    if (!m_data.limit)
        return m_shown == kLesions ? QStringLiteral("Lesion limit: none") : QStringLiteral("Limit: none");
    if (m_shown == kLesions)
        return QStringLiteral("Lesion limit: %1 (orange line; lesion below it)")
            .arg(axisNumber(*m_data.limit, 6, separator));
    return QStringLiteral("Limit: %1 (orange line; dark below it)").arg(axisNumber(*m_data.limit, 6, separator));
}

QString HistogramWindow::suggestionWords() const
{
    const char separator = m_services.numbers.decimalSeparator();
    return m_data.suggestion
               ? QStringLiteral("Suggested limit (Otsu's method): %1 (blue dashed line)")
                     .arg(axisNumber(*m_data.suggestion, 6, separator))
               : QStringLiteral("Suggested limit (Otsu's method): none, %1")
                     .arg(m_noSuggestionWhy.isEmpty() ? QStringLiteral("one colour") : m_noSuggestionWhy);
}

QString HistogramWindow::binWords(int bin) const
{
    if (bin < 0 || std::size_t(bin) >= m_data.bins.size())
        return QString();
    const char separator = m_services.numbers.decimalSeparator();
    const double from = m_data.axis.firstEdge + m_data.axis.binWidth * bin;
    const double to = from + m_data.axis.binWidth;
    // Same rule as the plot's tick decimals, capped at six: a bin width of 0.01 gives "brightness
    // 0.35 to 0.36: 12 pixels".
    const int decimals = std::min(6, std::max(0, int(std::ceil(-std::log10(m_data.axis.binWidth) - 1e-9))));
    const std::uint64_t count = m_data.bins[std::size_t(bin)];
    QString text = QStringLiteral("%1 %2 to %3: %4 %5")
                       .arg(m_data.axis.ruleName, axisNumber(from, decimals, separator),
                            axisNumber(to, decimals, separator))
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("pixel") : QStringLiteral("pixels"));
    if (m_data.limit) {
        // A pixel is dark (a leaf's pixel a lesion) when its value lies below the limit.
        const bool lesions = m_shown == kLesions;
        // A bin wholly below the limit is dark, one starting at or above it is light, and any
        // other is split: limit 0.355 splits the bin 0.35 to 0.36.
        if (to <= *m_data.limit)
            text += lesions ? QStringLiteral(", lesion at the lesion limit") : QStringLiteral(", dark at the limit");
        else if (from >= *m_data.limit)
            text += lesions ? QStringLiteral(", no lesion at the lesion limit")
                            : QStringLiteral(", light at the limit");
        else
            text += lesions ? QStringLiteral(", split by the lesion limit") : QStringLiteral(", split by the limit");
    }
    // The rule name starts the text, so its first letter is raised: "Brightness 0.35 to 0.36".
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Each text is also read: the labels as shown, the chart's description
// naming both lines and the bin the keyboard is on.
void HistogramWindow::showTexts()
{
    m_limitLabel->setText(limitWords());
    m_suggestionLabel->setText(suggestionWords());
    const int focused = m_chart->focusedBin();
    const std::optional<int> hovered = m_chart->hoveredBin();
    QString pointer;
    // The hovered bin wins over the focused one; with neither, a hint tells how to read a bin.
    if (hovered)
        pointer = binWords(*hovered);
    else if (m_chart->hasFocus())
        pointer = QStringLiteral("Bin under focus: ") + binWords(focused);
    else
        pointer = QStringLiteral("Point at the plot, or give it the focus and press Left or Right, to read a bin.");
    m_pointer->setText(pointer);
    const HistogramAxis& axis = m_data.axis;
    const char separator = m_services.numbers.decimalSeparator();
    // The upper end of the value range is the edge after the last bin, as the plot's axis uses it.
    const double high = axis.firstEdge + axis.binWidth * double(m_data.bins.size());
    m_chart->setAccessibleDescription(
        QStringLiteral("Pixels by %1 value from %2 to %3, %4 count scale. %5. %6. Bin under focus: %7.")
            .arg(axis.ruleName, axisNumber(axis.firstEdge, 6, separator), axisNumber(high, 6, separator),
                 m_chart->logScale() ? QStringLiteral("logarithmic") : QStringLiteral("linear"), limitWords(),
                 suggestionWords(), binWords(focused)));
}

void HistogramWindow::savePlot()
{
    const QFileInfo picture(m_pictureFile);
    // A picture file leads to a name beside it: leaf.tif proposes leaf_histogram.png in the same
    // folder; with no picture, histogram.png.
    const QString proposed =
        m_pictureFile.isEmpty()
            ? QStringLiteral("histogram.png")
            : picture.absoluteDir().filePath(picture.completeBaseName() + QStringLiteral("_histogram.png"));
    const std::optional<QString> chosen = m_services.saveDialog.chooseFileToSave(
        this, {QStringLiteral("Save plot"), QStringLiteral("PNG pictures or SVG drawings (*.png *.svg)"), proposed,
               QStringLiteral("png")});
    if (!chosen)
        return;
    QFont font = m_chart->font();
    // A fixed 13 pixel font with the fixed kSavedSize makes the saved plot independent of the
    // screen's font size and the window's size.
    font.setPixelSize(13);
    // The saved plot keeps the chart's scale but no focus outline, since paintPlot is called
    // without a focused bin.
    const PlotLayout layout = layoutPlot(m_data, QSizeF(kSavedSize), m_chart->logScale(), font,
                                         m_services.numbers.decimalSeparator());
    QByteArray bytes;
    // The format follows the chosen name: .svg in any case writes SVG, and any other name writes
    // PNG.
    if (chosen->endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        bytes = plotSvg(layout);
    } else {
        // Antialiasing is set for the picture only; the PNG goes into a byte buffer, so an
        // encoding failure leaves bytes empty and is reported below.
        QImage image(kSavedSize, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPlot(painter, layout);
        painter.end();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // Written aside and put in place whole: a failed write leaves an
    // existing file as it was.
    QSaveFile file(*chosen);
    // Empty bytes, a failed open, a short write or a failed commit each bring up the message with
    // the file's error text.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        m_services.messages.showMessage(this, QStringLiteral("The plot could not be saved to %1.").arg(*chosen),
                                        file.errorString());
}

} // namespace histogram_window
