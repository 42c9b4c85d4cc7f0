#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace histogram_window {

class HistogramChart;

// How a picture's pixels spread over the values of the chosen rule, the
// limit in the limit box as a line, and the limit Otsu's method suggests,
// which "Use suggested limit" hands on (nothing else changes). Not modal: the
// limit box stays usable beside it. Controls carry objectNames ("chart",
// "lblSuggestion", "butUse", "butClose") for tests; Esc or "Close" closes it.
class HistogramWindow : public QDialog {
    Q_OBJECT

public:
    explicit HistogramWindow(QWidget* parent = nullptr);

    // `bins[k]`: the pixels that are light at limit firstEdge + k * binWidth
    // and dark at the next edge, under the rule named `ruleName` ("packed
    // colour", "brightness", "NGRDI", ...); `suggestion`: Otsu's limit as a
    // limit text, nothing when the picture cannot be split.
    void setHistogram(const std::vector<std::uint64_t>& bins, double firstEdge, double binWidth,
                      const QString& ruleName, const std::optional<QString>& suggestion);
    // The limit in the limit box (any number; the line is drawn where it
    // falls inside the bins); nothing for a text without a number.
    void setLimit(std::optional<double> limit);

    const std::optional<QString>& suggestion() const { return m_suggestion; }

signals:
    // "Use suggested limit" was pressed.
    void suggestionTaken(const QString& limit);

private:
    HistogramChart* m_chart = nullptr;
    QLabel* m_suggestionLabel = nullptr;
    QPushButton* m_use = nullptr;
    std::optional<QString> m_suggestion;
};

} // namespace histogram_window
