/*
 * Lays out a histogram once for a given size and draws that one layout to a QPainter or writes it
 * as SVG text, so the screen, a saved PNG and a saved SVG share every position. layoutPlot picks
 * the count axis (linear from 0, or log10 with a floor below 1), the value ticks, a rectangle per
 * non-empty bin and labelled lines for the limit and the suggestion. paintPlot and plotSvg only
 * read a PlotLayout and compute no positions of their own, apart from text placement from font
 * metrics. binAt maps a pointer x back to a bin through the same plot area.
 */
#include "histogram_plot.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace histogram_window {

namespace {

// Below the lowest count 1 on a log axis, so a bin of one pixel still shows.
constexpr double kLogFloor = -0.30103; // log10(0.5)

// Steps of 1, 2 or 5 times a power of ten giving about `wanted` ticks.
double niceStep(double range, int wanted)
{
    // A zero, negative or NaN range fails this test and gives a step of 1, so no log10 of a
    // non-positive number is taken.
    if (!(range > 0))
        return 1.0;
    const double raw = range / wanted;
    // magnitude is the power of ten at or below raw, so normal lies in [1, 10) and is rounded to
    // 1, 2, 5 or 10: range 1234 with 5 wanted gives raw 246.8, magnitude 100, normal 2.468, step
    // 200.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normal = raw / magnitude;
    const double step = normal < 1.5 ? 1.0 : normal < 3.0 ? 2.0 : normal < 7.0 ? 5.0 : 10.0;
    return step * magnitude;
}

int decimalsOf(double step)
{
    // Decimals needed to write a multiple of step: 0.05 gives ceil(1.301) = 2, and 1 or 50 give 0.
    // The 1e-9 keeps a step such as 0.1, whose log10 may land just past 1, at 1 decimal instead of
    // 2.
    return std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
}

QString countText(double count, char separator)
{
    // Counts of a large scan run to millions: k and M keep the axis narrow.
    if (count >= 1e9)
        return axisNumber(count / 1e9, 1, separator) + QStringLiteral(" G");
    if (count >= 1e6)
        return axisNumber(count / 1e6, 1, separator) + QStringLiteral(" M");
    if (count >= 1e3)
        return axisNumber(count / 1e3, 1, separator) + QStringLiteral(" k");
    // Below a thousand the count is written whole; above it, one decimal at most, so 1500 reads
    // "1.5 k" and 2000 reads "2 k".
    return QString::number(std::llround(count));
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString svgNumber(double value)
{
    return QString::number(value, 'f', 2);
}

QString svgColour(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

} // namespace

QString axisNumber(double value, int decimals, char decimalSeparator)
{
    // A value that would print as zero at this precision is set to exactly 0, so -0.0004 with 3
    // decimals reads "0" and not "-0".
    if (std::abs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0.0; // no "-0"
    QString text = QString::number(value, 'f', decimals);
    // Trailing zeros are stripped only when a point is present, so 2.50 becomes "2.5" while the
    // zeros of "100" at 0 decimals stay.
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    // QString::number always writes '.', so the locale's separator is swapped in only after the
    // trimming above.
    return text.replace(u'.', QLatin1Char(decimalSeparator));
}

PlotLayout layoutPlot(const HistogramData& data, QSizeF size, bool logScale, const QFont& font,
                      char decimalSeparator)
{
    PlotLayout layout;
    layout.size = size;
    layout.logScale = logScale;
    layout.font = font;
    const QFontMetricsF metrics(font);
    const double line = metrics.height();
    const std::size_t count = data.bins.size();
    const double low = data.axis.firstEdge;
    const double high = low + data.axis.binWidth * double(count);

    // An empty histogram has highest 0; both branches below then treat it as 1, so the axis still
    // has a top above 0.
    const std::uint64_t highest = count ? *std::max_element(data.bins.begin(), data.bins.end()) : 0;
    // The count axis: its top and its ticks.
    std::vector<std::pair<double, QString>> yValues; // value on the axis scale, text
    double top = 1.0;
    // The log top is the next whole power of ten at or above the largest count, at least 1:
    // highest 3,000,000 gives top 7, every 2, and ticks at 1, 100, 10 k and 1 M, about six at
    // most.
    if (logScale) {
        top = std::max(1.0, std::ceil(std::log10(double(std::max<std::uint64_t>(highest, 1)))));
        const int every = int(std::ceil(top / 6.0));
        for (int power = 0; power <= int(top); power += every)
            yValues.emplace_back(double(power), countText(std::pow(10.0, power), decimalSeparator));
    } else {
        // Highest 1234 gives a step of 200 and a top rounded up to 1400, so the tallest bar always
        // lies within the axis.
        const double step = niceStep(double(std::max<std::uint64_t>(highest, 1)), 5);
        top = std::ceil(double(std::max<std::uint64_t>(highest, 1)) / step) * step;
        // The half-step slack lets the top tick survive rounding drift in the repeated additions
        // of v.
        for (double v = 0; v <= top + step / 2; v += step)
            yValues.emplace_back(v, countText(v, decimalSeparator));
    }
    double widestY = 0;
    for (const auto& [v, text] : yValues)
        widestY = std::max(widestY, metrics.horizontalAdvance(text));

    // Room: the count title turned upright and the tick texts on the left,
    // two rows of line labels above (close lines take one each), tick texts
    // and the rule's title below.
    const double left = 6 + line + 6 + widestY + 6;
    const double right = 16;
    const double topRoom = 2 * line + 8;
    const double bottom = 6 + line + 4 + line + 6;
    // The plot area keeps at least 10 pixels each way, however small the widget.
    layout.area = QRectF(left, topRoom, std::max(10.0, size.width() - left - right),
                         std::max(10.0, size.height() - topRoom - bottom));
    const QRectF& area = layout.area;

    const auto xOf = [&](double value) { return area.left() + (value - low) / (high - low) * area.width(); };
    // On a log axis the bottom of the area is log10(0.5), so a count of 1 (log 0) still gets a bar
    // of visible height.
    const double bottomScale = logScale ? kLogFloor : 0.0;
    const auto yOf = [&](double scaled) {
        return area.bottom() - (scaled - bottomScale) / (top - bottomScale) * area.height();
    };

    layout.bars.resize(count);
    // Empty bins keep a default, null QRectF; both painters test isNull() to skip them.
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t n = data.bins[k];
        if (n == 0)
            continue;
        const double scaled = logScale ? std::log10(double(n)) : double(n);
        const double x0 = xOf(low + data.axis.binWidth * double(k));
        const double x1 = xOf(low + data.axis.binWidth * double(k + 1));
        const double y = yOf(scaled);
        layout.bars[k] = QRectF(QPointF(x0, y), QPointF(x1, area.bottom()));
    }
    for (const auto& [v, text] : yValues)
        layout.yTicks.push_back({yOf(v), text});

    // Without a value range (no bins) no value ticks are made, which also keeps niceStep and xOf
    // away from a zero span.
    if (high > low) {
        const double step = niceStep(high - low, 8);
        const int decimals = decimalsOf(step);
        // Ticks start at the first multiple of the step at or above low; the 1e-9 keeps a low
        // lying exactly on a multiple. Bins 0 to 256 give niceStep 50 and ticks 0, 50, up to 250.
        for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step * 1e-9; v += step)
            layout.xTicks.push_back({xOf(v), axisNumber(v, decimals, decimalSeparator)});
    }

    QString rule = data.axis.ruleName;
    if (!rule.isEmpty())
        rule[0] = rule[0].toUpper();
    layout.xTitle = rule + QStringLiteral(" value") + (data.axis.unit.isEmpty() ? QString() : QStringLiteral(" (") + data.axis.unit + u')');
    layout.yTitle = logScale ? QStringLiteral("Pixels (log scale)") : QStringLiteral("Pixels");

    // Line labels carry two decimals more than the bin width needs, six at most: a width of 0.01
    // gives four decimals.
    const int valueDecimals = std::min(6, decimalsOf(data.axis.binWidth) + 2);
    const struct {
        std::optional<double> value;
        const char* name;
        const char* word;
        QColor colour;
        bool dashed;
    } wanted[] = {{data.limit, "limit", "limit", kLimitColour, false},
                  {data.suggestion, "suggested limit", "Otsu", kSuggestionColour, true}};
    for (const auto& one : wanted) {
        // A line is drawn only when its value exists, is finite and lies within the axis; the
        // others are left out of layout.lines.
        if (!one.value || !std::isfinite(*one.value) || *one.value < low || *one.value > high)
            continue;
        PlotLine drawn;
        drawn.name = QString::fromLatin1(one.name);
        drawn.value = *one.value;
        drawn.x = xOf(*one.value);
        drawn.colour = one.colour;
        drawn.dashed = one.dashed;
        drawn.label = QStringLiteral("%1 %2").arg(QString::fromLatin1(one.word),
                                                  axisNumber(*one.value, valueDecimals, decimalSeparator));
        const double width = metrics.horizontalAdvance(drawn.label) + 4;
        // Beside its line, inside the plot's width.
        double x = drawn.x + 3;
        // A label that would run past the right edge of the picture is moved to the left of its
        // line.
        if (x + width > size.width() - 2)
            x = drawn.x - 3 - width;
        drawn.labelBox = QRectF(x, 2, width, line);
        layout.lines.push_back(drawn);
    }
    // Two labels that would overlap take a row each.
    if (layout.lines.size() == 2 && layout.lines[0].labelBox.intersects(layout.lines[1].labelBox))
        layout.lines[1].labelBox.moveTop(2 + line + 2);
    // When the two label boxes overlap, the second one has already been moved to the second row
    // that topRoom reserves above the plot.
    return layout;
}

std::optional<int> binAt(const PlotLayout& layout, std::size_t binCount, double x)
{
    // The right edge is excluded, so x equal to area.right() gives no bin.
    if (binCount == 0 || x < layout.area.left() || x >= layout.area.right())
        return std::nullopt;
    const int bin = int((x - layout.area.left()) / layout.area.width() * double(binCount));
    // Rounding of the fraction can land on binCount for x just inside the right edge; the clamp
    // keeps the result a valid index.
    return std::clamp(bin, 0, int(binCount) - 1);
}

void paintPlot(QPainter& painter, const PlotLayout& layout, std::optional<int> focusedBin)
{
    const QRectF& area = layout.area;
    painter.save();
    painter.setFont(layout.font);
    const QFontMetricsF metrics(layout.font);
    // The painter is filled white first, so an uninitialised QImage target gets a full background.
    painter.fillRect(QRectF(QPointF(0, 0), layout.size), Qt::white);

    // Light grid at the count ticks, behind the bars.
    painter.setPen(QPen(QColor(225, 225, 225), 1));
    for (const PlotTick& tick : layout.yTicks)
        painter.drawLine(QPointF(area.left(), tick.at), QPointF(area.right(), tick.at));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(96, 96, 96));
    // A bar narrower than a pixel is widened to one pixel so many thin bins stay visible; wider
    // bars are unchanged.
    for (const QRectF& bar : layout.bars)
        if (!bar.isNull())
            painter.drawRect(bar.adjusted(0, 0, std::max(0.0, 1.0 - bar.width()), 0));

    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    for (const PlotTick& tick : layout.xTicks) {
        painter.drawLine(QPointF(tick.at, area.bottom()), QPointF(tick.at, area.bottom() + 4));
        const double width = metrics.horizontalAdvance(tick.text);
        // Value tick texts are centred on their tick, with their baseline one ascent below a 6
        // pixel gap under the axis.
        painter.drawText(QPointF(tick.at - width / 2, area.bottom() + 6 + metrics.ascent()), tick.text);
    }
    for (const PlotTick& tick : layout.yTicks) {
        painter.drawLine(QPointF(area.left() - 4, tick.at), QPointF(area.left(), tick.at));
        const double width = metrics.horizontalAdvance(tick.text);
        // Count tick texts are right-aligned 6 pixels left of the axis and centred vertically on
        // the tick.
        painter.drawText(QPointF(area.left() - 6 - width, tick.at - metrics.height() / 2 + metrics.ascent()),
                         tick.text);
    }
    const double xTitleWidth = metrics.horizontalAdvance(layout.xTitle);
    painter.drawText(QPointF(area.center().x() - xTitleWidth / 2, layout.size.height() - 6 - metrics.descent()),
                     layout.xTitle);
    painter.save();
    // The origin moves to the left margin and half the title's width below the area's middle;
    // after the -90 degree turn the text runs upward, centred on the area.
    painter.translate(6 + metrics.ascent(), area.center().y() + metrics.horizontalAdvance(layout.yTitle) / 2);
    painter.rotate(-90);
    painter.drawText(QPointF(0, 0), layout.yTitle);
    painter.restore();

    // The focused bin's column is outlined across the area's full height, one pixel wider on each
    // side; an index outside the bars draws nothing.
    if (focusedBin && *focusedBin >= 0 && std::size_t(*focusedBin) < layout.bars.size()) {
        const double binWidth = area.width() / double(layout.bars.size());
        const double x = area.left() + binWidth * *focusedBin;
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(QRectF(x - 1, area.top(), binWidth + 2, area.height()));
    }

    // The lines and their labels are drawn last, so they stay on top of the bars and the focus
    // outline.
    for (const PlotLine& line : layout.lines) {
        painter.setPen(QPen(line.colour, 2, line.dashed ? Qt::DashLine : Qt::SolidLine));
        painter.drawLine(QPointF(line.x, area.top()), QPointF(line.x, area.bottom()));
        painter.setPen(line.colour);
        painter.drawText(QPointF(line.labelBox.left() + 2, line.labelBox.top() + metrics.ascent()), line.label);
    }
    painter.restore();
}

QByteArray plotSvg(const PlotLayout& layout)
{
    QString svg;
    QTextStream out(&svg);
    const QRectF& area = layout.area;
    const QFontMetricsF metrics(layout.font);
    // SVG font sizes are in pixels: a font given in points is converted at 96 pixels per inch, so
    // 10 pt becomes 13.33.
    const QString fontSize = svgNumber(layout.font.pixelSize() > 0 ? layout.font.pixelSize()
                                                                   : layout.font.pointSizeF() * 96.0 / 72.0);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svgNumber(layout.size.width()) << "\" height=\""
        << svgNumber(layout.size.height()) << "\" viewBox=\"0 0 " << svgNumber(layout.size.width()) << ' '
        << svgNumber(layout.size.height()) << "\" font-family=\"sans-serif\" font-size=\"" << fontSize << "\">\n";
    // The title text is escaped like every other text written, since a rule name or unit could
    // hold '&' or '<'.
    out << "<title>" << escaped(layout.xTitle) << " histogram</title>\n";
    out << "<rect x=\"0\" y=\"0\" width=\"" << svgNumber(layout.size.width()) << "\" height=\""
        << svgNumber(layout.size.height()) << "\" fill=\"#ffffff\"/>\n";
    out << "<g stroke=\"#e1e1e1\" stroke-width=\"1\">\n";
    for (const PlotTick& tick : layout.yTicks)
        out << "<line x1=\"" << svgNumber(area.left()) << "\" y1=\"" << svgNumber(tick.at) << "\" x2=\""
            << svgNumber(area.right()) << "\" y2=\"" << svgNumber(tick.at) << "\"/>\n";
    out << "</g>\n<g fill=\"#606060\" stroke=\"none\">\n";
    // As on screen, bars are at least one pixel wide; here the width is raised directly instead of
    // adjusting the rectangle.
    for (const QRectF& bar : layout.bars)
        if (!bar.isNull())
            out << "<rect x=\"" << svgNumber(bar.left()) << "\" y=\"" << svgNumber(bar.top()) << "\" width=\""
                << svgNumber(std::max(1.0, bar.width())) << "\" height=\"" << svgNumber(bar.height()) << "\"/>\n";
    out << "</g>\n<g stroke=\"#000000\" stroke-width=\"1\" fill=\"none\">\n";
    out << "<line x1=\"" << svgNumber(area.left()) << "\" y1=\"" << svgNumber(area.bottom()) << "\" x2=\""
        << svgNumber(area.right()) << "\" y2=\"" << svgNumber(area.bottom()) << "\"/>\n";
    out << "<line x1=\"" << svgNumber(area.left()) << "\" y1=\"" << svgNumber(area.bottom()) << "\" x2=\""
        << svgNumber(area.left()) << "\" y2=\"" << svgNumber(area.top()) << "\"/>\n";
    for (const PlotTick& tick : layout.xTicks)
        out << "<line x1=\"" << svgNumber(tick.at) << "\" y1=\"" << svgNumber(area.bottom()) << "\" x2=\""
            << svgNumber(tick.at) << "\" y2=\"" << svgNumber(area.bottom() + 4) << "\"/>\n";
    for (const PlotTick& tick : layout.yTicks)
        out << "<line x1=\"" << svgNumber(area.left() - 4) << "\" y1=\"" << svgNumber(tick.at) << "\" x2=\""
            << svgNumber(area.left()) << "\" y2=\"" << svgNumber(tick.at) << "\"/>\n";
    out << "</g>\n<g fill=\"#000000\">\n";
    for (const PlotTick& tick : layout.xTicks)
        out << "<text class=\"xtick\" x=\"" << svgNumber(tick.at) << "\" y=\""
            << svgNumber(area.bottom() + 6 + metrics.ascent()) << "\" text-anchor=\"middle\">" << escaped(tick.text)
            << "</text>\n";
    for (const PlotTick& tick : layout.yTicks)
        out << "<text class=\"ytick\" x=\"" << svgNumber(area.left() - 6) << "\" y=\""
            << svgNumber(tick.at - metrics.height() / 2 + metrics.ascent()) << "\" text-anchor=\"end\">"
            << escaped(tick.text) << "</text>\n";
    out << "<text class=\"xtitle\" x=\"" << svgNumber(area.center().x()) << "\" y=\""
        << svgNumber(layout.size.height() - 6 - metrics.descent()) << "\" text-anchor=\"middle\">"
        << escaped(layout.xTitle) << "</text>\n";
    // The count title is centred by text-anchor around the area's middle, matching the half-width
    // offset paintPlot computes.
    out << "<text class=\"ytitle\" transform=\"translate(" << svgNumber(6 + metrics.ascent()) << ' '
        << svgNumber(area.center().y()) << ") rotate(-90)\" text-anchor=\"middle\">" << escaped(layout.yTitle)
        << "</text>\n</g>\n";
    for (const PlotLine& line : layout.lines) {
        out << "<g class=\"line\" stroke=\"" << svgColour(line.colour) << "\">\n<title>" << escaped(line.name) << ' '
            << escaped(line.label) << "</title>\n";
        out << "<line x1=\"" << svgNumber(line.x) << "\" y1=\"" << svgNumber(area.top()) << "\" x2=\""
            << svgNumber(line.x) << "\" y2=\"" << svgNumber(area.bottom()) << "\" stroke-width=\"2\""
            << (line.dashed ? " stroke-dasharray=\"6 3\"" : "") << "/>\n";
        out << "<text x=\"" << svgNumber(line.labelBox.left() + 2) << "\" y=\""
            << svgNumber(line.labelBox.top() + metrics.ascent()) << "\" fill=\"" << svgColour(line.colour)
            << "\" stroke=\"none\">" << escaped(line.label) << "</text>\n</g>\n";
    }
    out << "</svg>\n";
    // The stream buffers its writes, so it is flushed before the string is read.
    out.flush();
    return svg.toUtf8();
}

} // namespace histogram_window
