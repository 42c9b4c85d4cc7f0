#pragma once

#include "found_objects.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace objects_window {

class PictureView;

// Drawn over the picture view's surface, following its size and zoom: the
// bounding box of the selected object, and on request the object numbers at
// their centroids, in screen pixels so they read the same at any zoom. Takes
// no input: clicks reach the surface beneath.
class ObjectsOverlay : public QWidget {
    Q_OBJECT

public:
    ObjectsOverlay(PictureView& view, QWidget* surface);

    // The objects numbered on request: `kept` positions of `found`,
    // numbered by `numbering`. Null `found` shows none.
    void setObjects(std::shared_ptr<const FoundObjects> found, std::vector<std::uint32_t> kept,
                    const ObjectNumbering& numbering = {});
    // The bounding box to outline, in picture pixels; nothing for none.
    void setSelectedBox(std::optional<QRect> box);
    std::optional<QRect> selectedBox() const { return m_selected; }
    void setNumbersShown(bool shown);
    bool areNumbersShown() const { return m_numbersShown; }
    // Objects found with lesions are labelled "N: S%", their severity in
    // percent with one decimal as skotula-measure's SVG labels them, with
    // this decimal sign ('.' until set).
    void setDecimalSeparator(char separator) { m_separator = separator; }
    // The texts of the numbers laid out at the current zoom (shown or not).
    QStringList labelTexts();

    // The ring of surface pixels just outside the screen pixels that `box`
    // covers, whatever the zoom: the inner edge of the outline. The outline
    // is this ring and the next one out in the light colour, then one ring
    // in the dark colour: it reads on any picture and any marking colour.
    QRect outlineRect(const QRect& box) const;

    static constexpr QRgb kOutlineInner = 0xFFFFFF00u;
    static constexpr QRgb kOutlineOuter = 0xFF000000u;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Label {
        QRect rect; // in the surface
        QString text;
    };
    void layOutNumbers();

    PictureView& m_view;
    std::shared_ptr<const FoundObjects> m_found;
    std::vector<std::uint32_t> m_kept;
    ObjectNumbering m_numbering;
    std::optional<QRect> m_selected;
    bool m_numbersShown = false;
    std::vector<Label> m_labels;
    double m_labelsScale = 0.0;
    QPoint m_labelsOrigin;
    bool m_labelsCurrent = false;
    char m_separator = '.';
};

} // namespace objects_window
