#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;

namespace histogram_window {

class HistogramChart;

// How a picture's pixels spread over the 256 values of the chosen rule, the
// limit in the limit box as a line, and the limit Otsu's method suggests,
// which "Use suggested limit" hands on (nothing else changes). Not modal: the
// limit box stays usable beside it. Controls carry objectNames ("chart",
// "lblSuggestion", "butUse", "butClose") for tests; Esc or "Close" closes it.
class HistogramWindow : public QDialog {
    Q_OBJECT

public:
    explicit HistogramWindow(QWidget* parent = nullptr);

    // `bins[k]`: the pixels that are light at limit k and dark at limit k + 1
    // under the rule named `ruleName` ("packed colour", "brightness");
    // `suggestion`: Otsu's limit, nothing when the picture cannot be split.
    void setHistogram(const std::array<std::uint64_t, 256>& bins, const QString& ruleName,
                      std::optional<int> suggestion);
    // The limit in the limit box (any number; the line is drawn where it
    // falls inside 0..256); nothing for a text without a number.
    void setLimit(std::optional<double> limit);

    std::optional<int> suggestion() const { return m_suggestion; }

signals:
    // "Use suggested limit" was pressed.
    void suggestionTaken(int limit);

private:
    HistogramChart* m_chart = nullptr;
    QLabel* m_suggestionLabel = nullptr;
    QPushButton* m_use = nullptr;
    std::optional<int> m_suggestion;
};

} // namespace histogram_window
