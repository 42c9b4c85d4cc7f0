/*
 * Builds standalone SVG plots as text, all on one fixed canvas with the same margins.
 * fractionPlot() draws a 50-bin histogram over 0–100 % and stacks each bin's flagged pictures
 * above the rest in another colour. LogHistogram counts areas in logarithmic bins, and
 * objectAreaPlot() draws those bins over whole decades. Count axes are rounded up to a 1, 2 or 5
 * step from countStep(). Any text that reaches the markup goes through escaped().
 */
#include "plots.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 260;
constexpr int kLeft = 56;   // room for the count axis and its title
constexpr int kRight = 16;
constexpr int kTop = 28;    // room for the key
constexpr int kBottom = 48; // room for the tick labels and the axis title
// The plot area is 640 − 56 − 16 = 568 wide and 260 − 28 − 48 = 184 high.
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;
const char* const kBarColour = "#4a7fb0";
const char* const kFlaggedColour = "#d9480f";
const char* const kInk = "#222222";

QString number(double value) { return QString::number(value, 'f', 1); }

// A step of 1, 2 or 5 times a power of ten giving about five ticks up to `top`.
std::uint64_t countStep(std::uint64_t top)
{
    // Example: top 37. Step 1 gives 37, 18 and 7 ticks, all above 5. Step 10 gives 3, so 10 is
    // returned. A top of 0 returns 1 at once. Growing the step by tenfold always ends the loop.
    std::uint64_t step = 1;
    for (;;) {
        for (std::uint64_t factor : {1, 2, 5}) {
            if (top / (step * factor) <= 5)
                return step * factor;
        }
        step *= 10;
    }
}

QString svgStart(const QString& label)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                          "role=\"img\" aria-label=\"%3\" font-family=\"sans-serif\" font-size=\"12\" fill=\"%4\">")
        .arg(kWidth)
        .arg(kHeight)
        .arg(escaped(label), QLatin1String(kInk));
}

// The count axis up to `top` with its ticks, grid lines and title.
QString countAxis(std::uint64_t top, const QString& title)
{
    QString svg;
    const std::uint64_t step = countStep(top);
    for (std::uint64_t value = 0; value <= top; value += step) {
        // Maps 0 to the bottom axis at y = 212 and `top` to y = 28. Callers keep `top` at least 1,
        // so the division is defined.
        const double y = kTop + kPlotHeight - double(value) / double(top) * kPlotHeight;
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#dddddd\" stroke-width=\"1\"/>"
                              "<line x1=\"%4\" y1=\"%2\" x2=\"%1\" y2=\"%2\" stroke=\"%5\" stroke-width=\"1\"/>"
                              "<text x=\"%6\" y=\"%7\" text-anchor=\"end\">%8</text>")
                   .arg(kLeft)
                   .arg(number(y))
                   .arg(kLeft + kPlotWidth)
                   .arg(kLeft - 5)
                   .arg(QLatin1String(kInk))
                   .arg(kLeft - 8)
                   .arg(number(y + 4))
                   .arg(value);
    }
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\" stroke-width=\"1\"/>")
               .arg(kLeft)
               .arg(kTop)
               .arg(kTop + kPlotHeight)
               .arg(QLatin1String(kInk));
    // The title is rotated a quarter turn about its own anchor at x = 14, so it reads upward along
    // the count axis.
    svg += QStringLiteral("<text x=\"14\" y=\"%1\" text-anchor=\"middle\" transform=\"rotate(-90 14 %1)\">%2</text>")
               .arg(kTop + kPlotHeight / 2)
               .arg(escaped(title));
    return svg;
}

QString bottomAxis(const QString& title)
{
    return QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" stroke-width=\"1\"/>"
                          "<text x=\"%5\" y=\"%6\" text-anchor=\"middle\">%7</text>")
        .arg(kLeft)
        .arg(kTop + kPlotHeight)
        .arg(kLeft + kPlotWidth)
        .arg(QLatin1String(kInk))
        .arg(kLeft + kPlotWidth / 2)
        .arg(kHeight - 8)
        .arg(escaped(title));
}

QString bottomTick(double x, const QString& label)
{
    const int axis = kTop + kPlotHeight;
    return QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\" stroke-width=\"1\"/>"
                          "<text x=\"%1\" y=\"%5\" text-anchor=\"middle\">%6</text>")
        .arg(number(x))
        .arg(axis)
        .arg(axis + 5)
        .arg(QLatin1String(kInk))
        .arg(axis + 18)
        .arg(escaped(label));
}

QString keyEntry(int x, const char* colour, const QString& label)
{
    return QStringLiteral("<rect x=\"%1\" y=\"8\" width=\"12\" height=\"12\" fill=\"%2\"/>"
                          "<text x=\"%3\" y=\"18\">%4</text>")
        .arg(x)
        .arg(QLatin1String(colour))
        .arg(x + 16)
        .arg(escaped(label));
}

QString bar(double x, double width, double y, double height, const char* colour, const QString& title)
{
    return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"><title>%6</title></rect>")
        .arg(number(x), number(y), number(width), number(height), QLatin1String(colour), escaped(title));
}

// An area in mm2 as a tick label: 0.001, 0.1, 1, 10, 1000, 1000000.
QString areaText(double value)
{
    // Areas of 1 or more get no decimals. Smaller ones keep three significant digits, so 0.001
    // stays "0.001" rather than rounding to 0.
    if (value >= 1)
        return QString::number(value, 'f', 0);
    return QString::number(value, 'g', 3);
}

} // namespace

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // These five are replaced so the text is safe inside both element content and quoted
        // attributes.
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default:
            // Control characters have no place in a page; shown as '?' as on a terminal.
            out += (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f ? QChar(u'?') : c;
        }
    }
    return out;
}

QString darkFractionPlot(const std::vector<double>& fractions, const std::vector<bool>& flagged)
{
    return fractionPlot(fractions, flagged, QStringLiteral("dark fraction"), QStringLiteral("Dark fraction (%)"));
}

QString severityPlot(const std::vector<double>& severities, const std::vector<bool>& flagged)
{
    return fractionPlot(severities, flagged, QStringLiteral("severity (lesion pixels / dark pixels)"),
                        QStringLiteral("Severity (%)"));
}

QString fractionPlot(const std::vector<double>& fractions, const std::vector<bool>& flagged, const QString& quantity,
                     const QString& axisTitle)
{
    constexpr int kBins = 50;
    std::vector<std::uint64_t> all(kBins, 0);
    std::vector<std::uint64_t> marked(kBins, 0);
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        // Each bin spans 2 percentage points. Example: 0.123 · 50 = 6.15, which gives bin 6 (12–14
        // %). A fraction of exactly 1 gives 50, clamped to 49; negative values clamp to 0.
        const int bin = std::clamp(int(fractions[i] * kBins), 0, kBins - 1);
        ++all[std::size_t(bin)];
        // `flagged` may be shorter than `fractions`; pictures beyond its end count as not flagged.
        if (i < flagged.size() && flagged[i])
            ++marked[std::size_t(bin)];
    }
    // Taking the larger of 1 and the tallest bin keeps `top` positive even with no fractions at
    // all.
    const std::uint64_t most = std::max<std::uint64_t>(1, *std::max_element(all.begin(), all.end()));
    // Rounds up to a whole step. Example: most 37 has step 10, so top is 40, with ticks at 0, 10,
    // 20, 30 and 40.
    const std::uint64_t top = (most + countStep(most) - 1) / countStep(most) * countStep(most);

    QString svg = svgStart(QStringLiteral("Distribution of the %1 over the run's measured pictures").arg(quantity));
    svg += countAxis(top, QStringLiteral("Pictures"));
    const double binWidth = double(kPlotWidth) / kBins;
    for (int b = 0; b < kBins; ++b) {
        if (all[std::size_t(b)] == 0)
            continue;
        // The half-pixel offset and the width less 1 leave a gap between neighbouring bars. Each
        // bin is 568 / 50 = 11.36 wide.
        const double x = kLeft + b * binWidth + 0.5;
        // Unflagged pictures form the lower bar, and the flagged bar sits directly on top of it.
        const double plain = double(all[std::size_t(b)] - marked[std::size_t(b)]) / double(top) * kPlotHeight;
        const double red = double(marked[std::size_t(b)]) / double(top) * kPlotHeight;
        // Integer percentages: bin 6 reads "12–14 %".
        const QString range = QStringLiteral("%1–%2 %").arg(b * 100 / kBins).arg((b + 1) * 100 / kBins);
        const double base = kTop + kPlotHeight;
        if (plain > 0)
            svg += bar(x, binWidth - 1, base - plain, plain, kBarColour,
                       QStringLiteral("%1: %2 pictures not flagged").arg(range).arg(all[std::size_t(b)] - marked[std::size_t(b)]));
        if (red > 0)
            svg += bar(x, binWidth - 1, base - plain - red, red, kFlaggedColour,
                       QStringLiteral("%1: %2 flagged pictures").arg(range).arg(marked[std::size_t(b)]));
    }
    for (int percent = 0; percent <= 100; percent += 10)
        svg += bottomTick(kLeft + percent / 100.0 * kPlotWidth, QString::number(percent));
    svg += bottomAxis(axisTitle);
    svg += keyEntry(kLeft + 8, kBarColour, QStringLiteral("pictures"));
    svg += keyEntry(kLeft + 108, kFlaggedColour, QStringLiteral("flagged pictures"));
    svg += QLatin1String("</svg>");
    return svg;
}

void LogHistogram::add(double value)
{
    // Zero, negative, NaN and infinite values are counted apart instead of binned; the negated
    // test also catches NaN.
    if (!(value > 0) || !std::isfinite(value)) {
        ++m_notPositive;
        return;
    }
    // log10 of a value 10 times larger lands exactly kBinsPerDecade bins higher, so each decade
    // holds the same number of bins.
    ++m_bins[int(std::floor(std::log10(value) * kBinsPerDecade))];
}

QString objectAreaPlot(const LogHistogram& areas)
{
    QString svg = svgStart(QStringLiteral("Distribution of the kept objects' areas, logarithmic axis"));
    if (areas.isEmpty()) {
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">No objects were kept.</text></svg>")
                   .arg(kWidth / 2)
                   .arg(kHeight / 2);
        return svg;
    }
    // Whole decades from below the smallest area to above the largest.
    const int firstDecade = int(std::floor(double(areas.bins().begin()->first) / LogHistogram::kBinsPerDecade));
    const int lastDecade = int(std::floor(double(areas.bins().rbegin()->first) / LogHistogram::kBinsPerDecade)) + 1;
    const int bins = (lastDecade - firstDecade) * LogHistogram::kBinsPerDecade;
    std::uint64_t most = 1;
    for (const auto& [bin, count] : areas.bins())
        most = std::max(most, count);
    const std::uint64_t top = (most + countStep(most) - 1) / countStep(most) * countStep(most);
    svg += countAxis(top, QStringLiteral("Objects"));
    const double binWidth = double(kPlotWidth) / bins;
    for (const auto& [bin, count] : areas.bins()) {
        // `at` is the bin's offset from the axis's first bin, which is the start of firstDecade.
        const int at = bin - firstDecade * LogHistogram::kBinsPerDecade;
        const double height = double(count) / double(top) * kPlotHeight;
        const double low = std::pow(10.0, double(bin) / LogHistogram::kBinsPerDecade);
        const double high = std::pow(10.0, double(bin + 1) / LogHistogram::kBinsPerDecade);
        // Keeping the width at least 1 leaves every bar visible when many bins share the 568
        // pixels.
        svg += bar(kLeft + at * binWidth + 0.5, std::max(1.0, binWidth - 1), kTop + kPlotHeight - height, height,
                   kBarColour, QStringLiteral("%1 to %2 mm²: %3 objects").arg(areaText(low), areaText(high)).arg(count));
    }
    const int decades = lastDecade - firstDecade;
    // Beyond 8 decades, only every second decade is labelled so the labels do not overlap.
    const int every = decades > 8 ? 2 : 1;
    for (int d = 0; d <= decades; d += every)
        svg += bottomTick(kLeft + double(d) / decades * kPlotWidth, areaText(std::pow(10.0, firstDecade + d)));
    QString title = QStringLiteral("Object area (mm², logarithmic axis)");
    // Values that could not be placed on a logarithmic axis are still reported, in the axis title.
    if (areas.notPositive() > 0)
        title += QStringLiteral("; %1 objects of no positive area not shown").arg(areas.notPositive());
    svg += bottomAxis(title);
    svg += keyEntry(kLeft + 8, kBarColour, QStringLiteral("kept objects"));
    svg += QLatin1String("</svg>");
    return svg;
}

} // namespace report
