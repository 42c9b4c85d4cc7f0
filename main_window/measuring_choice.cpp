/*
 * Keeps the main window's measuring controls: the reload action, the choice of dark rule, the
 * lesion and classes dialogs, the measured region and the histogram window, plus a live preview of
 * the dark pixel count while the limit box changes. The state they share is m_rule, m_region,
 * m_lesions, m_marked and two lazily built histograms, which forgetHistogram drops whenever rule,
 * region or picture changes so the next use rebuilds them. The window reports the picture's life
 * through pictureReplaced, pictureMeasured and pictureReloaded; each stops or starts the preview
 * and refreshes the histogram window when it is shown. One event filter on the limit box, the view
 * parts and the picture surface shows tooltips on request, steps the limit with Up, Down or the
 * wheel, and drags a region with Shift or Draw region.
 */
#include "measuring_choice.h"

#include "calculated_rows.h"
#include "classes_window/classes_dialog.h"
#include "histogram_window/histogram_window.h"
#include "lesion_dialog.h"
#include "lesion_pixels.h"
#include "measure/packed_color.h"
#include "measure/dark_row_kernels.h"
#include "measure/limit_text.h"
#include "measure/region.h"
#include "picture_surface.h"
#include "platform/number_locale.h"
#include "window_placement/window_placement.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace main_window {

namespace {

// One wheel notch as angleDelta reports it; finer deltas from smooth wheels add up in m_wheelAngle
// until they reach a full notch, and only then step the limit.
constexpr int kWheelNotch = 120;
// Upper end of the whole limits that packed and brightness step through; steppedLimitText clamps
// them into 0 .. 256.
constexpr double kHighestLimit = 256.0; // every pixel dark by either rule

// Makes a named action parented to the window; the object name lets other code find the action
// with findChild.
QAction* action(QWidget* window, const char* name, const QString& text)
{
    auto* made = new QAction(text, window);
    made->setObjectName(QString::fromLatin1(name));
    // On the window, so that its shortcut works wherever the focus is.
    window->addAction(made);
    return made;
}

// The rule's display title from its facts table, read as UTF-8.
QString ruleWords(measure::DarkRule rule) { return QString::fromUtf8(measure::ruleFacts(rule).title); }

// The menu entries and their object names, in the order of kAllRules.
struct RuleEntry {
    // Name given with setObjectName to the rule's menu action.
    const char* objectName;
    // The menu entry's visible text.
    const char* text;
};
// The constructor reads entry k for the kth rule of measure::kAllRules, so this table needs at
// least as many entries as kAllRules and in the same order.
constexpr RuleEntry kRuleEntries[] = {
    {"actRulePacked", "Packed colour rule"}, {"actRuleBrightness", "Brightness rule"},
    {"actRuleNgrdi", "NGRDI rule"},          {"actRuleGli", "GLI rule"},
    {"actRuleExg", "Excess green rule"},     {"actRuleHue", "Hue rule"},
};

// Packed colour and brightness share the designed 0 .. 256 limit.
int limitFamily(measure::DarkRule rule) { return measure::isColourIndex(rule) ? static_cast<int>(rule) : 0; }

// Joins the rule's lowest and highest limit texts with "to"; used in messages, the limit caption
// and the histogram axis' unit.
QString rangeText(measure::DarkRule rule)
{
    const measure::RuleFacts& facts = measure::ruleFacts(rule);
    return QStringLiteral("%1 to %2").arg(QString::fromUtf8(facts.lowest), QString::fromUtf8(facts.highest));
}

} // namespace

// Builds every action on the window and connects it, then installs this object as event filter on
// the limit box, each view part and the surface. The actions that need a picture start disabled
// until pictureReplaced enables them.
MeasuringChoice::MeasuringChoice(const platform::Services& services, QWidget* window, QLineEdit* limitBox,
                                 PictureSurface* surface, QStatusBar* status, const QList<QWidget*>& viewParts)
    : QObject(window), m_services(services), m_window(window), m_limitBox(limitBox), m_surface(surface), m_status(status),
      m_viewParts(viewParts)
{
    m_reload = action(window, "actReload", QStringLiteral("Reload picture"));
    m_reload->setShortcut(QKeySequence(Qt::Key_F5));
    m_reload->setEnabled(false);
    // Passed on as a signal; the reload itself is done by whoever listens.
    connect(m_reload, &QAction::triggered, this, &MeasuringChoice::reloadRequested);

    // A QActionGroup is exclusive by default, so checking one rule's entry unchecks the others.
    m_rules = new QActionGroup(this);
    for (std::size_t k = 0; k < measure::kAllRules.size(); ++k) {
        const measure::DarkRule rule = measure::kAllRules[k];
        QAction* entry = action(window, kRuleEntries[k].objectName, QString::fromUtf8(kRuleEntries[k].text));
        entry->setCheckable(true);
        m_rules->addAction(entry);
        m_ruleActions << entry;
        // Each entry captures its own rule by value; setRule re-checks the action, so a call from
        // code keeps the menu in step as a click does.
        connect(entry, &QAction::triggered, this, [this, rule] { setRule(rule); });
    }
    // By kRuleEntries' order the first two entries are the packed and brightness rules.
    m_packed = m_ruleActions[0];
    m_brightness = m_ruleActions[1];
    // Packed colour is checked at start without a setRule call, so no preview or
    // captionNoteChanged signal fires here.
    m_packed->setChecked(true);

    m_lesionsAction = action(window, "actLesions", QStringLiteral("Lesions\u2026"));
    m_lesionsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    m_lesionsAction->setShortcutVisibleInContextMenu(true);
    connect(m_lesionsAction, &QAction::triggered, this, &MeasuringChoice::openLesions);
    m_classesAction = action(window, "actClasses", QStringLiteral("Classes\u2026"));
    m_classesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    m_classesAction->setShortcutVisibleInContextMenu(true);
    // Enabled only once a picture is loaded; pictureReplaced sets it.
    m_classesAction->setEnabled(false);
    connect(m_classesAction, &QAction::triggered, this, &MeasuringChoice::openClasses);

    m_drawRegion = action(window, "actDrawRegion", QStringLiteral("Draw region"));
    m_drawRegion->setCheckable(true);
    m_drawRegion->setEnabled(false);
    m_drawRegion->setToolTip(QStringLiteral("Drag over the picture to measure only that rectangle (or Shift+drag)"));
    // Connected to toggled rather than triggered, so that dragRegion's setChecked(false) at the
    // end of a drag also puts the cursor back.
    connect(m_drawRegion, &QAction::toggled, this, [this](bool drawing) {
        if (drawing)
            m_surface->setCursor(Qt::CrossCursor);
        else
            m_surface->unsetCursor();
    });
    m_regionNumbers = action(window, "actRegionNumbers", QStringLiteral("Region by numbers\u2026"));
    m_regionNumbers->setEnabled(false);
    connect(m_regionNumbers, &QAction::triggered, this, &MeasuringChoice::openRegionNumbers);
    m_clearRegion = action(window, "actClearRegion", QStringLiteral("Clear region"));
    m_clearRegion->setShortcut(QKeySequence(Qt::Key_Escape));
    m_clearRegion->setEnabled(false);
    // Escape clears the region; setRegion(nullopt) then disables this action itself.
    connect(m_clearRegion, &QAction::triggered, this, [this] { setRegion(std::nullopt); });

    m_histogramAction = action(window, "actHistogram", QStringLiteral("Histogram and suggested limit\u2026"));
    m_histogramAction->setEnabled(false);
    connect(m_histogramAction, &QAction::triggered, this, &MeasuringChoice::openHistogram);

    // textEdited fires only when the user types, so typing starts a preview; a setText from code
    // (rule switch, histogram suggestion) only refreshes a preview already running, through the
    // textChanged handler below.
    connect(m_limitBox, &QLineEdit::textEdited, this, &MeasuringChoice::startPreview);
    // textChanged fires for typed and set texts alike, so the preview, the histogram window's
    // limit line and the lesion histogram follow every change of the box.
    connect(m_limitBox, &QLineEdit::textChanged, this, [this] {
        if (m_previewing)
            refreshPreview();
        if (m_histogramWindow)
            m_histogramWindow->setLimit(limitValue());
        // The leaves the lesion rule's histogram counts change with the limit.
        if (m_lesions) {
            // The lesion histogram counts only the pixels dark at the main limit, so a new limit
            // makes the cached one wrong; it is dropped before the refresh rebuilds it.
            m_lesionHistogram.reset();
            refreshLesionHistogram();
        }
    });

    // Tooltips, Up/Down and the wheel on the box, tooltips on the view parts, and region dragging
    // on the surface all come through eventFilter.
    m_limitBox->installEventFilter(this);
    for (QWidget* part : m_viewParts)
        part->installEventFilter(this);
    m_surface->installEventFilter(this);
}

MeasuringChoice::~MeasuringChoice() = default;

// The nullptr entries split the list into groups: reload; the rules with lesions and classes; the
// three region actions; the histogram.
QList<QAction*> MeasuringChoice::menuActions() const
{
    // Reload comes first, then a break before the rules.
    QList<QAction*> actions{m_reload, nullptr};
    actions << m_ruleActions << m_lesionsAction << m_classesAction;
    actions << nullptr << m_drawRegion << m_regionNumbers << m_clearRegion << nullptr << m_histogramAction;
    return actions;
}

// Indexes the actions by the enum's numeric value, which holds as long as the enum's order is
// kAllRules' order, the order m_ruleActions was filled in.
QAction* MeasuringChoice::ruleAction(measure::DarkRule rule) const
{
    return m_ruleActions[static_cast<int>(rule)];
}

// Parses the box's current text for the current rule; an empty result means the text is not a
// valid limit, which refreshPreview and refreshLesionHistogram report instead of counting.
std::optional<measure::DarkTest> MeasuringChoice::limitTest() const
{
    return measure::limitTestFor(m_rule, m_limitBox->text().toStdString());
}

// Only the first 40 characters of the typed text are quoted, so a long paste cannot swamp the
// message.
QString MeasuringChoice::limitProblem() const
{
    return QStringLiteral("The limit \"%1\" is not a number from %2 for the %3 rule: type a number such as %4, "
                          "with '.' or ',' as decimal point.")
        .arg(m_limitBox->text().left(40), rangeText(m_rule), ruleWords(m_rule),
             QString::fromUtf8(measure::ruleFacts(m_rule).defaultLimit));
}

// Builds the bracketed tail of the window caption; packed colour with no region and no lesions
// gives an empty string, while a region of 10,20,300,200 alone gives " [region 10,20,300,200]".
QString MeasuringChoice::captionNote() const
{
    QStringList notes;
    if (m_rule != measure::DarkRule::Packed)
        notes << ruleWords(m_rule) + QStringLiteral(" rule");
    if (m_region)
        notes << QStringLiteral("region %1,%2,%3,%4")
                     .arg(m_region->left())
                     .arg(m_region->top())
                     .arg(m_region->width())
                     .arg(m_region->height());
    if (m_lesions)
        notes << QStringLiteral("lesions ") + lesionWords();
    return notes.isEmpty() ? QString() : QStringLiteral(" [") + notes.join(QStringLiteral(", ")) + u']';
}

// The action is checked first, even when the rule is unchanged, so the menu always shows the rule
// asked for; after that an unchanged rule returns before any work.
void MeasuringChoice::setRule(measure::DarkRule rule)
{
    ruleAction(rule)->setChecked(true);
    if (rule == m_rule)
        return;
    // Each kind of limit keeps its own text: the designed box comes back
    // as it was left.
    if (limitFamily(rule) != limitFamily(m_rule)) {
        m_limitTexts[limitFamily(m_rule)] = m_limitBox->text();
        m_limitBox->setText(
            m_limitTexts.value(limitFamily(rule), QString::fromUtf8(measure::ruleFacts(rule).defaultLimit)));
    }
    // Assigned only after the text swap: setText runs the textChanged handler at once with the old
    // rule still set, so the refreshes below recompute with the new one.
    m_rule = rule;
    showLimitRange();
    // The histogram's bins depend on the rule, so the cached ones are dropped before
    // refreshPreview or refreshHistogramWindow can use them.
    forgetHistogram();
    if (m_previewing)
        refreshPreview();
    refreshHistogramWindow();
    emit captionNoteChanged();
}

// Clips the region to the picture and turns an empty result into no region; with a 400 by 300
// picture, 350,250,100,100 becomes 350,250,50,50 and 500,0,10,10 becomes none.
void MeasuringChoice::setRegion(std::optional<QRect> region)
{
    if (region) {
        *region = region->intersected(m_surface->picture().rect());
        if (region->isEmpty())
            region.reset();
    }
    // Equal regions return early, so the stream of mouse moves in a drag only does work when the
    // rectangle actually changes.
    if (region == m_region)
        return;
    m_region = region;
    // The surface draws the region; the clipped value is the one it gets.
    m_surface->setRegion(region);
    m_clearRegion->setEnabled(region.has_value());
    forgetHistogram();
    if (m_previewing)
        refreshPreview();
    refreshHistogramWindow();
    emit captionNoteChanged();
}

// A new picture is unmarked, so the marked notes stop; preview, histograms and status are cleared
// before the picture-dependent actions are enabled or disabled by whether a picture is loaded.
void MeasuringChoice::pictureReplaced()
{
    m_marked = false;
    stopPreview();
    forgetHistogram();
    showStatus(QString());
    const bool loaded = m_surface->hasPicture();
    for (QAction* needsPicture : {m_reload, m_drawRegion, m_regionNumbers, m_histogramAction, m_classesAction})
        needsPicture->setEnabled(loaded);
    // The same file again, or one as large: the region still means something.
    if (m_region && !m_surface->picture().rect().contains(*m_region))
        setRegion(std::nullopt);
    // Refreshes only if the histogram window is visible; it then shows the new picture's bins.
    refreshHistogramWindow();
}

// Called once marking has drawn on the picture: m_marked makes the status line, preview and
// histogram window warn that marked pixels now count in the marking's colour.
void MeasuringChoice::pictureMeasured(const QString& lesionSummary)
{
    m_marked = true;
    stopPreview();
    forgetHistogram();
    // With lesions the two lines hold their results and the marking's note;
    // the rule and region are in the caption.
    if (!lesionSummary.isEmpty())
        showStatus(lesionSummary + QStringLiteral(". ") + shortMarkedNote());
    else
        showStatus(m_ruleActions[static_cast<int>(m_rule)]->text() + (m_region ? QStringLiteral(", region") : QString())
                   + QStringLiteral(". ") + markedNote());
    refreshHistogramWindow();
}

// The reloaded picture shows no marking, so a preview starts at once with the current limit.
void MeasuringChoice::pictureReloaded()
{
    startPreview();
}

// The bin the marking green falls in, plus one: a packed or brightness limit above that bin's
// value counts marked pixels as dark, so a bin of 150 gives 151.
int MeasuringChoice::markedDarkFrom() const
{
    // Every calculation counts a marked pixel as the designed green.
    return measure::RuleHistogram::binOf(m_rule, measure::argbFromPacked(measure::kMarkGreen)) + 1;
}

// For a colour index, dark means below the limit and the limit cannot go past the rule's highest
// value, so a green value at or above that highest is light at every limit; below it, the green is
// dark at every limit above its value.
QString MeasuringChoice::markedNote() const
{
    if (measure::isColourIndex(m_rule)) {
        // The marking green's own value: dark only at limits above it.
        const measure::RuleFraction green =
            measure::ruleFraction(m_rule, measure::argbFromPacked(measure::kMarkGreen));
        // The exact fraction as a double; the existing note lists the whole numbers it comes to,
        // such as 120 for hue, which then reads "dark at every limit above 120".
        const double value = double(green.numerator) / green.denominator;
        // Its value is a whole number (NGRDI and GLI 1, excess green 256, hue 120).
        if (value >= QString::fromUtf8(measure::ruleFacts(m_rule).highest).toDouble())
            return QStringLiteral("Marked pixels (%1 %2) count as light at every limit; Reload (F5) gives the "
                                  "unmarked picture.")
                .arg(ruleWords(m_rule), QString::number(value));
        return QStringLiteral("Marked pixels (%1 %2) count as dark at every limit above %2; Reload (F5) gives the "
                              "unmarked picture.")
            .arg(ruleWords(m_rule), QString::number(value));
    }
    return QStringLiteral("Marked pixels count as dark at every limit from %1; Reload (F5) gives the unmarked picture.")
        .arg(markedDarkFrom());
}

// Makes the same choice as markedNote in fewer words, for the status line where lesion results or
// preview counts already take room.
QString MeasuringChoice::shortMarkedNote() const
{
    if (measure::isColourIndex(m_rule)) {
        const measure::RuleFraction green =
            measure::ruleFraction(m_rule, measure::argbFromPacked(measure::kMarkGreen));
        const double value = double(green.numerator) / green.denominator;
        if (value >= QString::fromUtf8(measure::ruleFacts(m_rule).highest).toDouble())
            return QStringLiteral("Marked pixels (%1 %2) are light at any limit; F5 unmarks.")
                .arg(ruleWords(m_rule), QString::number(value));
        return QStringLiteral("Marked pixels (%1 %2) are dark above %2; F5 unmarks.")
            .arg(ruleWords(m_rule), QString::number(value));
    }
    return QStringLiteral("Marked pixels are dark from limit %1; F5 unmarks.").arg(markedDarkFrom());
}

// Makes the window once and reuses it afterwards, so the two connections below are made only once
// and suggestions are not applied twice.
void MeasuringChoice::openHistogram()
{
    if (!m_surface->hasPicture())
        return;
    if (m_histogramWindow == nullptr) {
        m_histogramWindow = new histogram_window::HistogramWindow(m_services, m_window);
        connect(m_histogramWindow, &histogram_window::HistogramWindow::suggestionTaken, this, [this](double limit) {
            // The limit box reads "." whatever the locale (and a colour
            // index's box either separator); an edge has at most two decimals.
            m_limitBox->setText(histogram_window::axisNumber(limit, 6, '.'));
            // setText does not emit textEdited, so the preview is started here by hand.
            startPreview();
        });
        connect(m_histogramWindow, &histogram_window::HistogramWindow::lesionSuggestionTaken, this,
                [this](double limit) {
                    if (!m_lesions)
                        return;
                    // Works on a copy so that a suggestion whose text fails the rule's test leaves
                    // the current lesions untouched.
                    Lesions lesions = *m_lesions;
                    lesions.limitText = histogram_window::axisNumber(limit, 6, '.');
                    const std::optional<measure::DarkTest> test =
                        measure::limitTestFor(lesions.rule, lesions.limitText.toStdString());
                    if (!test)
                        return;
                    lesions.test = *test;
                    // Kept under the lesion rule's family, so lesionLimitTextFor returns this text
                    // afterwards.
                    keepLesionLimitText(lesions.rule, lesions.limitText);
                    // The true argument starts a preview if none is running, so the suggestion
                    // shows on the picture at once.
                    setLesions(lesions, true);
                });
        // Beside the main window, over neither the picture it guides nor
        // the controls.
        window_placement::placeBeside(m_histogramWindow, m_window, m_keptFree);
    }
    // Set before show so the window knows which file its bins come from.
    m_histogramWindow->setPictureFile(m_pictureFile);
    // Shown before the refresh, because refreshHistogramWindow returns early while the window is
    // hidden.
    m_histogramWindow->show();
    refreshHistogramWindow();
    m_histogramWindow->setLimit(limitValue());
    m_histogramWindow->raise();
    m_histogramWindow->activateWindow();
}

void MeasuringChoice::setPictureFile(const QString& path)
{
    m_pictureFile = path;
    if (m_histogramWindow)
        m_histogramWindow->setPictureFile(path);
}

// Opens a modeless dialog, deleted on close, seeded with the current region or else the whole
// picture. Left and top stay inside the picture but width and height may reach past its edge;
// setRegion clips, so left 350 and width 100 on a 400-wide picture gives width 50.
void MeasuringChoice::openRegionNumbers()
{
    if (!m_surface->hasPicture())
        return;
    const QRect picture = m_surface->picture().rect();
    const QRect shown = m_region.value_or(picture);
    auto* dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("regionDialog"));
    dialog->setWindowTitle(QStringLiteral("Region"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout(dialog);
    // Captures dialog and form by reference; it is only called within this function, while both
    // are alive.
    const auto spin = [&](const char* name, const QString& text, int minimum, int maximum, int value) {
        auto* box = new QSpinBox(dialog);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(minimum, maximum);
        box->setValue(value);
        box->setSuffix(QStringLiteral(" px"));
        // The ampersand in each label gives an Alt shortcut that moves focus to its box.
        form->addRow(text, box); // the label is the box's buddy, so it names it
        return box;
    };
    QSpinBox* left = spin("spinLeft", QStringLiteral("&Left:"), 0, picture.width() - 1, shown.left());
    QSpinBox* top = spin("spinTop", QStringLiteral("&Top:"), 0, picture.height() - 1, shown.top());
    QSpinBox* width = spin("spinWidth", QStringLiteral("&Width:"), 1, picture.width(), shown.width());
    QSpinBox* height = spin("spinHeight", QStringLiteral("&Height:"), 1, picture.height(), shown.height());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // What reaches past the picture's edge is cut off there, as a drag is.
    connect(dialog, &QDialog::accepted, this, [this, left, top, width, height] {
        setRegion(QRect(left->value(), top->value(), width->value(), height->value()));
    });
    // open() returns at once; the region is set only when OK emits accepted.
    dialog->open();
}

namespace {

// The histogram window's axis for `bins`: bin k holds the values from edge
// k to edge k + 1 in the limit's own units: for the packed rule the packed
// greys of k and k + 1.
histogram_window::HistogramAxis histogramAxis(const measure::RuleHistogram& bins)
{
    // The axis starts at bin 0's lower edge and steps by the histogram's single bin width; only
    // the unit text depends on the rule.
    const measure::DarkRule rule = bins.rule();
    // Kept when none of the branches below applies.
    QString unit = QStringLiteral("0 to 255");
    if (rule == measure::DarkRule::Packed)
        unit = QStringLiteral("in greys of the limit");
    else if (rule == measure::DarkRule::Hue)
        unit = QStringLiteral("degrees, greys at 0");
    else if (measure::isColourIndex(rule))
        unit = rangeText(rule);
    return {bins.binLow(0), bins.binWidth(), ruleWords(rule), unit};
}

// A limit text of `rule` as a number on its axis; nothing for a text without one.
std::optional<double> limitNumber(measure::DarkRule rule, const QString& text)
{
    // Packed and brightness take the number at the text's start as their axis position, with no
    // range test here.
    if (!measure::isColourIndex(rule))
        return measure::leadingNumber(text.toStdString());
    // A colour index's text must pass the rule's own test first, so an out-of-range or unreadable
    // text gives no position.
    if (!measure::limitTestFor(rule, text.toStdString()))
        return std::nullopt;
    QString dotted = text;
    dotted.replace(u',', u'.');
    return dotted.toDouble();
}

} // namespace

// Does nothing while the window is absent or hidden or there is no picture, because histogram()
// may walk every pixel; the work is left until someone looks.
void MeasuringChoice::refreshHistogramWindow()
{
    if (m_histogramWindow == nullptr || !m_histogramWindow->isVisible() || !m_surface->hasPicture())
        return;
    const measure::RuleHistogram& bins = histogram();
    const histogram_window::HistogramAxis axis = histogramAxis(bins);
    // Otsu's split of the bins becomes the window's suggested limit, given as the lower edge of
    // the chosen bin.
    const std::optional<int> otsu = bins.otsuEdge();
    // A marked picture's dark pixels are the marking's colour, all in one
    // bin: a limit suggested from them would split the marking from the
    // rest, not the leaves from the paper.
    m_histogramWindow->setHistogram(bins.bins(), axis,
                                    otsu ? std::optional<double>(bins.binLow(*otsu)) : std::nullopt,
                                    m_marked ? QStringLiteral("the picture is marked; Reload (F5) for its own")
                                             : QString());
    // The region in the caption, not in the axis' title.
    m_histogramWindow->setCaptionTail(m_region ? QStringLiteral(", region %1,%2,%3,%4")
                                                     .arg(m_region->left())
                                                     .arg(m_region->top())
                                                     .arg(m_region->width())
                                                     .arg(m_region->height())
                                               : QString());
    // The lesion pane is refreshed with the main one so both describe the same rule, region and
    // picture.
    refreshLesionHistogram();
}

// The lesion histogram is rebuilt only after a reset; it bins, by the lesion rule, just the pixels
// the main rule finds dark. Without lesions the pane is cleared, and without a valid main limit it
// stays empty.
void MeasuringChoice::refreshLesionHistogram()
{
    if (m_histogramWindow == nullptr || !m_histogramWindow->isVisible() || !m_surface->hasPicture())
        return;
    // Read before the lesion check so the reason below can tell an invalid main limit from an
    // empty count.
    const std::optional<measure::DarkTest> leaves = limitTest();
    if (!m_lesions) {
        m_histogramWindow->clearLesionHistogram();
        return;
    }
    if (!m_lesionHistogram) {
        // The leaves' pixels as skotula-measure --lesion-limit otsu counts
        // them: those the rule finds dark at its limit, within the region.
        m_lesionHistogram.emplace(m_lesions->rule);
        if (leaves) {
            CalculatedRows rows = calculatedRows();
            const QRect area = rows.area();
            // Walks only the calculated area, the region when one is set, one row at a time.
            for (int y = area.top(); y <= area.bottom(); ++y)
                m_lesionHistogram->addSelected(rows.row(y), area.width(), *leaves);
        }
    }
    const std::optional<int> otsu = m_lesionHistogram->otsuEdge();
    QString why;
    // A marked picture is named first, since its dark pixels are the marking's colour whatever the
    // limit; an empty reason tells the window all is well.
    if (m_marked)
        why = QStringLiteral("the picture is marked; Reload (F5) for its own");
    else if (!leaves)
        why = QStringLiteral("the limit is not a number of the rule");
    else if (m_lesionHistogram->total() == 0)
        why = QStringLiteral("no pixel is dark at the limit");
    m_histogramWindow->setLesionHistogram(m_lesionHistogram->bins(), histogramAxis(*m_lesionHistogram),
                                          otsu ? std::optional<double>(m_lesionHistogram->binLow(*otsu))
                                               : std::nullopt,
                                          why);
    // The lesion limit's position on its axis, or nothing when its text has none.
    m_histogramWindow->setLesionLimit(limitNumber(m_lesions->rule, m_lesions->limitText));
}

// Both caches depend on rule, region and picture; dropping them here makes the next histogram() or
// refreshLesionHistogram rebuild from the current state.
void MeasuringChoice::forgetHistogram()
{
    m_histogram.reset();
    m_lesionHistogram.reset();
}

// Builds the bins on first use and returns the cached object until forgetHistogram; the reference
// is valid only until then.
const measure::RuleHistogram& MeasuringChoice::histogram()
{
    if (!m_histogram) {
        m_histogram.emplace(m_rule);
        CalculatedRows rows = calculatedRows();
        const QRect area = rows.area();
        // With no marked-pixel data the surface's rows are binned in one call, trimmed to the
        // region; otherwise each row comes from CalculatedRows, which is given that data.
        if (!m_markedShownApart || !m_markedShownApart()) {
            // Every pixel as it shows: the whole rows at once, as before.
            measure::PixelRows whole = m_surface->pixelRows();
            if (m_region)
                whole = measure::rowsInside(whole, {area.left(), area.top(), area.width(), area.height()});
            m_histogram->add(whole);
        } else {
            for (int y = area.top(); y <= area.bottom(); ++y)
                m_histogram->add(rows.row(y), area.width());
        }
    }
    return *m_histogram;
}

// Pairs the surface's pixel rows with the marked-pixel data, or nullptr, and the region; area() is
// the region or the whole picture.
CalculatedRows MeasuringChoice::calculatedRows() const
{
    return CalculatedRows(m_surface->pixelRows(), m_markedShownApart ? m_markedShownApart() : nullptr, m_region);
}

// Without a picture nothing starts, so typing in the box before loading leaves m_previewing false.
void MeasuringChoice::startPreview()
{
    if (!m_surface->hasPicture())
        return;
    m_previewing = true;
    refreshPreview();
}

// Clears both preview overlays, the marked overlay, the cached counts and the status line, so
// nothing of the old limit stays on screen.
void MeasuringChoice::stopPreview()
{
    m_previewing = false;
    m_previewCount.reset();
    m_previewLesionCount.reset();
    m_surface->setPreview(std::nullopt);
    m_surface->setLesionPreview(std::nullopt);
    m_surface->setPreviewMarked(nullptr);
    showStatus(QString());
}

// The count comes from the histogram whenever it can tell (any whole limit,
// any brightness limit): instant however large the picture. A packed limit
// between two whole ones is counted on the picture itself.
void MeasuringChoice::refreshPreview()
{
    // An invalid limit clears both overlays and counts and tells the rule's range in the status
    // line instead.
    const std::optional<measure::DarkTest> test = limitTest();
    if (!test) {
        m_surface->setPreview(std::nullopt);
        m_surface->setLesionPreview(std::nullopt);
        m_previewCount.reset();
        m_previewLesionCount.reset();
        showStatus(QStringLiteral("Preview: the limit is not a number from %1").arg(rangeText(m_rule)));
        return;
    }
    m_surface->setPreview(*test);
    // The lesion overlay follows only when lesions are set; otherwise it is cleared.
    m_surface->setLesionPreview(m_lesions ? std::optional<measure::DarkTest>(m_lesions->test) : std::nullopt);
    m_surface->setPreviewMarked(m_markedShownApart ? m_markedShownApart() : nullptr);
    // With lesions the histogram is bypassed: one pass over the rows counts dark and lesion pixels
    // together.
    if (m_lesions) {
        // Both counts from one pass over the picture's rows.
        CalculatedRows rows = calculatedRows();
        const LesionCounts counts = countLesionPixels(rows, *test, m_lesions->test);
        m_previewCount = counts.dark;
        m_previewLesionCount = counts.lesion;
        // The severity percent uses the platform's decimal separator, unlike the limit box.
        const char separator = m_services.numbers.decimalSeparator();
        const QString text = QStringLiteral("Preview: %1 dark, %2 lesion, severity %3")
                                 .arg(counts.dark)
                                 .arg(counts.lesion)
                                 .arg(severityPercentText(counts.lesion, counts.dark, separator));
        // The lesion text is followed by the short marked note only on a marked picture.
        showStatus(m_marked ? text + QStringLiteral(". ") + shortMarkedNote() : text);
        // The exact fraction, as the rows write it, for whoever needs it.
        m_status->setAccessibleDescription(QStringLiteral("Severity %1: lesion pixels / dark pixels")
                                               .arg(severityText(counts.lesion, counts.dark, separator)));
        return;
    }
    m_previewLesionCount.reset();
    // The histogram answers when the limit falls on a bin edge; otherwise, such as a packed limit
    // between whole greys, the rows are counted directly below.
    std::optional<std::uint64_t> dark = histogram().darkCountAt(*test);
    if (!dark) {
        CalculatedRows rows = calculatedRows();
        const QRect area = rows.area();
        dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            *dark += measure::countDarkRuleRun(*test, rows.row(y), area.width());
    }
    m_previewCount = dark;
    if (m_marked)
        showStatus(QStringLiteral("Preview: %1 dark. ").arg(*dark) + markedNote());
    else
        showStatus(QStringLiteral("Preview: %1 dark").arg(*dark));
}

// Equal means lesions are present on both sides or neither, with the same rule and limit text; the
// text is compared literally, so "0.1" to "0.10" counts as a change and rebuilds the lesion
// histogram. preview true starts a preview if none runs; otherwise a running one is refreshed only
// on change.
void MeasuringChoice::setLesions(std::optional<Lesions> lesions, bool preview)
{
    const bool same = m_lesions.has_value() == lesions.has_value()
                      && (!lesions
                          || (m_lesions->rule == lesions->rule && m_lesions->limitText == lesions->limitText));
    // Stored before the refreshes so they read the new lesions.
    m_lesions = std::move(lesions);
    if (!same) {
        m_lesionHistogram.reset();
        refreshLesionHistogram();
    }
    // The menu says what is set.
    m_lesionsAction->setText(m_lesions ? QStringLiteral("Lesions (%1)\u2026").arg(lesionWords())
                                       : QStringLiteral("Lesions\u2026"));
    // A preview already running with unchanged lesions is left as it is.
    if (preview && !m_previewing)
        startPreview();
    else if (m_previewing && !same)
        refreshPreview();
    if (!same)
        emit captionNoteChanged();
}

// Example: lesion text " 0.1 " reads "<rule title> below 0.1", trimmed; no lesions give an empty
// string.
QString MeasuringChoice::lesionWords() const
{
    if (!m_lesions)
        return QString();
    return QStringLiteral("%1 below %2").arg(ruleWords(m_lesions->rule), m_lesions->limitText.trimmed());
}

// One text per limit family, falling back to the rule's default limit when none was kept.
QString MeasuringChoice::lesionLimitTextFor(measure::DarkRule rule) const
{
    return m_lesionLimitTexts.value(limitFamily(rule), QString::fromUtf8(measure::ruleFacts(rule).defaultLimit));
}

void MeasuringChoice::keepLesionLimitText(measure::DarkRule rule, const QString& text)
{
    m_lesionLimitTexts[limitFamily(rule)] = text;
}

void MeasuringChoice::openLesions()
{
    // The lesion dialog gets this object and works through its public methods, such as setLesions
    // and keepLesionLimitText.
    openLesionDialog(*this, m_services, m_window, m_keptFree);
}

void MeasuringChoice::openClasses()
{
    // Without a picture the dialog has nothing to classify, so nothing opens.
    if (!m_surface->hasPicture())
        return;
    // Beside the main window, as the other windows it opens, not centred
    // over it and its results.
    QDialog* dialog = classes_window::openClassesDialog(m_surface->picture(), m_window);
    window_placement::placeBeside(dialog, m_window, m_keptFree);
}

// The box's limit as a position on the current rule's axis, or nothing when the text gives none.
std::optional<double> MeasuringChoice::limitValue() const
{
    return limitNumber(m_rule, m_limitBox->text());
}

// The message is also the status bar's accessible name, so that screen
// readers read it as they read a label's text.
void MeasuringChoice::showStatus(const QString& text)
{
    // An empty text clears the message rather than showing an empty one.
    if (text.isEmpty())
        m_status->clearMessage();
    else
        m_status->showMessage(text);
    m_status->setAccessibleName(text);
    // Cleared each time; refreshPreview sets the severity description after calling showStatus, so
    // only the lesion preview keeps one.
    m_status->setAccessibleDescription(QString());
}

// Up and Down step to the next whole limit, as far as 0 and 256; for a
// colour index to the next edge of its histogram's bins, inside its range.
void MeasuringChoice::stepLimit(int steps)
{
    // Setting the text from code does not emit textEdited, so the preview is started here.
    m_limitBox->setText(steppedLimitText(m_rule, m_limitBox->text(), steps));
    startPreview();
}

// For a colour index the limit, or its default when the text is invalid, is clamped to the range
// and placed on the bin grid. With bins 0.01 wide from -1, 0.253 is at 125.3: Up floors to 125 and
// adds one, giving 0.26, and Down ceils to 126 and subtracts one, giving 0.25.
QString steppedLimitText(measure::DarkRule rule, const QString& text, int steps)
{
    if (measure::isColourIndex(rule)) {
        const measure::RuleFacts& facts = measure::ruleFacts(rule);
        const measure::RuleHistogram axis(rule);
        const double lowest = QString::fromUtf8(facts.lowest).toDouble();
        const double highest = QString::fromUtf8(facts.highest).toDouble();
        QString dotted = text;
        dotted.replace(u',', u'.');
        const double limit = measure::limitTestFor(rule, text.toStdString()) ? dotted.toDouble()
                                                                             : QString::fromUtf8(facts.defaultLimit).toDouble();
        // The edge at or below the limit (a small tolerance for decimals
        // read into binary), then the steps from there.
        const double position = (std::clamp(limit, lowest, highest) - axis.binLow(0)) / axis.binWidth();
        // Snaps a position within 1e-6 of a whole number, since a decimal read into binary can
        // land just under an edge: 0.29 may sit at 128.9999, whose floor plus one would stay at
        // 0.29 instead of going to 0.30.
        const double onEdge = std::abs(position - std::round(position)) < 1e-6 ? std::round(position) : position;
        int edge = steps > 0 ? static_cast<int>(std::floor(onEdge)) + steps : static_cast<int>(std::ceil(onEdge)) + steps;
        // Pulls the edge back inside the range, so Up at the highest edge stays there.
        while (axis.binLow(edge) > highest + 1e-9)
            --edge;
        while (axis.binLow(edge) < lowest - 1e-9)
            ++edge;
        return QString::fromStdString(axis.edgeText(edge));
    }
    const double limit = measure::leadingNumber(text.toStdString());
    // A whole limit moves one step past it; a fractional one first to the whole number on that
    // side: 100 gives 101 up or 99 down, 100.5 gives 101 up or 100 down.
    double next = steps > 0 ? std::floor(limit) + steps : std::ceil(limit) + steps;
    // An infinite or NaN result goes to the end the step heads to.
    if (!std::isfinite(next))
        next = steps > 0 ? kHighestLimit : 0.0;
    next = std::clamp(next, 0.0, kHighestLimit);
    return QString::number(static_cast<int>(next));
}

// The caption beside the limit box and the box's accessible name give the
// chosen colour index's range; the designed ones stand for packed colour
// and brightness.
void MeasuringChoice::showLimitRange()
{
    if (m_limitCaption == nullptr) {
        for (QLabel* label : m_window->findChildren<QLabel*>()) {
            if (label->buddy() == m_limitBox)
                m_limitCaption = label;
        }
        if (m_limitCaption == nullptr)
            return;
        m_designedCaption = m_limitCaption->text();
        m_designedAccessibleName = m_limitBox->accessibleName();
    }
    if (!measure::isColourIndex(m_rule)) {
        m_limitCaption->setText(m_designedCaption);
        m_limitCaption->setAccessibleName(m_designedCaption);
        m_limitBox->setAccessibleName(m_designedAccessibleName);
        return;
    }
    // The caption shows the colour index's title and range, in place of the designed text.
    const QString caption = QStringLiteral("%1 limit: (%2)").arg(ruleWords(m_rule), rangeText(m_rule));
    m_limitCaption->setText(caption);
    m_limitCaption->setAccessibleName(caption);
    m_limitBox->setAccessibleName(QStringLiteral("Limit, %1 from %2").arg(ruleWords(m_rule), rangeText(m_rule)));
}

QString MeasuringChoice::limitToolTip() const
{
    // Packed breaks out of the switch to the designed text at the end; that text also serves any
    // rule with no case here.
    switch (m_rule) {
    case measure::DarkRule::Packed: break;
    case measure::DarkRule::Brightness:
        return QStringLiteral(
            "Brightness rule: a pixel is dark when (299 R + 587 G + 114 B + 500) div 1000 is below the limit.\n"
            "At 100, navy (0, 0, 128) is dark and yellow (255, 255, 0) is light.\n"
            "Up, Down or the wheel try other limits before Calculate area.");
    case measure::DarkRule::Ngrdi:
        return QStringLiteral(
            "NGRDI rule: a pixel is dark when (G - R) / (G + R) is below the limit, -1 to 1 (0 where G + R = 0).\n"
            "At 0, a brown lesion (120, 72, 36) and a yellow halo (220, 210, 60) are dark;\n"
            "healthy green (60, 140, 40) and white paper are light.\n"
            "Up, Down or the wheel step by 0.01 before Calculate area.");
    case measure::DarkRule::Gli:
        return QStringLiteral(
            "GLI rule: a pixel is dark when (2G - R - B) / (2G + R + B) is below the limit, -1 to 1.\n"
            "At 0, a brown lesion (120, 72, 36) is dark; a yellow halo, healthy green and white paper are light.\n"
            "Up, Down or the wheel step by 0.01 before Calculate area.");
    case measure::DarkRule::Exg:
        return QStringLiteral(
            "Excess green rule: a pixel is dark when 2G - R - B is below the limit, -510 to 510.\n"
            "At 0, a brown lesion (120, 72, 36) is dark; a yellow halo, healthy green and white paper are light.\n"
            "Up, Down or the wheel step by 1 before Calculate area.");
    case measure::DarkRule::Hue:
        return QStringLiteral(
            "Hue rule: a pixel is dark when its hue angle (red 0, yellow 60, green 120, blue 240) is below the\n"
            "limit, 0 to 360. Greys, white and black have hue 0, so they are dark at any limit above 0.\n"
            "At 70, a brown lesion, a yellow halo and white paper are dark; healthy green (hue 108) is light.\n"
            "Up, Down or the wheel step by 1 degree before Calculate area.");
    }
    return QStringLiteral(
        "A grey pixel is dark when it is darker than the limit grey. Of a coloured pixel\n"
        "blue decides first, then green, then red: at 100, yellow (255, 255, 0) is dark\n"
        "and navy (0, 0, 128) is light.\n"
        "Up, Down or the wheel try other limits before Calculate area.");
}

// Handles tooltips for the box, surface and view parts, Up, Down and the wheel on the box, and
// passes surface mouse events to dragRegion; whatever returns false goes on to the watched widget.
bool MeasuringChoice::eventFilter(QObject* watched, QEvent* event)
{
    // Shown on request rather than set as the controls' tooltips, which would
    // also become what screen readers read as their descriptions.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (watched == m_limitBox) {
            QToolTip::showText(help->globalPos(), limitToolTip(), m_limitBox);
            return true;
        }
        if (watched == m_surface || m_viewParts.contains(watched)) {
            QToolTip::showText(
                help->globalPos(),
                QStringLiteral("Ctrl+wheel, Ctrl+Plus and Ctrl+Minus zoom; Ctrl+0 the whole picture, Ctrl+1 its own "
                               "pixels.\nShift+drag marks a region to measure. Right-click for reload (F5), rule, "
                               "region and histogram.\nShift+F1: what this window can do; F1: the user guide."),
                static_cast<QWidget*>(watched));
            return true;
        }
    }
    if (watched == m_limitBox) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                stepLimit(key == Qt::Key_Up ? 1 : -1);
                return true;
            }
        } else if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // A change of direction empties the sum first, so half a notch left from scrolling up
            // cannot swallow the first notch down: +60 then -120 gives one step down.
            if ((m_wheelAngle > 0) != (wheel->angleDelta().y() > 0))
                m_wheelAngle = 0;
            m_wheelAngle += wheel->angleDelta().y();
            // Whole notches step one by one; two events of +60 step once, with nothing left over.
            for (; m_wheelAngle >= kWheelNotch; m_wheelAngle -= kWheelNotch)
                stepLimit(1);
            for (; m_wheelAngle <= -kWheelNotch; m_wheelAngle += kWheelNotch)
                stepLimit(-1);
            // Accepted and consumed, so the wheel does not also scroll whatever holds the box.
            wheel->accept();
            return true;
        }
        // Other box events, such as typing, go on to the box.
        return false;
    }
    if (watched == m_surface)
        return dragRegion(event);
    return false;
}

// A left press on a region handle anchors at the opposite corner; a left press with Shift or Draw
// region checked starts a one-pixel region; moves and the release then stretch it from the anchor.
// Handled events return true so the surface's own handling does not also see them; moves with no
// anchor pass through.
bool MeasuringChoice::dragRegion(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!m_surface->hasPicture())
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QRect picture = m_surface->picture().rect();
    const auto clamped = [&picture](QPoint p) {
        return QPoint(std::clamp(p.x(), 0, picture.width() - 1), std::clamp(p.y(), 0, picture.height() - 1));
    };
    // Clamped so a drag past the picture's edge pins the region to the last row or column.
    const QPoint at = clamped(m_surface->picturePointAt(mouse->position()));

    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (m_region) {
            const auto handles = m_surface->regionHandles();
            const QPoint corners[] = {m_region->topLeft(), m_region->topRight(), m_region->bottomRight(),
                                      m_region->bottomLeft()};
            for (int i = 0; i < 4; ++i) {
                if (handles[std::size_t(i)].contains(mouse->position().toPoint())) {
                    // With handle i taken as corners[i], the anchor is the corner two places on in
                    // this clockwise list, the diagonal one: handle 0 at the top-left anchors at
                    // the bottom-right.
                    m_dragAnchor = corners[(i + 2) % 4];
                    return true;
                }
            }
        }
        // Without Shift or Draw region the press is left to the surface.
        if (!(mouse->modifiers() & Qt::ShiftModifier) && !m_drawRegion->isChecked())
            return false;
        m_dragAnchor = at;
        // Both corners are the same pixel, so the region starts one pixel wide and high.
        setRegion(QRect(at, at));
        return true;
    }
    if (!m_dragAnchor)
        return false;
    // From the two corners' pixels: QRect::normalized() on a rectangle
    // dragged up or left would lose a row or column.
    setRegion(QRect(QPoint(std::min(m_dragAnchor->x(), at.x()), std::min(m_dragAnchor->y(), at.y())),
                    QPoint(std::max(m_dragAnchor->x(), at.x()), std::max(m_dragAnchor->y(), at.y()))));
    // Release ends the drag and unchecks Draw region, which also restores the cursor through its
    // toggled handler.
    if (type == QEvent::MouseButtonRelease) {
        m_dragAnchor.reset();
        m_drawRegion->setChecked(false);
    }
    return true;
}

} // namespace main_window
