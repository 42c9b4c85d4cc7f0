#include "qt_number_locale.h"

#include <QLocale>

namespace platform {

char QtNumberLocale::decimalSeparator() const
{
    // Qt 6 gives the decimal sign as a string, since some locales write it
    // with a character outside ASCII.
    const QString point = QLocale::system().decimalPoint();
    return point == QStringLiteral(",") ? ',' : '.';
}

} // namespace platform
