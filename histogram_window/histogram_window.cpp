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

    void setBins(const std::array<std::uint64_t, 256>& bins)
    {
        m_bins = bins;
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
        const std::uint64_t highest = *std::max_element(m_bins.begin(), m_bins.end());
        if (highest > 0) {
            const double top = std::sqrt(static_cast<double>(highest));
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().text());
            for (int k = 0; k < 256; ++k) {
                const int height =
                    static_cast<int>(std::lround(std::sqrt(static_cast<double>(m_bins[std::size_t(k)])) / top * plot.height()));
                const int left = plot.left() + k * plot.width() / 256;
                const int right = plot.left() + (k + 1) * plot.width() / 256;
                painter.drawRect(left, plot.bottom() + 1 - height, std::max(right - left, 1), height);
            }
        }
        if (m_limit && *m_limit >= 0 && *m_limit <= 256) {
            const int x = plot.left() + static_cast<int>(std::lround(*m_limit * plot.width() / 256.0));
            painter.setPen(QPen(QColor(200, 0, 60), 2));
            painter.drawLine(x, plot.top(), x, plot.bottom());
        }
    }

private:
    static constexpr int kMargin = 6;
    std::array<std::uint64_t, 256> m_bins{};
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
    setHistogram({}, QStringLiteral("packed colour"), std::nullopt);
}

void HistogramWindow::setHistogram(const std::array<std::uint64_t, 256>& bins, const QString& ruleName,
                                   std::optional<int> suggestion)
{
    m_chart->setBins(bins);
    m_chart->setAccessibleDescription(
        QStringLiteral("Pixels by %1 value from 0 to 255, the limit as a line").arg(ruleName));
    setWindowTitle(QStringLiteral("Histogram of %1 values").arg(ruleName));
    m_suggestion = suggestion;
    m_suggestionLabel->setText(suggestion ? QStringLiteral("Suggested limit (Otsu's method): %1").arg(*suggestion)
                                          : QStringLiteral("Suggested limit (Otsu's method): none, one colour"));
    m_use->setEnabled(suggestion.has_value());
}

void HistogramWindow::setLimit(std::optional<double> limit) { m_chart->setLimit(limit); }

} // namespace histogram_window
