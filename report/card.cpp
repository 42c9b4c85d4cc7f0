/*
 * Reads a card's row fields by name: the text by a linear search, and a number parsed from that
 * text only when it is finite.
 */
#include "card.h"

#include <cmath>

namespace report {

QString Card::text(const QString& name) const
{
    for (const Field& field : fields) {
        // When names repeat, the first matching field wins.
        if (field.name == name)
            return field.value;
    }
    return QString();
}

std::optional<double> Card::number(const QString& name) const
{
    const QString value = text(name);
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace report
