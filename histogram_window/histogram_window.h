#pragma once

#include "histogram_plot.h"
#include "platform/services.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace histogram_window {

class HistogramChart;

// How a picture's pixels spread over the values of the chosen rule, drawn as
// a plot: the rule's values along the x axis (ticked, titled with the rule),
// the pixel counts up the other (linear, or logarithmic on request), the
// limit in the limit box and the limit Otsu's method suggests as two
// labelled lines, and the bin under the pointer or the keyboard read out
// below. "Use suggested limit" hands the suggestion on (nothing else
// changes); "Save plot…" writes the plot as PNG or SVG. Not modal: the
// limit box stays usable beside it. Controls carry objectNames ("chart",
// "lblPointer", "lblLimit", "lblSuggestion", "chkLog", "butSavePlot",
// "butUse", "butClose") for tests; Esc or "Close" closes it.
// With lesions set, "Histogram of" ("cboHistogram") also offers the lesion
// rule's histogram within the leaves (the pixels the rule selects at its
// limit) with its own suggestion, which "Use suggested limit" then hands
// on as the lesion limit.
class HistogramWindow : public QDialog {
    Q_OBJECT

public:
    explicit HistogramWindow(const platform::Services& services, QWidget* parent = nullptr);

    // `bins` over the rule's values as `axis` states them; `suggestion`:
    // Otsu's limit in the rule's units, nothing when the picture cannot be
    // split or, with `noSuggestionWhy` (words after "none, "), when the
    // pixels counted are not the picture's own.
    void setHistogram(std::vector<std::uint64_t> bins, const HistogramAxis& axis, std::optional<double> suggestion,
                      const QString& noSuggestionWhy = QString());
    // The limit in the limit box in the rule's units (any number; the line
    // is drawn where it falls on the axis); nothing for a text without one.
    void setLimit(std::optional<double> limit);
    // The lesion rule's histogram within the leaves, as setHistogram takes
    // the rule's; offered in "Histogram of" until clearLesionHistogram().
    void setLesionHistogram(std::vector<std::uint64_t> bins, const HistogramAxis& axis,
                            std::optional<double> suggestion, const QString& noSuggestionWhy = QString());
    void clearLesionHistogram();
    void setLesionLimit(std::optional<double> limit);
    // Which histogram is on show: the lesion rule's (when offered) or the rule's.
    void showLesionHistogram(bool lesions);
    bool showsLesionHistogram() const { return m_shown == kLesions; }
    // Words after the caption ("Histogram of brightness values"), e.g. the region.
    void setCaptionTail(const QString& tail);
    // The picture the histogram is of: "Save plot…" proposes a name beside it.
    void setPictureFile(const QString& path) { m_pictureFile = path; }

    std::optional<double> suggestion() const { return m_data.suggestion; }
    const HistogramData& data() const { return m_data; }
    // The plot as the chart draws it now (bars, ticks, titles, lines).
    const PlotLayout& plot() const;
    // The bin the keyboard has reached, 0 at first.
    int focusedBin() const;

public slots:
    // "Save plot…": asks for a file name; ".svg" writes an SVG drawing, any
    // other a PNG picture (".png" added to a name without a suffix).
    void savePlot();

signals:
    // "Use suggested limit" was pressed.
    void suggestionTaken(double limit);
    // "Use suggested limit" was pressed on the lesion rule's histogram.
    void lesionSuggestionTaken(double limit);

private:
    void showTexts();
    QString binWords(int bin) const;
    QString limitWords() const;
    QString suggestionWords() const;
    void showSet(int set);
    // Keeps one set's histogram and suggestion (none when noSuggestionWhy
    // says why), and shows it if it is the one shown.
    void keepSet(int set, std::vector<std::uint64_t> bins, const HistogramAxis& axis,
                 std::optional<double> suggestion, const QString& noSuggestionWhy, const QString& caption);

    // The rule's histogram and the lesion rule's within the leaves; m_data
    // and m_noSuggestionWhy are the one on show.
    static constexpr int kRule = 0;
    static constexpr int kLesions = 1;
    struct Shown {
        HistogramData data;
        QString noSuggestionWhy;
        QString caption;
    };
    Shown m_sets[2];
    bool m_lesionsOffered = false;
    int m_shown = kRule;
    QString m_captionTail;
    QComboBox* m_which = nullptr;

    platform::Services m_services;
    HistogramData m_data;
    QString m_noSuggestionWhy;
    QString m_pictureFile;
    HistogramChart* m_chart = nullptr;
    QLabel* m_pointer = nullptr;
    QLabel* m_limitLabel = nullptr;
    QLabel* m_suggestionLabel = nullptr;
    QCheckBox* m_log = nullptr;
    QPushButton* m_use = nullptr;

    friend class HistogramChart;
};

} // namespace histogram_window
