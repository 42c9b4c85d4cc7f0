#include "histogram_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace histogram_window {

// The bars, one per value, and the limit as a vertical line. The heights are
// square roots of the counts: a background of millions of light pixels would
// otherwise flatten the dark part to nothing.
class HistogramChart : public QWidget {
public:
    explicit HistogramChart(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("chart"));
        setMinimumSize(256 + 2 * kMargin, 140);
        setFocusPolicy(Qt::NoFocus);
    }

    void setBins(const std::vector<std::uint64_t>& bins, double firstEdge, double binWidth)
    {
        m_bins = bins;
        m_firstEdge = firstEdge;
        m_binWidth = binWidth;
        update();
    }
    void setLimit(std::optional<double> limit)
    {
        m_limit = limit;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect plot = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
        painter.fillRect(plot, palette().base());
        const int bins = static_cast<int>(m_bins.size());
        const std::uint64_t highest = bins > 0 ? *std::max_element(m_bins.begin(), m_bins.end()) : 0;
        if (highest > 0) {
            const double top = std::sqrt(static_cast<double>(highest));
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().text());
            for (int k = 0; k < bins; ++k) {
                const int height =
                    static_cast<int>(std::lround(std::sqrt(static_cast<double>(m_bins[std::size_t(k)])) / top * plot.height()));
                const int left = plot.left() + k * plot.width() / bins;
                const int right = plot.left() + (k + 1) * plot.width() / bins;
                painter.drawRect(left, plot.bottom() + 1 - height, std::max(right - left, 1), height);
            }
        }
        const double at = m_limit ? (*m_limit - m_firstEdge) / m_binWidth : -1.0;
        if (bins > 0 && at >= 0 && at <= bins) {
            const int x = plot.left() + static_cast<int>(std::lround(at * plot.width() / bins));
            painter.setPen(QPen(QColor(200, 0, 60), 2));
            painter.drawLine(x, plot.top(), x, plot.bottom());
        }
    }

private:
    static constexpr int kMargin = 6;
    std::vector<std::uint64_t> m_bins;
    double m_firstEdge = 0.0;
    double m_binWidth = 1.0;
    std::optional<double> m_limit;
};

HistogramWindow::HistogramWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("histogram"));
    setWindowTitle(QStringLiteral("Histogram"));
    setModal(false);

    m_chart = new HistogramChart(this);
    m_chart->setAccessibleName(QStringLiteral("Histogram"));
    m_suggestionLabel = new QLabel(this);
    m_suggestionLabel->setObjectName(QStringLiteral("lblSuggestion"));
    m_use = new QPushButton(QStringLiteral("Use suggested limit"), this);
    m_use->setObjectName(QStringLiteral("butUse"));
    m_use->setAutoDefault(false);
    m_use->setAccessibleDescription(QStringLiteral("Puts the suggested limit into the limit box; nothing is measured"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("butClose"));
    close->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_suggestionLabel, 1);
    buttons->addWidget(m_use);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_chart, 1);
    layout->addLayout(buttons);

    connect(m_use, &QPushButton::clicked, this, [this] {
        if (m_suggestion)
            emit suggestionTaken(*m_suggestion);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    setHistogram(std::vector<std::uint64_t>(256, 0), 0.0, 1.0, QStringLiteral("packed colour"), std::nullopt);
}

void HistogramWindow::setHistogram(const std::vector<std::uint64_t>& bins, double firstEdge, double binWidth,
                                   const QString& ruleName, const std::optional<QString>& suggestion)
{
    m_chart->setBins(bins, firstEdge, binWidth);
    m_chart->setAccessibleDescription(QStringLiteral("Pixels by %1 value from %2 to %3 in bins %4 wide, the limit as a line")
                                          .arg(ruleName)
                                          .arg(firstEdge)
                                          .arg(firstEdge + binWidth * static_cast<double>(bins.size()))
                                          .arg(binWidth));
    setWindowTitle(QStringLiteral("Histogram of %1 values").arg(ruleName));
    m_suggestion = suggestion;
    m_suggestionLabel->setText(suggestion ? QStringLiteral("Suggested limit (Otsu's method): %1").arg(*suggestion)
                                          : QStringLiteral("Suggested limit (Otsu's method): none, one colour"));
    m_use->setEnabled(suggestion.has_value());
}

void HistogramWindow::setLimit(std::optional<double> limit) { m_chart->setLimit(limit); }

} // namespace histogram_window
