#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace report {

// Plots drawn as inline SVG for the page: presentation attributes rather
// than style sheets (so every renderer draws them), axes with ticks and
// units, and each bar's count in its <title> (shown under the pointer).

// The distribution of the measured pictures' dark fractions (0..1) in bins
// of 2 %, the flagged pictures' share of each bin drawn apart.
QString darkFractionPlot(const std::vector<double>& fractions, const std::vector<bool>& flagged);
// The same for the pictures' severities (lesion pixels / dark pixels, 0..1).
QString severityPlot(const std::vector<double>& severities, const std::vector<bool>& flagged);
// Any fraction so: `quantity` names it in the plot's label, `axisTitle` under its axis.
QString fractionPlot(const std::vector<double>& fractions, const std::vector<bool>& flagged, const QString& quantity,
                     const QString& axisTitle);

// Object areas counted in bins of a fifth of a decade: bin b holds areas
// in [10^(b/5), 10^((b+1)/5)) mm2.
class LogHistogram {
public:
    void add(double value);
    bool isEmpty() const { return m_bins.empty(); }
    const std::map<int, std::uint64_t>& bins() const { return m_bins; }
    std::uint64_t notPositive() const { return m_notPositive; }
    static constexpr int kBinsPerDecade = 5;

private:
    std::map<int, std::uint64_t> m_bins;
    std::uint64_t m_notPositive = 0;
};

// The distribution of object areas on a logarithmic axis.
QString objectAreaPlot(const LogHistogram& areas);

// The text escaped for HTML and XML text and attribute values.
QString escaped(const QString& text);

} // namespace report
