/*
 * Keeps a window's place and size as decimal text in the settings under the window's name, and
 * reads them back only when each number is whole and in range. placeOnScreens then pulls a
 * remembered frame back onto the screen it overlaps most.
 */
#include "remembered_windows.h"

#include "platform/settings.h"

#include <algorithm>
#include <optional>

namespace window_placement {

namespace {

constexpr int kFarthest = 32767;

// Trims the text before parsing, so " 40 " reads as 40. Text that is missing, not a whole number
// (such as "1e3"), below `lowest` or above kFarthest reads as none.
std::optional<int> wholeNumber(const platform::Settings& settings, const QString& key, int lowest)
{
    const std::optional<QString> text = settings.value(key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int number = text->trimmed().toInt(&ok);
    if (!ok || number < lowest || number > kFarthest)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<QPoint> rememberedPlace(const platform::Settings& settings, const QString& name)
{
    const std::optional<int> left = wholeNumber(settings, name + QStringLiteral("/left"), -kFarthest);
    const std::optional<int> top = wholeNumber(settings, name + QStringLiteral("/top"), -kFarthest);
    // Both coordinates are needed, so a half-written pair gives no place at all.
    if (!left || !top)
        return std::nullopt;
    return QPoint(*left, *top);
}

std::optional<QSize> rememberedSize(const platform::Settings& settings, const QString& name)
{
    const std::optional<int> width = wholeNumber(settings, name + QStringLiteral("/width"), 1);
    const std::optional<int> height = wholeNumber(settings, name + QStringLiteral("/height"), 1);
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

void rememberPlace(platform::Settings& settings, const QString& name, QPoint frameTopLeft)
{
    // Written without range checks; a value out of range is dropped when read back.
    settings.setValue(name + QStringLiteral("/left"), QString::number(frameTopLeft.x()));
    settings.setValue(name + QStringLiteral("/top"), QString::number(frameTopLeft.y()));
}

void rememberSize(platform::Settings& settings, const QString& name, QSize size)
{
    settings.setValue(name + QStringLiteral("/width"), QString::number(size.width()));
    settings.setValue(name + QStringLiteral("/height"), QString::number(size.height()));
}

QPoint placeOnScreens(QPoint place, QSize frameSize, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return place;
    const QRect frame(place, frameSize);
    // Starts at the first screen with zero overlap and needs a strictly larger overlap to switch.
    // A frame touching no screen therefore goes to the first screen, and ties keep the earlier
    // screen.
    const QRect* best = &screens.constFirst();
    qint64 bestOverlap = 0;
    for (const QRect& screen : screens) {
        if (screen.contains(frame))
            return place;
        const QRect overlap = screen.intersected(frame);
        // Widened to 64 bits so the width-times-height product cannot overflow int.
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > bestOverlap) {
            bestOverlap = area;
            best = &screen;
        }
    }
    // Right and bottom first, so that a frame larger than the screen ends at
    // its top-left, title bar reachable.
    const int left = std::max(std::min(place.x(), best->right() + 1 - frameSize.width()), best->left());
    // On a screen 1080 rows high at top 0, a 1200-row frame placed at y 100 gives min(100, -120) =
    // -120, then max(-120, 0) = 0.
    const int top = std::max(std::min(place.y(), best->bottom() + 1 - frameSize.height()), best->top());
    return QPoint(left, top);
}

} // namespace window_placement
