#pragma once

#include "measure/dark_rule.h"
#include "measure/rule_histogram.h"
#include "platform/services.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QLabel;
class QStatusBar;
class QLineEdit;
class QWidget;

namespace histogram_window {
class HistogramWindow;
}

namespace objects_window {
class PixelFlags;
}

namespace main_window {

class CalculatedRows;
class PictureSurface;

// What a calculation measures besides the limit, and trying limits before
// one is applied:
//  - the rule (packed colour, the default, brightness, or one of the colour
//    indices NGRDI, GLI, excess green and hue); a colour index's limit is a
//    decimal number in its own range, and the limit box, its caption and
//    its accessible name say so while one is chosen, each rule keeping the
//    limit last typed for it;
//  - a region of the picture, dragged with Shift (or after "Draw region") and
//    changed by its corner handles; Esc clears it;
//  - the preview: once the limit box is edited (typing, Up/Down, the wheel
//    over it), the pixels that limit would mark are drawn over the picture
//    and counted in the status line, until "Calculate area" or a new picture;
//  - the histogram window with Otsu's suggestion, and reloading the picture;
//  - lesions ("Lesions…", off by default): a second rule and limit; a
//    lesion pixel is one that the rule and limit find dark and the lesion
//    rule and limit too. The preview draws them in a second colour and
//    counts them with their severity (lesion pixels / dark pixels).
// At rest (nothing edited, no region, packed rule, no lesions) the window
// looks and behaves as without it.
// Up and Down over a limit text of `rule`: `steps` whole limits on (as far
// as 0 and 256), for a colour index `steps` edges of its histogram's bins
// on, inside its range (from its suggested limit when the text is none).
QString steppedLimitText(measure::DarkRule rule, const QString& text, int steps);

class MeasuringChoice : public QObject {
    Q_OBJECT

public:
    // `viewParts`: the picture view and what lies inside it, for tooltips.
    MeasuringChoice(const platform::Services& services, QWidget* window, QLineEdit* limitBox,
                    PictureSurface* surface, QStatusBar* status, const QList<QWidget*>& viewParts);
    // The window's controls the histogram window leaves uncovered, in the
    // window's coordinates; the file of the picture on show.
    void setKeptFree(const QRect& controls) { m_keptFree = controls; }
    void setPictureFile(const QString& path);
    ~MeasuringChoice() override;

    measure::DarkRule rule() const { return m_rule; }
    void setRule(measure::DarkRule rule);
    // In picture pixels, inside the picture.
    const std::optional<QRect>& region() const { return m_region; }
    void setRegion(std::optional<QRect> region);

    bool isPreviewing() const { return m_previewing; }
    // The count the status line shows while previewing.
    std::optional<std::uint64_t> previewDarkCount() const { return m_previewCount; }

    // The lesion rule and limit; nothing while lesions are off.
    struct Lesions {
        measure::DarkRule rule = measure::DarkRule::Packed;
        QString limitText;   // as typed
        measure::DarkTest test; // as limitTestFor reads the text for the rule
    };
    const std::optional<Lesions>& lesions() const { return m_lesions; }
    // Sets lesions or turns them off. `preview`: the preview shows at once,
    // as after an edit of the limit box; else a preview on show follows.
    void setLesions(std::optional<Lesions> lesions, bool preview);
    // "NGRDI below 0": the lesion rule and limit as the window names them.
    QString lesionWords() const;
    // The lesion limit last typed for `rule` (packed colour and brightness
    // share one), or the rule's suggested limit; kept for the next time.
    QString lesionLimitTextFor(measure::DarkRule rule) const;
    void keepLesionLimitText(measure::DarkRule rule, const QString& text);
    // The lesion pixels the preview counts, beside previewDarkCount().
    std::optional<std::uint64_t> previewLesionCount() const { return m_previewLesionCount; }
    QAction* lesionsAction() const { return m_lesionsAction; }
    // The lesion rule and limit with their own live preview: a small dialog
    // ("lesionDialog"), window-modal and not waited for.
    void openLesions();
    // "Classes…" ("actClasses", Ctrl+Shift+K, with a picture): colour classes
    // taught by painting samples on the picture (classes_window).
    void openClasses();
    // Where the marked pixels shown in another colour than the designed
    // green are (null while all show green): the preview and the histogram
    // count them as green, as the next calculation does.
    void setMarkedPixels(std::function<std::shared_ptr<const objects_window::PixelFlags>()> shownApart)
    {
        m_markedShownApart = std::move(shownApart);
    }
    // Ends a preview on show, as "Calculate area" does.
    void endPreview() { stopPreview(); }

    // " [brightness rule, region 10,20,300,400]" for the caption; empty at rest.
    QString captionNote() const;

    // Entries for the picture view's context menu, in order (null: a separator).
    QList<QAction*> menuActions() const;
    QAction* reloadAction() const { return m_reload; }
    QAction* packedRuleAction() const { return m_packed; }
    QAction* brightnessRuleAction() const { return m_brightness; }
    // The menu entry that chooses `rule`.
    QAction* ruleAction(measure::DarkRule rule) const;
    // The limit box's text as the chosen rule reads it; nothing for a colour
    // index's text that is not a number in its range.
    std::optional<measure::DarkTest> limitTest() const;
    // Why the limit box's text is no limit of the chosen rule, for a message.
    QString limitProblem() const;
    QAction* drawRegionAction() const { return m_drawRegion; }
    QAction* clearRegionAction() const { return m_clearRegion; }
    QAction* regionNumbersAction() const { return m_regionNumbers; }
    QAction* histogramAction() const { return m_histogramAction; }
    histogram_window::HistogramWindow* histogramWindow() const { return m_histogramWindow; }

    // A picture was loaded (or reloaded): preview off; a region that no
    // longer fits goes.
    void pictureReplaced();
    // "Calculate area" painted the picture: preview off, the status line
    // names what was measured and says that the marked pixels count as dark
    // from then on, until Reload.
    // `lesionSummary`: what the calculation found of lesions, said first.
    void pictureMeasured(const QString& lesionSummary = QString());
    bool isPictureMarked() const { return m_marked; }
    // Reload (F5) brought the same picture back: the preview of the limit in
    // the box shows at once.
    void pictureReloaded();
    // The lowest whole limit at which the marked pixels (counted as the
    // designed green) are dark by the chosen rule: 1 for the packed rule.
    int markedDarkFrom() const;
    void openHistogram();
    // The region typed as four numbers, for the keyboard: a small dialog
    // ("regionDialog", spin boxes "spinLeft", "spinTop", "spinWidth",
    // "spinHeight"), window-modal and not waited for.
    void openRegionNumbers();

signals:
    void reloadRequested();
    void captionNoteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startPreview();
    void stopPreview();
    void refreshPreview();
    void forgetHistogram();
    const measure::RuleHistogram& histogram();
    void refreshHistogramWindow();
    // The lesion rule's histogram within the leaves (the pixels the rule and
    // limit select), offered in the histogram window while lesions are set.
    void refreshLesionHistogram();
    void stepLimit(int steps);
    bool dragRegion(QEvent* event);
    QString limitToolTip() const;
    void showLimitRange();
    std::optional<double> limitValue() const;
    QString markedNote() const;
    // The same in fewer words, after the lesion results.
    QString shortMarkedNote() const;
    void showStatus(const QString& text);
    CalculatedRows calculatedRows() const;

    platform::Services m_services;
    QWidget* m_window;
    QRect m_keptFree;
    QString m_pictureFile;
    QLineEdit* m_limitBox;
    PictureSurface* m_surface;
    QStatusBar* m_status;
    QList<QWidget*> m_viewParts;

    measure::DarkRule m_rule = measure::DarkRule::Packed;
    std::optional<QRect> m_region;
    bool m_previewing = false;
    bool m_marked = false;
    std::optional<std::uint64_t> m_previewCount;
    std::optional<std::uint64_t> m_previewLesionCount;
    std::optional<Lesions> m_lesions;
    QHash<int, QString> m_lesionLimitTexts;
    QAction* m_lesionsAction = nullptr;
    QAction* m_classesAction = nullptr;
    std::function<std::shared_ptr<const objects_window::PixelFlags>()> m_markedShownApart;
    std::optional<measure::RuleHistogram> m_histogram;
    std::optional<measure::RuleHistogram> m_lesionHistogram;
    int m_wheelAngle = 0;

    // A region being dragged: the corner that stays, in picture pixels.
    std::optional<QPoint> m_dragAnchor;

    QAction* m_reload = nullptr;
    QActionGroup* m_rules = nullptr;
    QAction* m_packed = nullptr;
    QAction* m_brightness = nullptr;
    QList<QAction*> m_ruleActions; // in the order of measure::kAllRules
    // The limit typed for each rule while another is chosen; packed colour
    // and brightness share one.
    QHash<int, QString> m_limitTexts;
    QLabel* m_limitCaption = nullptr; // the box's buddy, found when first needed
    QString m_designedCaption;
    QString m_designedAccessibleName;
    QAction* m_drawRegion = nullptr;
    QAction* m_clearRegion = nullptr;
    QAction* m_regionNumbers = nullptr;
    QAction* m_histogramAction = nullptr;
    histogram_window::HistogramWindow* m_histogramWindow = nullptr;
};

} // namespace main_window
