/*
 * Ties the main window's two calibration text boxes to calib.cfg and to the window's shared
 * "edited" flag. The constructor sends every text change to that flag and every user edit to the
 * Typed source. loadAtStartUp fills the boxes from the file and only then clears the flag.
 * showFittedLimit records a fit's limit, and offerToSaveOnClosing writes the boxes back. Every
 * change of origin goes through setSource, which emits sourceChanged so the window can describe
 * its results again.
 */
#include "calib/calibration_panel.h"

#include "calib/calibration_file.h"
#include "platform/app_facts.h"
#include "platform/message_boxes.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace calib {

namespace {

QString unreadMessage(const CalibrationRead& read)
{
    // An empty field list means neither text came from the file; any other list is reported as the
    // slope alone having been read.
    const QString kept = read.fields.isEmpty()
                             ? QStringLiteral("The slope and the intercept keep their usual values.")
                             : QStringLiteral("The slope was read from it; the intercept keeps its usual value.");
    // The read's own failure text comes first, then what was kept, then that the file is left
    // untouched.
    return read.failure + u'\n' + kept
           + QStringLiteral("\nThe file stays as it is unless you save changed calibration parameters "
                            "when closing the program.");
}

QString unsavedMessage(const QString& reason, const QString& slope, const QString& intercept)
{
    // Both texts go through printableText here. The raw texts travel separately, as the detail
    // argument in offerToSaveOnClosing.
    return reason
           + QStringLiteral("\nThe previous calibration file, if any, is left as it was. "
                            "Note the calibration parameters you entered:\n"
                            "Slope (mm2 per pixel): %1\nIntercept (mm2): %2")
                 .arg(printableText(slope), printableText(intercept));
}

} // namespace

CalibrationPanel::CalibrationPanel(const CalibrationPanelControls& controls, const platform::Services& services,
                                   bool& changed, QWidget* window)
    : QObject(window), m_controls(controls), m_services(services), m_changed(changed), m_window(window)
{
    // All six of these controls are dereferenced without checks here and in later methods; only
    // panelButton and scaleControls may be null.
    Q_ASSERT(controls.slope && controls.intercept && controls.view && controls.verticalBar
             && controls.horizontalBar && controls.hint);
    // textChanged rather than textEdited: a text set by the program counts
    // as a change too, as pasting and typing do.
    connect(m_controls.slope, &QLineEdit::textChanged, this, &CalibrationPanel::markChanged);
    // Starts the optional controls opposite to the view: hidden while the picture view shows,
    // shown while it is hidden.
    for (QWidget* control : {m_controls.panelButton, m_controls.scaleControls})
        if (control)
            control->setHidden(!m_controls.view->isHidden());
    connect(m_controls.intercept, &QLineEdit::textChanged, this, &CalibrationPanel::markChanged);
    // Edited by the user only: the start-up and a fit set the texts too.
    for (QLineEdit* text : {m_controls.slope, m_controls.intercept})
        connect(text, &QLineEdit::textEdited, this, [this] { setSource(Source::Typed); });
}

void CalibrationPanel::setSource(Source source)
{
    // Any origin but a fit forgets the fit's limit, so fittedLimit() is empty unless the source is
    // Fitted.
    if (source != Source::Fitted)
        m_fittedLimit.clear();
    m_source = source;
    emit sourceChanged();
}

void CalibrationPanel::showFittedLimit(const QString& limitText)
{
    // The label is made on the first fit and then reused. Its clear-on-edit connections are
    // therefore made once, not again on every fit.
    if (m_fitLimit == nullptr) {
        m_fitLimit = new QLabel(m_window);
        m_fitLimit->setObjectName(QStringLiteral("lblfitlimit"));
        m_fitLimit->setGeometry(m_controls.fitLimitPlace);
        // On the panel, so under the picture view like the rest of it.
        m_fitLimit->stackUnder(m_controls.view);
        m_fitLimit->show();
        // Typed numbers are no longer the fit's.
        for (QLineEdit* text : {m_controls.slope, m_controls.intercept})
            connect(text, &QLineEdit::textEdited, m_fitLimit, &QLabel::clear);
    }
    m_fitLimit->setText(
        QStringLiteral("Fitted at limit color %1: measure at that limit.").arg(printableText(limitText)));
    // Stores the same printable form the label shows.
    m_fittedLimit = printableText(limitText);
    // Called after the limit is stored, so a slot reacting to sourceChanged already sees the new
    // limit.
    setSource(Source::Fitted);
}

QString CalibrationPanel::filePath() const
{
    return calibrationFilePath(m_services.facts.directory);
}

void CalibrationPanel::loadAtStartUp()
{
    const CalibrationRead read = readCalibration(filePath());
    if (!read.fields.isEmpty())
        m_controls.slope->setText(read.fields.at(0));
    if (read.fields.size() > 1)
        m_controls.intercept->setText(read.fields.at(1));
    // Only after the texts are in: a freshly started program is unedited
    // whatever the file held.
    m_changed = false;
    // Two or more fields give File, exactly one gives PartlyFile, none gives Defaults. For
    // example, a file holding only "0.5" gives PartlyFile with the design's intercept.
    setSource(read.fields.size() > 1 ? Source::File : read.fields.isEmpty() ? Source::Defaults : Source::PartlyFile);

    // A missing file shows nothing. The notice about surplus fields is shown only when no failure
    // message is.
    if (!read.ok() && !read.fileMissing)
        m_services.messages.showMessage(m_window, unreadMessage(read));
    else if (!read.extraFieldsNotice.isEmpty())
        m_services.messages.showMessage(m_window, read.extraFieldsNotice);
}

void CalibrationPanel::markChanged()
{
    m_changed = true;
}

void CalibrationPanel::toggleOnKeyRelease(int key, Qt::KeyboardModifiers /*modifiers*/, bool autoRepeat)
{
    // The hint names Ctrl+Alt+Shift+G, but G alone has always toggled too.
    if (key != Qt::Key_G || autoRepeat)
        return;
    // The view's own flag, not isVisible(): that is false for every control
    // while the window itself is not shown.
    QWidget* const swapped[] = {m_controls.view, m_controls.verticalBar, m_controls.horizontalBar};
    // The view is showing, so this branch uncovers the panel. Each branch swaps both groups and
    // sets the hint to name what the next release will show.
    if (!m_controls.view->isHidden()) {
        for (QWidget* control : swapped)
            control->hide();
        for (QWidget* control : {m_controls.panelButton, m_controls.scaleControls})
            if (control)
                control->show();
        m_controls.hint->setText(QStringLiteral("Ctrl+Alt+Shift+G - picture"));
    } else {
        for (QWidget* control : {m_controls.panelButton, m_controls.scaleControls})
            if (control)
                control->hide();
        for (QWidget* control : swapped)
            control->show();
        m_controls.hint->setText(QStringLiteral("Ctrl+Alt+Shift+G - calibration parameters"));
    }
}

void CalibrationPanel::offerToSaveOnClosing()
{
    // Nothing was edited since start-up, so no question is asked.
    if (!m_changed)
        return;
    if (!m_services.messages.askYesNo(m_window, QStringLiteral("The calibration parameters have been changed. "
                                                               "Do you want to save the new values?")))
        return;
    const QString slope = m_controls.slope->text();
    const QString intercept = m_controls.intercept->text();
    // An empty failure text means the write succeeded.
    const QString failure = writeCalibration(filePath(), slope, intercept);
    if (failure.isEmpty())
        return;
    // The detail text carries the texts exactly as typed, while the main text shows them through
    // printableText.
    m_services.messages.showMessage(m_window, unsavedMessage(failure, slope, intercept),
                                    QStringLiteral("Slope (mm2 per pixel):\n%1\n\nIntercept (mm2):\n%2")
                                        .arg(slope, intercept));
}

} // namespace calib
