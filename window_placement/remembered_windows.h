#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace platform {
class Settings;
}

namespace window_placement {

// Where a window was left and at what size, kept in the settings under
// "<name>/left", "<name>/top", "<name>/width" and "<name>/height" as whole
// screen pixels. A value that is missing, not a whole number, or beyond
// what any screen holds (a side of 1 to 32767 pixels, a place within
// ±32767) reads as none, so a damaged file gives the default placement.
std::optional<QPoint> rememberedPlace(const platform::Settings& settings, const QString& name);
std::optional<QSize> rememberedSize(const platform::Settings& settings, const QString& name);
void rememberPlace(platform::Settings& settings, const QString& name, QPoint frameTopLeft);
void rememberSize(platform::Settings& settings, const QString& name, QSize size);

// The top-left for a frame of `frameSize` last left at `place`, on screens
// whose available areas are `screens` (the first the primary one): `place`
// itself where the whole frame lies on one screen; else the frame moved
// the least that puts it inside the screen it overlaps most (the primary
// one when it overlaps none), against that screen's top-left where it is
// larger than the screen. `place` when there are no screens.
QPoint placeOnScreens(QPoint place, QSize frameSize, const QList<QRect>& screens);

} // namespace window_placement
