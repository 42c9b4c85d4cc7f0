#pragma once

#include "pixel_flags.h"

#include "measure/packed_color.h"
#include "measure/pixel_rows.h"

#include <memory>
#include <vector>

namespace objects_window {

// Marking colours offered besides the designed green: both stay visible on
// green leaves and for red-green colour-blind eyes.
inline constexpr measure::PackedColor kMarkMagenta = 255 + 65536 * 255; // (255, 0, 255)
inline constexpr measure::PackedColor kMarkCyan = 256 * 255 + 65536 * 255; // (0, 255, 255)
// Lesion pixels are marked in yellow (255, 255, 0) whatever the marking
// colour: far lighter than the green and apart from magenta and cyan, for
// red-green and blue-yellow colour-blind eyes too.
inline constexpr measure::PackedColor kMarkLesionYellow = 255 + 256 * 255; // (255, 255, 0)

// Which pixels of the picture on show are marked, and which ones the last
// "Calculate area" found dark, kept beside the picture so that the marking
// can be shown in another colour than the designed green while every
// calculation still counts as if it were green: before a scan the marked
// pixels are painted green again, after it in the chosen colour.
class PictureMarking {
public:
    // A new picture: nothing marked, no calculation yet; the colour stays.
    void reset();

    // Before the scan of "Calculate area" over `rows`: marked pixels shown
    // in another colour become the designed green again. `greenIsDark` says
    // whether this calculation counts the designed green as dark; when it
    // does not, the green pixels are noted now, since the scan cannot tell
    // them from the ones it paints.
    void prepareScan(const measure::PixelRows& rows, bool greenIsDark);
    // After the scan painted this calculation's dark pixels green: records
    // them, adds them to the marked pixels and shows the marking in its
    // colour. Returns whether any pixel changed colour after the scan.
    // Unless `recordNow`, a calculation that leaves every marked pixel the
    // designed green and counts green as dark records nothing yet: its dark
    // pixels are then exactly the green ones, read when first needed, and
    // "Calculate area" costs what it did.
    // `lesions`: this calculation's lesion pixels (among its dark ones),
    // shown in kMarkLesionYellow until the next scan; null without lesions.
    bool finishScan(const measure::PixelRows& rows, bool greenIsDark, bool recordNow,
                    std::shared_ptr<const PixelFlags> lesions = nullptr);
    // The marked pixels while some show in another colour than the designed
    // green (which the next scan reads them as); null while all show green.
    std::shared_ptr<const PixelFlags> markedShownApart() const
    {
        return showsOnlyGreen() ? nullptr : m_marked;
    }
    // The lesion pixels of the last calculation; null when it had none set.
    const std::shared_ptr<const PixelFlags>& lesionPixels() const { return m_lesions; }

    // The dark pixels of the last calculation on `rows`; null before the
    // first one after a load. Never changed once made: a new calculation
    // makes new ones.
    std::shared_ptr<const PixelFlags> darkPixels(const measure::PixelRows& rows);

    measure::PackedColor markingColour() const { return m_colour; }
    // Paints every marked pixel in `colour` (the dropped objects keep theirs).
    // Returns whether any pixel changed.
    bool setMarkingColour(const measure::PixelRows& rows, measure::PackedColor colour);

    // The colour objects dropped by the size floor are shown in: magenta, or
    // the designed green while the marking itself is magenta.
    measure::PackedColor droppedColour() const;
    // Shows the objects whose first pixels are `firstPixels` (connected
    // among the last calculation's dark pixels by 8 or 4 neighbours) in the
    // dropped colour, and the previously dropped ones in the marking colour
    // again. Returns whether any pixel changed.
    bool setDropped(const measure::PixelRows& rows, std::vector<PixelPlace> firstPixels, bool eightConnected);

private:
    void record(const measure::PixelRows& rows);
    void paintMarked(const measure::PixelRows& rows, measure::PackedColor colour) const;
    void paintObjects(const measure::PixelRows& rows, const std::vector<PixelPlace>& firstPixels,
                      bool eightConnected, measure::PackedColor colour) const;
    void paintLesions(const measure::PixelRows& rows) const;
    bool showsOnlyGreen() const { return m_colour == measure::kMarkGreen && m_dropped.empty() && !m_lesions; }

    measure::PackedColor m_colour = measure::kMarkGreen;
    std::shared_ptr<const PixelFlags> m_marked;
    std::shared_ptr<const PixelFlags> m_dark;
    std::shared_ptr<const PixelFlags> m_lesions;
    PixelFlags m_greenBeforeScan;
    std::vector<PixelPlace> m_dropped;
    bool m_droppedEightConnected = true;
    bool m_unrecorded = false; // the marked and dark pixels are the picture's green ones
};

} // namespace objects_window
