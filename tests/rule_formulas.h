#pragma once

// Every rule as a person states it (the papers' indices, the designed packed
// colour and brightness), for tests to check the program's counts against:
// no code of the program is used. Shared by the window tests and the batch
// program's tests.

#include <QRgb>
#include <QString>

#include <algorithm>

namespace rule_formulas {

using Wide = __int128;

struct Fraction {
    Wide top;
    Wide bottom; // > 0
};

// The pixel's value by `rule` (packed, brightness, ngrdi, gli, exg, hue, in
// any case).
inline Fraction slowValue(const QString& rule, QRgb pixel)
{
    const Wide r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const auto is = [&](const char* name) { return rule.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("packed"))
        return {r + 256 * g + 65536 * b, 1};
    if (is("brightness"))
        return {(299 * r + 587 * g + 114 * b + 500) / 1000, 1};
    if (is("ngrdi"))
        return g + r == 0 ? Fraction{0, 1} : Fraction{g - r, g + r};
    if (is("gli"))
        return 2 * g + r + b == 0 ? Fraction{0, 1} : Fraction{2 * g - r - b, 2 * g + r + b};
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

// A decimal text (an optional minus, either separator) as an exact fraction.
inline Fraction slowLimit(const QString& text)
{
    Wide top = 0;
    Wide bottom = 1;
    bool afterPoint = false;
    for (const QChar c : text) {
        if (c == u'.' || c == u',')
            afterPoint = true;
        else if (c != u'-') {
            top = top * 10 + (c.unicode() - u'0');
            if (afterPoint)
                bottom *= 10;
        }
    }
    return {text.startsWith(u'-') ? -top : top, bottom};
}

// Dark iff value < limit; the packed rule's limit is the grey
// T + 256 T + 65536 T.
inline bool slowIsDark(const QString& rule, QRgb pixel, const QString& limit)
{
    Fraction bound = slowLimit(limit);
    if (rule.compare(QLatin1String("packed"), Qt::CaseInsensitive) == 0)
        bound.top *= 1 + 256 + 65536;
    const Fraction value = slowValue(rule, pixel);
    return value.top * bound.bottom < bound.top * value.bottom;
}

} // namespace rule_formulas
