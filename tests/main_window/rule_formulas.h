#pragma once

// Every rule as a person states it, for the window tests to check the
// program's counts against: no code of the program is used.

#include <QRgb>
#include <QString>

#include <algorithm>
#include <utility>

namespace rule_formulas {

using Wide = long long;

// The pixel's value by `rule` (packed, brightness, ngrdi, gli, exg, hue, in
// any case) as top / bottom, bottom > 0.
inline std::pair<Wide, Wide> slowValue(const QString& rule, QRgb pixel)
{
    const Wide r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const auto is = [&](const char* name) { return rule.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("packed"))
        return {r + 256 * g + 65536 * b, 1};
    if (is("brightness"))
        return {(299 * r + 587 * g + 114 * b + 500) / 1000, 1};
    if (is("ngrdi"))
        return g + r == 0 ? std::pair<Wide, Wide>{0, 1} : std::pair<Wide, Wide>{g - r, g + r};
    if (is("gli"))
        return 2 * g + r + b == 0 ? std::pair<Wide, Wide>{0, 1} : std::pair<Wide, Wide>{2 * g - r - b, 2 * g + r + b};
    if (is("exg"))
        return {2 * g - r - b, 1};
    const Wide largest = std::max({r, g, b});
    const Wide chroma = largest - std::min({r, g, b});
    if (chroma == 0)
        return {0, 1};
    if (largest == r)
        return {60 * (g - b < 0 ? g - b + 6 * chroma : g - b), chroma};
    if (largest == g)
        return {60 * (b - r + 2 * chroma), chroma};
    return {60 * (r - g + 4 * chroma), chroma};
}

// Dark iff value < limit, the limit a decimal text (either separator); the
// packed rule's limit is the grey T + 256 T + 65536 T.
inline bool slowIsDark(const QString& rule, QRgb pixel, const QString& limit)
{
    QString dotted = limit;
    dotted.replace(u',', u'.');
    const qsizetype point = dotted.indexOf(u'.');
    const int decimals = point < 0 ? 0 : int(dotted.size() - point - 1);
    Wide scale = 1;
    for (int k = 0; k < decimals; ++k)
        scale *= 10;
    Wide top = dotted.remove(u'.').toLongLong();
    if (rule.compare(QLatin1String("packed"), Qt::CaseInsensitive) == 0)
        top *= 1 + 256 + 65536;
    const auto [valueTop, valueBottom] = slowValue(rule, pixel);
    return valueTop * scale < top * valueBottom;
}

} // namespace rule_formulas
