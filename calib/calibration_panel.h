#pragma once

#include "platform/services.h"

#include <QObject>
#include <QRect>

class QLabel;
class QLineEdit;
class QWidget;

namespace calib {

// The main window's controls the calibration panel works on. The panel's
// text boxes lie beneath the picture view; hiding the view and its scroll
// bars uncovers them.
struct CalibrationPanelControls {
    QLineEdit* slope = nullptr;       // txtsmer, mm2 per pixel
    QLineEdit* intercept = nullptr;   // txtusek, mm2
    QWidget* view = nullptr;          // pic
    QWidget* verticalBar = nullptr;   // vscroll
    QWidget* horizontalBar = nullptr; // hscroll
    QLabel* hint = nullptr;           // lbl, names what the toggle shows next
    // Optional: a button of the panel that is hidden, not merely covered,
    // while the view is shown, so the keyboard does not reach it unseen.
    QWidget* panelButton = nullptr;
    // Where the panel says at which limit colour a fitted calibration holds
    // (lblfitlimit, made on the first fit used), in the window's pixels.
    QRect fitLimitPlace;
    // Optional: the panel's choice of scale (a group of controls), hidden
    // like panelButton while the view is shown.
    QWidget* scaleControls = nullptr;
};

// The calibration texts' life in the main window: read from calib.cfg at
// start-up, every edit noted, the panel swapped with the picture view on the
// G key, and an offer to save on closing. The two texts are the only copy of
// the parameters; the panel never checks them (the calculation does).
//
// `changed` is the window's own "edited since start-up" flag; the panel sets
// it on every text change and clears it only at the end of loadAtStartUp().
// The controls, the services and `changed` must outlive the panel, which is
// owned by `window` (the parent for message boxes).
class CalibrationPanel : public QObject {
    Q_OBJECT

public:
    CalibrationPanel(const CalibrationPanelControls& controls, const platform::Services& services,
                     bool& changed, QWidget* window);

    // The last start-up step: the texts of calib.cfg replace the design texts,
    // then the window counts as unedited. No file is the first run and says
    // nothing; a file that cannot be read or holds fewer than two texts keeps
    // the design text for each one missing and says why, leaving the file as
    // it is. A file with more than two fields gives its first two and says so.
    void loadAtStartUp();

public slots:
    // Swaps the picture view and the panel when G is let go, whatever
    // modifiers are held. Auto-repeat releases are ignored, so a held key
    // swaps once, when it is finally released.
    void toggleOnKeyRelease(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
    // The closing step: after an edit, asks whether to save and on Yes writes
    // calib.cfg. A failed save says why and shows both texts so they can be
    // copied; the old file stays whole. Nothing here can stop the closing.
    void offerToSaveOnClosing();
    // After the fit dialog's "Use" put its slope and intercept in: the panel
    // says they were fitted at `limitText` and hold at that limit, until the
    // user edits either text. calib.cfg keeps no limit, so after a restart
    // nothing is said.
    void showFittedLimit(const QString& limitText);

public:
    // Where the two texts came from, for the window to say beside its
    // results: the design's defaults, calib.cfg (both texts, or only the
    // first with the design's intercept), a fit (at fittedLimit()), or typed
    // into the panel since.
    enum class Source { Defaults, File, PartlyFile, Fitted, Typed };
    Source source() const { return m_source; }
    // The limit text a fitted calibration holds at; empty otherwise.
    const QString& fittedLimit() const { return m_fittedLimit; }

signals:
    void sourceChanged();

private:
    void setSource(Source source);

    void markChanged();
    QString filePath() const;

    CalibrationPanelControls m_controls;
    platform::Services m_services;
    bool& m_changed;
    QWidget* m_window;
    QLabel* m_fitLimit = nullptr;
    Source m_source = Source::Defaults;
    QString m_fittedLimit;
};

} // namespace calib
