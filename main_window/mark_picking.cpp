/*
 * Turns plain left clicks on the picture view into the centres of up to four marks. An event
 * filter on the surface's parent takes each press while picking is on and finds the connected dark
 * spot under it with the current limit test. It then appends that spot's centre to the centres box
 * as x,y numbers joined by commas. The box's editingFinished is emitted after each change, and the
 * status line says which mark was picked or why none was.
 */
#include "mark_picking.h"

#include "picture_surface.h"

#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>
#include <vector>

namespace main_window {

namespace {

// A mark is a small part of the picture: at most 1 % of its pixels.
constexpr qint64 kMarkShareDivisor = 100;

// Two decimals with trailing zeros and a bare point dropped: 12.50 gives "12.5", 7.00 gives "7".
QString numberText(double value)
{
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

} // namespace

MarkPicking::MarkPicking(PictureSurface* surface, QLineEdit* centres, QStatusBar* statusLine,
                         std::function<bool()> picking, std::function<std::optional<measure::DarkTest>()> test,
                         QObject* parent)
    : QObject(parent), m_surface(surface), m_centres(centres), m_statusLine(statusLine),
      m_picking(std::move(picking)), m_test(std::move(test))
{
    // Presses land on the surface's parent, the view's inner area, so the filter sits there; a
    // surface with no parent sees no picking at all.
    if (QWidget* area = m_surface->parentWidget())
        area->installEventFilter(this);
}

std::optional<QPointF> MarkPicking::darkSpotCentre(const QImage& picture, QPoint at, const measure::DarkTest& test,
                                                   qint64 mostPixels)
{
    const int width = picture.width(), height = picture.height();
    // Scan lines are read as one 32-bit value per pixel, so only RGB32 pictures are searched; a
    // click outside the picture finds nothing.
    if (!picture.rect().contains(at) || picture.format() != QImage::Format_RGB32)
        return std::nullopt;
    const auto dark = [&](int x, int y) {
        return measure::isDark(test, reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y))[x]);
    };
    if (!dark(at.x(), at.y()))
        return std::nullopt;
    // Visited pixels by index; the spot's pixels are few, so a sorted list
    // of them serves where a whole picture of flags would not.
    std::vector<qint64> seen{qint64(at.y()) * width + at.x()};
    // Depth-first fill over all eight neighbours: a stack of dark pixels still to be counted.
    std::vector<QPoint> open{at};
    double sumX = 0, sumY = 0;
    qint64 count = 0;
    const auto visited = [&seen](qint64 index) {
        const auto place = std::lower_bound(seen.begin(), seen.end(), index);
        if (place != seen.end() && *place == index)
            return true;
        seen.insert(place, index);
        return false;
    };
    while (!open.empty()) {
        const QPoint p = open.back();
        open.pop_back();
        sumX += p.x();
        sumY += p.y();
        // A spot larger than mostPixels is no mark, and the fill stops there instead of walking
        // the whole dark area.
        if (++count > mostPixels)
            return std::nullopt;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = p.x() + dx, y = p.y() + dy;
                if ((dx || dy) && x >= 0 && y >= 0 && x < width && y < height && dark(x, y)
                    && !visited(qint64(y) * width + x))
                    open.push_back({x, y});
            }
        }
    }
    // The mean pixel index plus half a pixel is the centre in coordinates where pixel x spans x to
    // x+1: a lone dark pixel at 3,4 gives 3.5,4.5.
    return QPointF(sumX / double(count) + 0.5, sumY / double(count) + 0.5);
}

bool MarkPicking::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || watched != m_surface->parentWidget())
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier || !m_surface->hasPicture()
        || !m_picking())
        return false;
    // The press position is in the parent's coordinates; off the surface's contents it is left for
    // other handlers.
    const QPointF onSurface = m_surface->mapFromParent(mouse->position());
    if (!m_surface->contentsRect().contains(onSurface.toPoint()))
        return false;
    const QPoint at = m_surface->picturePointAt(onSurface);
    const std::optional<measure::DarkTest> test = m_test();
    if (!test) {
        say(QStringLiteral("No mark picked: the limit is no number."));
        // The press is consumed even when no mark is picked, so the click does nothing else.
        return true;
    }
    const QImage& picture = m_surface->picture();
    // The size limit is 1 % of the picture's pixels, at least 1: a 640x480 picture allows spots of
    // up to 3072 pixels.
    const std::optional<QPointF> centre =
        darkSpotCentre(picture, at, *test, std::max<qint64>(1, qint64(picture.width()) * picture.height()
                                                                 / kMarkShareDivisor));
    if (!centre) {
        say(QStringLiteral("No mark at %1,%2: click on a dark spot of at most 1 % of the picture.")
                .arg(at.x())
                .arg(at.y()));
        return true;
    }
    static const QRegularExpression between(QStringLiteral("[,;\\s]+"));
    QStringList numbers = m_centres->text().trimmed().split(between, Qt::SkipEmptyParts);
    // A fifth mark, or a box holding no whole list of centres, starts again.
    if (numbers.size() >= 8 || numbers.size() % 2 != 0)
        numbers.clear();
    numbers << numberText(centre->x()) << numberText(centre->y());
    m_centres->setText(numbers.join(u','));
    // setText does not emit editingFinished, so it is emitted here for the box's listeners to take
    // the new centres.
    emit m_centres->editingFinished();
    // Counts the marks after the append: the first click into an empty box makes mark 1.
    const int mark = int(numbers.size() / 2);
    say(mark < 4 ? QStringLiteral("Mark %1 of 4 at %2,%3: click the next one clockwise.")
                       .arg(mark)
                       .arg(numbers[numbers.size() - 2], numbers.back())
                 : QStringLiteral("Mark 4 of 4 at %1,%2: Calculate area measures by the four marks.")
                       .arg(numbers[numbers.size() - 2], numbers.back()));
    return true;
}

void MarkPicking::say(const QString& message)
{
    m_statusLine->showMessage(message);
    // Read by screen readers as a label's text.
    m_statusLine->setAccessibleName(message);
    // The tooltip holds the same words, so the whole message can be read when the status line cuts
    // it short.
    m_statusLine->setToolTip(message);
}

} // namespace main_window
