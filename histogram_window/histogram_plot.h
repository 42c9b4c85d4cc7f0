#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace histogram_window {

// What the x axis shows, as the rule states it: bin k spans the rule's
// values firstEdge + k * binWidth up to the next edge. A rule of another
// range (a colour index from -1 to 1 in steps of 0.01) needs no other code.
struct HistogramAxis {
    double firstEdge = 0.0;
    double binWidth = 1.0;
    QString ruleName; // "brightness", "packed colour", as the window names rules
    QString unit;     // what the values are, for the axis title; may be empty
};

// A histogram with the two limits drawn over it, in the rule's units.
struct HistogramData {
    std::vector<std::uint64_t> bins;
    HistogramAxis axis;
    std::optional<double> limit;
    std::optional<double> suggestion; // Otsu's method
};

struct PlotTick {
    double at = 0.0; // pixels along the axis
    QString text;
};

// A labelled vertical line: the limit or the suggestion.
struct PlotLine {
    QString name;  // "limit", "suggested limit"
    double value = 0.0;
    double x = 0.0;
    QColor colour;
    bool dashed = false;
    QString label;  // drawn at its top
    QRectF labelBox;
};

// Everything the plot draws, placed for one size: the widget paints it and
// the saved PNG and SVG are written from it, so all three show the same.
struct PlotLayout {
    QSizeF size;
    QRectF area; // inside the axes
    std::vector<QRectF> bars; // one per bin, empty for an empty bin
    std::vector<PlotTick> xTicks;
    std::vector<PlotTick> yTicks;
    QString xTitle;
    QString yTitle;
    std::vector<PlotLine> lines; // only those whose value lies on the axis
    bool logScale = false;
    QFont font;
};

// Limit line in vermillion, suggestion dashed in blue: apart for red-green
// colour-blind eyes too.
inline const QColor kLimitColour(213, 94, 0);
inline const QColor kSuggestionColour(0, 114, 178);

// The layout of `data` in a plot of `size` pixels. Counts on a linear axis
// from 0, or with `logScale` on a logarithmic one from 1 (powers of ten
// ticked). Numbers with `decimalSeparator`.
PlotLayout layoutPlot(const HistogramData& data, QSizeF size, bool logScale, const QFont& font,
                      char decimalSeparator);
// The bin whose column holds x (widget pixels), or nothing outside the plot.
std::optional<int> binAt(const PlotLayout& layout, std::size_t binCount, double x);

// Draws the layout; `focusedBin` outlined when set.
void paintPlot(QPainter& painter, const PlotLayout& layout, std::optional<int> focusedBin = std::nullopt);
// The same as an SVG drawing with presentation attributes (no style sheet,
// no script): a background, the bars, axes, ticks, titles and the two lines.
QByteArray plotSvg(const PlotLayout& layout);

// A number of the axis as the plot writes it: at most `decimals` decimals,
// trailing zeros dropped.
QString axisNumber(double value, int decimals, char decimalSeparator);

} // namespace histogram_window
