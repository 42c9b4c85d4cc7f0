/*
 * Ties the Objects window's controls, the ObjectsFinder, the ObjectsModel and the rest of the
 * program together. setCalculation stores the dark pixels and the calculation's facts, cancels any
 * job, and starts finding at once if the window is visible; otherwise showEvent starts it later.
 * The finder's found signal reaches showFound, which stores the objects and calls applyFloor.
 * applyFloor works out which objects stay in the table under the size floor, which are left out,
 * the parent numbers of split parts and which reference objects leave, then feeds the model, the
 * summary and the objectsShown, droppedChanged and objectSelected signals. The split options are
 * kept in the settings.
 */
#include "objects_window.h"

#include "exports_saving.h"
#include "objects_csv.h"
#include "objects_finder.h"
#include "objects_model.h"

#include "measure/calibrated_area.h"
#include "measure/object_csv.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/number_locale.h"
#include "platform/save_dialog.h"
#include "platform/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace objects_window {

namespace {

// The split options' settings, kept for the next session.
const QString kSplitKey = QStringLiteral("objects/split_touching");
// Stored as text with two decimals, the depth below with one, and read back in createControls.
const QString kSplitSolidityKey = QStringLiteral("objects/split_solidity");
const QString kSplitDepthKey = QStringLiteral("objects/split_depth");

// Formats a calibrated area in mm2 with the given decimal sign.
QString areaText(const measure::CalibratedArea& area, char separator)
{
    return QString::fromStdString(measure::formatArea(area, separator));
}

} // namespace

namespace {

// A locale whose decimal sign is `separator` ('.' or ','), without group
// separators: the split's spin boxes show and read numbers as the window's
// other number fields do.
QLocale spinLocale(char separator)
{
    // A comma picks a locale whose decimal sign is a comma; any other sign picks the C locale,
    // with a point.
    QLocale locale = separator == ',' ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

std::optional<SizeFloor> parseSizeFloor(const QString& text, SizeFloor::Unit unit, char decimalSeparator)
{
    // Blank text is accepted: the floor then carries only its unit and the default amounts.
    SizeFloor floor;
    floor.unit = unit;
    const std::string typed = text.trimmed().toStdString();
    if (typed.empty())
        return floor;
    if (unit == SizeFloor::Unit::Pixels) {
        std::uint64_t pixels = 0;
        // Pixels take whole decimal digits only: "12" gives 12, while "12.5", "-3" and "12 px" are
        // refused, by the error or by the end check.
        const auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), pixels);
        if (error != std::errc() || end != typed.data() + typed.size())
            return std::nullopt;
        floor.pixels = pixels;
        return floor;
    }
    std::string number = typed;
    // from_chars reads only a point, so the user's sign is swapped for one: "1,5" becomes "1.5"; a
    // typed point is read as well.
    for (char& c : number)
        if (c == decimalSeparator)
            c = '.';
    double area = 0.0;
    // Fixed format reads no exponent: "1e3" stops at 'e' and is refused by the end check.
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), area, std::chars_format::fixed);
    // Negative, infinite or NaN areas are refused; "-0.5" gives nullopt.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(area) || area < 0)
        return std::nullopt;
    floor.area = area;
    return floor;
}

ObjectsWindow::ObjectsWindow(const platform::Services& services, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Window), m_services(services)
{
    setObjectName(QStringLiteral("objects"));
    setWindowTitle(QStringLiteral("Objects"));
    setAccessibleName(QStringLiteral("Objects"));
    // Both are children of the window; the finder's destructor waits for its thread.
    m_finder = new ObjectsFinder(this);
    m_model = new ObjectsModel(this);
    m_progressTimer = new QTimer(this);
    // While finding, the gauge is updated from the finder every 100 ms.
    m_progressTimer->setInterval(100);
    createControls();
    connect(m_finder, &ObjectsFinder::found, this, &ObjectsWindow::showFound);
    connect(m_progressTimer, &QTimer::timeout, this, &ObjectsWindow::showProgress);
    resize(860, 460);
    // With no calculation yet, the summary asks for one.
    showSummary();
}

ObjectsWindow::~ObjectsWindow() = default;

void ObjectsWindow::createControls()
{
    auto* connectivityCaption = new QLabel(QStringLiteral("&Connectivity:"), this);
    connectivityCaption->setObjectName(QStringLiteral("lblconnect"));
    m_connectivity = new QComboBox(this);
    m_connectivity->setObjectName(QStringLiteral("cboconnect"));
    m_connectivity->addItem(QStringLiteral("8: corners join"));
    m_connectivity->addItem(QStringLiteral("4: sides only"));
    m_connectivity->setAccessibleName(QStringLiteral("Connectivity"));
    m_connectivity->setAccessibleDescription(
        QStringLiteral("Whether dark pixels touching only at a corner belong to one object"));
    connectivityCaption->setBuddy(m_connectivity);

    auto* floorCaption = new QLabel(QStringLiteral("Size &floor:"), this);
    floorCaption->setObjectName(QStringLiteral("lblfloor"));
    m_floorText = new QLineEdit(this);
    m_floorText->setObjectName(QStringLiteral("txtfloor"));
    m_floorText->setAccessibleName(QStringLiteral("Size floor"));
    m_floorText->setAccessibleDescription(
        QStringLiteral("Objects smaller than this are left out of the table and shown in another colour; empty or 0 "
                       "keeps all. In mm2 at the calculation's scale (the calibration line, or the picture's own "
                       "from its dpi); under a reference scale in pixels only"));
    m_floorText->setPlaceholderText(QStringLiteral("0"));
    floorCaption->setBuddy(m_floorText);
    m_floorUnit = new QComboBox(this);
    m_floorUnit->setObjectName(QStringLiteral("cbofloorunit"));
    m_floorUnit->addItem(QStringLiteral("mm2"));
    m_floorUnit->addItem(QStringLiteral("pixels"));
    m_floorUnit->setAccessibleName(QStringLiteral("Size floor unit"));
    m_floorUnit->setAccessibleDescription(QStringLiteral("Unit of the size floor: mm2 or pixels"));

    m_numbers = new QCheckBox(QStringLiteral("Show &numbers on the picture"), this);
    m_numbers->setObjectName(QStringLiteral("chknumbers"));

    m_split = new QCheckBox(QStringLiteral("Spli&t touching objects"), this);
    m_split->setObjectName(QStringLiteral("chksplit"));
    m_split->setAccessibleDescription(
        QStringLiteral("Splits an object whose solidity is below the limit where its shape narrows, as "
                       "skotula-measure --split-touching does; each part's row names its object in Parent"));
    auto* solidityCaption = new QLabel(QStringLiteral("Solidity &below:"), this);
    solidityCaption->setObjectName(QStringLiteral("lblsolidity"));
    m_splitSolidity = new QDoubleSpinBox(this);
    m_splitSolidity->setObjectName(QStringLiteral("spnsolidity"));
    // The spin boxes show and read numbers with the user's decimal sign.
    m_splitSolidity->setLocale(spinLocale(m_services.numbers.decimalSeparator()));
    m_splitSolidity->setRange(0.05, 1.0);
    m_splitSolidity->setDecimals(2);
    m_splitSolidity->setSingleStep(0.01);
    // The default from SplitOptions, which a stored value read below then replaces.
    m_splitSolidity->setValue(SplitOptions{}.solidity);
    m_splitSolidity->setAccessibleName(QStringLiteral("Solidity below"));
    m_splitSolidity->setAccessibleDescription(
        QStringLiteral("Only objects whose solidity (pixels over hull area) is below this are split, as "
                       "skotula-measure's --split-solidity"));
    solidityCaption->setBuddy(m_splitSolidity);
    auto* depthCaption = new QLabel(QStringLiteral("&Depth:"), this);
    depthCaption->setObjectName(QStringLiteral("lbldepth"));
    m_splitDepth = new QDoubleSpinBox(this);
    m_splitDepth->setObjectName(QStringLiteral("spndepth"));
    m_splitDepth->setLocale(spinLocale(m_services.numbers.decimalSeparator()));
    m_splitDepth->setRange(0.5, 100.0);
    m_splitDepth->setDecimals(1);
    m_splitDepth->setSingleStep(0.5);
    m_splitDepth->setSuffix(QStringLiteral(" px"));
    m_splitDepth->setValue(SplitOptions{}.depthPx);
    m_splitDepth->setAccessibleName(QStringLiteral("Depth"));
    m_splitDepth->setAccessibleDescription(
        QStringLiteral("How far, in pixels of the distance transform, a part's centre must stand above the narrowing "
                       "that joins it to another, as skotula-measure's --split-depth"));
    depthCaption->setBuddy(m_splitDepth);
    const platform::Settings& stored = m_services.settings;
    // Only the exact text "true" ticks the box; a missing setting leaves it unticked.
    m_split->setChecked(stored.value(kSplitKey).value_or(QString()) == QLatin1String("true"));
    bool readable = false;
    // A missing or unreadable value keeps the default; QDoubleSpinBox clamps a stored value to the
    // range set above.
    if (const double value = stored.value(kSplitSolidityKey).value_or(QString()).toDouble(&readable); readable)
        m_splitSolidity->setValue(value);
    if (const double value = stored.value(kSplitDepthKey).value_or(QString()).toDouble(&readable); readable)
        m_splitDepth->setValue(value);
    // The limits can be edited only while splitting is on.
    m_splitSolidity->setEnabled(m_split->isChecked());
    m_splitDepth->setEnabled(m_split->isChecked());

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tblobjects"));
    m_table->setAccessibleName(QStringLiteral("Objects"));
    m_table->setAccessibleDescription(
        QStringLiteral("One row per object; selecting a row shows the object on the picture"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // With sorting enabled, sortByColumn calls the model's sort at once: by number, ascending.
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(ObjectsModel::Number, Qt::AscendingOrder);
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights: the view then never measures rows, which keeps
    // 100,000 of them fluid.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height from the table's font plus 6 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Fits the base columns now; later calls fit the lesion and Parent columns when they first
    // appear.
    fitHeadings();

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lblsummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_summary->setFocusPolicy(Qt::StrongFocus);
    m_summary->setAccessibleDescription(QStringLiteral("Summary of the objects in the table"));

    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(QStringLiteral("gaugeobjects"));
    m_gauge->setAccessibleName(QStringLiteral("Progress of finding the objects"));
    m_gauge->setTextVisible(false);
    // A range of 0 to 1 at 0 draws an empty bar; a range of 0 to 0 would draw the busy animation
    // instead.
    m_gauge->setRange(0, 1);
    m_gauge->setValue(0);

    m_saveButton = new QPushButton(QStringLiteral("&Save CSV\u2026"), this);
    m_saveButton->setObjectName(QStringLiteral("butsave"));
    m_saveButton->setAccessibleDescription(
        QStringLiteral("Saves the table as the batch program's objects CSV"));
    m_saveButton->setAutoDefault(false);
    m_exportsButton = new QPushButton(QStringLiteral("Save e&xports\u2026"), this);
    m_exportsButton->setObjectName(QStringLiteral("butexports"));
    m_exportsButton->setAccessibleDescription(
        QStringLiteral("Saves the objects in the table as a label picture (.tif), GeoJSON outlines (.geojson) or "
                       "ImageJ regions (.zip), as skotula-measure's --labels, --geojson and --imagej-rois write them"));
    m_exportsButton->setAutoDefault(false);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("butclose"));
    m_closeButton->setAutoDefault(false);

    auto* settings = new QHBoxLayout;
    settings->addWidget(connectivityCaption);
    settings->addWidget(m_connectivity);
    settings->addSpacing(12);
    settings->addWidget(floorCaption);
    settings->addWidget(m_floorText);
    settings->addWidget(m_floorUnit);
    settings->addSpacing(12);
    settings->addWidget(m_numbers);
    settings->addStretch();
    auto* splitting = new QHBoxLayout;
    splitting->addWidget(m_split);
    splitting->addSpacing(12);
    splitting->addWidget(solidityCaption);
    splitting->addWidget(m_splitSolidity);
    splitting->addSpacing(12);
    splitting->addWidget(depthCaption);
    splitting->addWidget(m_splitDepth);
    splitting->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_gauge, 1);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_exportsButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settings);
    layout->addLayout(splitting);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_summary);
    layout->addLayout(buttons);

    // Tab starts at the table, goes through the settings and the summary, and ends at the buttons.
    setTabOrder(m_table, m_connectivity);
    setTabOrder(m_connectivity, m_floorText);
    setTabOrder(m_floorText, m_floorUnit);
    setTabOrder(m_floorUnit, m_numbers);
    setTabOrder(m_numbers, m_split);
    setTabOrder(m_split, m_splitSolidity);
    setTabOrder(m_splitSolidity, m_splitDepth);
    setTabOrder(m_splitDepth, m_summary);
    setTabOrder(m_summary, m_saveButton);
    setTabOrder(m_saveButton, m_exportsButton);
    setTabOrder(m_exportsButton, m_closeButton);

    // Objects joined at corners or not are different objects, so a change of connectivity labels
    // again.
    connect(m_connectivity, &QComboBox::currentIndexChanged, this, &ObjectsWindow::findAgain);
    connect(m_split, &QCheckBox::toggled, this, &ObjectsWindow::splitChanged);
    connect(m_splitSolidity, &QDoubleSpinBox::valueChanged, this, &ObjectsWindow::splitChanged);
    connect(m_splitDepth, &QDoubleSpinBox::valueChanged, this, &ObjectsWindow::splitChanged);
    // A floor change only filters the objects already found; nothing is labelled again.
    connect(m_floorText, &QLineEdit::textChanged, this, &ObjectsWindow::applyFloor);
    connect(m_floorUnit, &QComboBox::currentIndexChanged, this, &ObjectsWindow::applyFloor);
    connect(m_numbers, &QCheckBox::toggled, this, &ObjectsWindow::numbersShownChanged);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ObjectsWindow::selectionChanged);
    connect(m_saveButton, &QPushButton::clicked, this, &ObjectsWindow::saveCsv);
    connect(m_exportsButton, &QPushButton::clicked, this, &ObjectsWindow::saveExports);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
}

void ObjectsWindow::setCalculation(std::shared_ptr<const PixelFlags> dark, CalculationFacts facts, bool reloaded)
{
    // Cancelled first, so no result of the old pixels can arrive after the new ones are set.
    m_finder->cancel();
    m_dark = std::move(dark);
    m_facts = std::move(facts);
    // Matters only when there are no dark pixels, where it picks the summary's wording.
    m_reloaded = reloaded && m_dark == nullptr;
    // A full bar would tell of objects found.
    m_progressTimer->stop();
    m_gauge->setRange(0, 1);
    m_gauge->setValue(0);
    // Empties the table and, through the signals applyFloor sends, the overlay and the left-out
    // marks.
    showFound(nullptr);
    m_findingWanted = m_dark != nullptr;
    // A hidden window leaves the finding to showEvent.
    if (m_findingWanted && isVisible())
        startFinding();
}

// Each column wide enough for its heading as it first appears (the lesion
// columns come and go); measuring the cells would read every row.
void ObjectsWindow::fitHeadings()
{
    const QFontMetrics headings(m_table->horizontalHeader()->font());
    const QFontMetrics cells(m_table->font());
    // Only the columns not fitted before; the widths of earlier ones, perhaps changed by the user,
    // are left alone.
    for (int column = m_fittedColumns; column < m_model->columnCount(); ++column) {
        int width = headings.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString());
        // A severity in percent: up to 100,00.
        if (column == ObjectsModel::Severity)
            width = std::max(width, cells.horizontalAdvance(QStringLiteral("100,00")));
        // The heading's width plus 28 pixels of room.
        m_table->setColumnWidth(column, width + 28);
    }
    // Never decreases, so columns that come back later keep their current width.
    m_fittedColumns = std::max(m_fittedColumns, m_model->columnCount());
}

void ObjectsWindow::setDroppedColourName(const QString& name)
{
    m_droppedColourName = name;
    showSummary();
}

bool ObjectsWindow::isFinding() const
{
    return m_finder->isRunning();
}

bool ObjectsWindow::isEightConnected() const
{
    // Index 0 is "8: corners join".
    return m_connectivity->currentIndex() == 0;
}

std::optional<SplitOptions> ObjectsWindow::splitOptions() const
{
    if (!m_split->isChecked())
        return std::nullopt;
    // Solidity first, then depth, as SplitOptions takes them.
    return SplitOptions{m_splitSolidity->value(), m_splitDepth->value()};
}

void ObjectsWindow::findAgain()
{
    // With no dark pixels nothing is wanted; a hidden window defers the finding to showEvent.
    if (m_dark && isVisible())
        startFinding();
    else
        m_findingWanted = m_dark != nullptr;
}

void ObjectsWindow::splitChanged()
{
    m_splitSolidity->setEnabled(m_split->isChecked());
    m_splitDepth->setEnabled(m_split->isChecked());
    // Every change is stored at once, as text.
    m_services.settings.setValue(kSplitKey, m_split->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    m_services.settings.setValue(kSplitSolidityKey, QString::number(m_splitSolidity->value(), 'f', 2));
    m_services.settings.setValue(kSplitDepthKey, QString::number(m_splitDepth->value(), 'f', 1));
    // Any change to the split options labels again.
    findAgain();
}

void ObjectsWindow::startFinding()
{
    // Cleared first: the job about to start is the one that was wanted.
    m_findingWanted = false;
    m_finder->find(m_dark, isEightConnected(), m_facts.loadedPixels, m_facts.lesions, splitOptions());
    // rowsTotal is the picture's height; at least 1, so the range never becomes 0 to 0.
    m_gauge->setRange(0, std::max(1, m_finder->rowsTotal()));
    m_gauge->setValue(0);
    m_progressTimer->start();
    showSummary();
}

void ObjectsWindow::showProgress()
{
    // Stops polling once no job runs; filling the bar is left to showFound.
    if (!m_finder->isRunning()) {
        m_progressTimer->stop();
        return;
    }
    m_gauge->setValue(m_finder->rowsDone());
}

void ObjectsWindow::showFound(std::shared_ptr<const FoundObjects> found)
{
    // A null result, as from setCalculation, leaves the gauge alone; a real one fills it.
    if (found) {
        m_progressTimer->stop();
        m_gauge->setValue(m_gauge->maximum());
    }
    m_found = std::move(found);
    applyFloor();
}

void ObjectsWindow::applyFloor()
{
    // Index 0 is mm2, index 1 is pixels.
    const auto unit = m_floorUnit->currentIndex() == 0 ? SizeFloor::Unit::Area : SizeFloor::Unit::Pixels;
    const std::optional<SizeFloor> floor =
        parseSizeFloor(m_floorText->text(), unit, m_services.numbers.decimalSeparator());
    // Unreadable text keeps the previous floor, and the summary names the text refused.
    m_floorReadable = floor.has_value();
    if (floor)
        m_floor = *floor;

    m_kept.clear();
    std::vector<PixelPlace> dropped;
    std::vector<std::uint64_t> parents; // with splitting: the shown parent by found's
    // An area floor under a reference scale is refused, so the threshold below becomes 0 and every
    // object stays.
    m_areaFloorRefused = isAreaFloorRefused();
    if (m_found) {
        // The floor as a pixel count, compared below with each object's or each whole object's
        // pixels.
        const std::uint64_t smallest = m_areaFloorRefused ? 0 : smallestKept(m_floor, m_facts.areaScale());
        // As skotula-measure floors objects before splitting: a split
        // object's parts stay or go together, by the pixels of the whole,
        // and one left out is painted whole by a flood from its first pixel.
        std::vector<std::uint64_t> wholePixels; // by parent, with splitting
        if (m_found->split) {
            for (const FoundObject& object : m_found->objects) {
                // Parents are 1-based, so the vector grows to the largest parent; parent 0 is
                // counted nowhere. Parts of parent 2 with 30 and 50 pixels give wholePixels[1] =
                // 80.
                if (wholePixels.size() < object.parent)
                    wholePixels.resize(std::size_t(object.parent), 0);
                if (object.parent > 0)
                    wholePixels[std::size_t(object.parent - 1)] += object.pixels;
            }
            parents.assign(wholePixels.size(), 0);
            std::uint64_t kept = 0;
            // The kept parents are numbered 1.. in order: wholes of 80, 5 and 40 pixels with a
            // threshold of 10 give parents {1, 0, 2}.
            for (std::size_t p = 0; p < wholePixels.size(); ++p)
                if (wholePixels[p] > 0 && wholePixels[p] >= smallest)
                    parents[p] = ++kept;
        }
        std::vector<bool> droppedWhole(wholePixels.size(), false);
        for (std::size_t i = 0; i < m_found->objects.size(); ++i) {
            const FoundObject& object = m_found->objects[i];
            // Without splitting wholePixels is empty, so each object is judged by its own pixels.
            const bool hasWhole = object.parent > 0 && object.parent <= wholePixels.size();
            const std::uint64_t pixels = hasWhole ? wholePixels[std::size_t(object.parent - 1)] : object.pixels;
            // i rises, so m_kept stays in ascending order, which the binary searches below and in
            // selectObjectAt rely on.
            if (pixels >= smallest)
                m_kept.push_back(std::uint32_t(i));
            else if (hasWhole && droppedWhole[std::size_t(object.parent - 1)])
                continue; // its object is painted already
            else if (!isScaleObject(object)) {
                // The reference below the floor is no object left out: it
                // stays marked as the reference, not as a small object.
                dropped.push_back({object.firstX, object.firstY});
                if (hasWhole)
                    droppedWhole[std::size_t(object.parent - 1)] = true;
            }
        }
    }
    // A reference object (the four marks found) that gave the picture its
    // scale is no object of the picture: it leaves the table and its number
    // goes unused, as in skotula-measure's objects file.
    m_numbering = {};
    m_numbering.parents = std::move(parents);
    if (m_found) {
        std::vector<std::uint32_t> leaving;
        for (const CalculationFacts::ScaleObject& scaleObject : m_facts.scaleObjects) {
            // A reference is matched by its first pixel and its pixel count; if the labelling
            // gives it another size, it stays in the table.
            const std::optional<std::size_t> found = objectStartingAt(*m_found, scaleObject.firstPixel);
            if (!found || m_found->objects[*found].pixels != scaleObject.pixels)
                continue;
            // A binary search over the ascending kept indexes; a reference left out by the floor
            // is not found and leaves nothing.
            const auto at = std::lower_bound(m_kept.begin(), m_kept.end(), std::uint32_t(*found));
            if (at != m_kept.end() && *at == *found)
                leaving.push_back(std::uint32_t(at - m_kept.begin()));
        }
        // Duplicates are removed, as two references could match the same object.
        std::sort(leaving.begin(), leaving.end());
        leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
        // Erased from the back, so the positions still to be erased stay valid.
        for (auto position = leaving.rbegin(); position != leaving.rend(); ++position)
            m_kept.erase(m_kept.begin() + *position);
        // The skipped numbers are 1-based positions from before the removal: a reference at kept
        // position 4 leaves number 5 unused.
        for (const std::uint32_t position : leaving)
            m_numbering.skipped.push_back(std::uint64_t(position) + 1);
    }
    // Counted for the summary's sentence about left-out objects.
    m_dropped = dropped.size();
    m_model->setObjects(m_found, m_kept, m_facts.areaScale(), m_services.numbers.decimalSeparator(), m_numbering);
    fitHeadings();
    showSummary();
    emit objectsShown(m_found, m_kept, m_numbering);
    // With no objects the connectivity is reported as eight.
    emit droppedChanged(dropped, m_found ? m_found->eightConnected : true);
    // The rows have changed, so no object stays outlined.
    emit objectSelected(std::nullopt);
}

bool ObjectsWindow::isAreaFloorRefused() const
{
    // A floor of 0 mm2 drops nothing, so it is allowed under a reference scale.
    return m_facts.scaleByReference && m_floor.unit == SizeFloor::Unit::Area && m_floor.area > 0;
}

bool ObjectsWindow::isScaleObject(const FoundObject& object) const
{
    return std::any_of(m_facts.scaleObjects.begin(), m_facts.scaleObjects.end(),
                       [&](const CalculationFacts::ScaleObject& scaleObject) {
                           // The same match as above: the first pixel's coordinates and the pixel
                           // count.
                           return object.firstX == scaleObject.firstPixel.x && object.firstY == scaleObject.firstPixel.y
                                  && object.pixels == scaleObject.pixels;
                       });
}

void ObjectsWindow::showSummary()
{
    const char separator = m_services.numbers.decimalSeparator();
    QString text;
    // The cases in order: no calculation after a reload, no calculation, still finding, objects
    // found.
    if (!m_dark && m_reloaded) {
        text = QStringLiteral("The picture was reloaded and is unmarked: no objects until \"Calculate area\" in "
                              "the main window.");
    } else if (!m_dark) {
        text = QStringLiteral("No objects yet: press \"Calculate area\" in the main window.");
    } else if (!m_found) {
        text = QStringLiteral("Finding the objects\u2026");
    } else {
        // The rows' areas as the table shows them, by the scale each,
        // added up as a spreadsheet would; the picture's dark area is slope
        // x all its dark pixels + the intercept, which belongs to the
        // picture's total alone.
        double sum = 0.0;
        const AreaScale scale = m_facts.areaScale();
        // Each kept object's area at its own scale; the intercept goes to no object.
        for (const std::uint32_t index : m_kept)
            sum += scale.area(m_found->objects[index], m_found->objects[index].pixels).value;
        const std::size_t count = m_kept.size();
        text = QStringLiteral("%1 %2 in the table, their areas adding up to %3 mm2")
                   .arg(count)
                   .arg(count == 1 ? QStringLiteral("object") : QStringLiteral("objects"))
                   .arg(areaText({sum, false}, separator));
        // The mean is given only when there is at least one object, so there is no division by
        // zero.
        if (count > 0)
            text += QStringLiteral(" (mean %1 mm2)").arg(areaText({sum / double(count), false}, separator));
        if (m_facts.map)
            text += QStringLiteral(". Corrected for the perspective: each object's area is the true area of its "
                                   "pixels on the reference's plane, and so is the picture's dark area, %1 mm2 (all "
                                   "its dark pixels%2)")
                        .arg(m_facts.darkAreaText,
                             m_dropped > 0 ? QStringLiteral(", the left-out objects' too") : QString());
        else
            text += QStringLiteral(". The picture's dark area, %1 mm2, is slope \u00d7 all its dark pixels%2 plus the "
                                   "intercept %3 mm2, which is added once to the picture and never to an object")
                        .arg(m_facts.darkAreaText,
                             m_dropped > 0 ? QStringLiteral(" (the left-out objects' too)") : QString(),
                             areaText({double(m_facts.intercept), true}, separator));
        if (m_dropped > 0)
            text += QStringLiteral(". %1 smaller %2 left out, shown in %3")
                        .arg(m_dropped)
                        .arg(m_dropped == 1 ? QStringLiteral("object") : QStringLiteral("objects"))
                        .arg(m_droppedColourName);
        // Names the skipped numbers: skipped {3, 9} gives "Objects 3, 9 are the marks that gave
        // the scale".
        if (m_facts.scaleByMarks && !m_numbering.skipped.empty()) {
            QStringList numbers;
            for (const std::uint64_t number : m_numbering.skipped)
                numbers << QString::number(number);
            text += QStringLiteral(". %1 %2 the marks that gave the scale: no objects of the picture, in no row "
                                   "and no area")
                        .arg(numbers.size() == 1 ? QStringLiteral("Object %1").arg(numbers[0])
                                                 : QStringLiteral("Objects %1").arg(numbers.join(QStringLiteral(", "))),
                             numbers.size() == 1 ? QStringLiteral("is one of") : QStringLiteral("are"));
        } else if (!m_numbering.skipped.empty()) {
            text += QStringLiteral(". Object %1 is the reference that gave the scale: no object of the picture, "
                                   "it is in no row and no area")
                        .arg(m_numbering.skipped.front());
        }
        if (m_found->withLesions) {
            // Over the objects in the table, as skotula-measure's severity
            // with a size floor is over the kept objects' pixels.
            std::uint64_t pixels = 0;
            std::uint64_t lesionPixels = 0;
            std::uint64_t lesions = 0;
            for (const std::uint32_t index : m_kept) {
                pixels += m_found->objects[index].pixels;
                lesionPixels += m_found->objects[index].lesionPixels;
                lesions += m_found->objects[index].lesions;
            }
            // Percent as a person reads it; over the table's objects only, so
            // with a floor it differs from the status line's, over all dark pixels.
            const double severity = pixels == 0 ? 0.0 : double(lesionPixels) / double(pixels);
            text += QStringLiteral(". Lesions (%1): %2 px in %3 %4 of the table's objects, severity %5 % (their "
                                   "lesion pixels / their pixels; the status line's is over all dark pixels)")
                        .arg(m_facts.lesionWords)
                        .arg(lesionPixels)
                        .arg(lesions)
                        .arg(lesions == 1 ? QStringLiteral("lesion") : QStringLiteral("lesions"))
                        .arg(QString::number(severity * 100.0, 'f', 2).replace(u'.', QLatin1Char(separator)));
        }
        text += QLatin1Char('.');
    }
    // The warnings come first, ahead of the rest of the summary.
    if (!m_floorReadable)
        text = QStringLiteral("The size floor \"%1\" is not a number of %2; the last one stays. ")
                   .arg(m_floorText->text(), m_floorUnit->currentText())
               + text;
    else if (m_areaFloorRefused && m_dark)
        text = QStringLiteral("A size floor in mm2 cannot go with a reference scale, as skotula-measure's "
                              "--min-object-area cannot (there the floor keeps or drops objects before the "
                              "reference gives the scale): no object was left out; give the floor in pixels. ")
               + text;
    m_summary->setText(text);
    // Both saves need objects found.
    m_saveButton->setEnabled(m_found != nullptr);
    // The exports label the dark pixels again and know no parts yet.
    m_exportsButton->setEnabled(m_found != nullptr);
}

void ObjectsWindow::selectionChanged()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // An empty selection, or objects cleared, removes the outline.
    if (rows.isEmpty() || !m_found) {
        emit objectSelected(std::nullopt);
        return;
    }
    const FoundObject& object = m_model->objectAt(rows.front().row());
    // The box is in picture pixels, as the overlay's setSelectedBox takes it.
    emit objectSelected(QRect(object.left, object.top, object.width, object.height));
}

bool ObjectsWindow::selectObjectAt(int x, int y)
{
    // Points outside the picture, or before any objects are found, select nothing.
    if (!m_found || !m_dark || !m_dark->contains(x, y))
        return false;
    // Finds the object's first pixel with the same connectivity the objects were labelled with; a
    // negative x means none was found.
    const PixelPlace first = firstConnectedPixel(*m_dark, x, y, m_found->eightConnected);
    if (first.x < 0)
        return false;
    // The objects are looked up by their first pixel.
    std::optional<std::size_t> index = objectStartingAt(*m_found, first);
    if (!index)
        return false;
    if (m_found->split) {
        // Of the parts of that object, the one whose box holds the pixel, the
        // nearest centre first.
        const std::uint64_t parent = m_found->objects[*index].parent;
        double nearest = -1.0;
        // Scans onward from the first part; if the pixel lies in two parts' boxes, the part with
        // the nearer centroid wins.
        for (std::size_t i = *index; i < m_found->objects.size(); ++i) {
            const FoundObject& part = m_found->objects[i];
            if (part.parent != parent || x < part.left || y < part.top || x >= part.left + part.width
                || y >= part.top + part.height)
                continue;
            const double d = (part.centroidX - x) * (part.centroidX - x) + (part.centroidY - y) * (part.centroidY - y);
            if (nearest < 0.0 || d < nearest) {
                nearest = d;
                index = i;
            }
        }
    }
    // An object left out by the floor, or a reference object, has no row, so nothing is selected.
    const auto kept = std::lower_bound(m_kept.begin(), m_kept.end(), std::uint32_t(*index));
    if (kept == m_kept.end() || *kept != *index)
        return false;
    // rowOf gives the row the object has under the current sort.
    const int row = m_model->rowOf(std::size_t(kept - m_kept.begin()));
    const QModelIndex cell = m_model->index(row, 0);
    // Selects the whole row, which fires selectionChanged and outlines the object.
    m_table->selectionModel()->setCurrentIndex(
        cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(cell);
    return true;
}

void ObjectsWindow::saveCsv()
{
    if (!m_found)
        return;
    const QFileInfo picture(m_facts.file);
    // Beside the picture: "leaf.png" proposes "leaf_objects.csv" in the same folder.
    const QString proposed = picture.absoluteDir().filePath(picture.completeBaseName() + QStringLiteral("_objects.csv"));
    const std::optional<QString> chosen = m_services.saveDialog.chooseFileToSave(
        this, {QStringLiteral("Save objects"), QStringLiteral("CSV files (*.csv)"), proposed, QStringLiteral("csv")});
    if (!chosen)
        return;
    // Written aside and put in place whole: a failed write leaves an
    // existing file as it was.
    QSaveFile file(*chosen);
    // The same kept objects and numbering as the table shows.
    const QByteArray csv = objectsCsv(m_facts.file, *m_found, m_kept, m_facts.areaScale(), m_numbering);
    // If the open, the full write or the commit fails, the message gives the file's error text; an
    // uncommitted QSaveFile is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit())
        m_services.messages.showMessage(this, QStringLiteral("The objects could not be saved to %1.").arg(*chosen),
                                        file.errorString());
}

void ObjectsWindow::saveExports()
{
    if (!m_found || !m_dark)
        return;
    const QFileInfo picture(m_facts.file);
    // The whole file name plus ".labels.tif": "leaf.png" proposes "leaf.png.labels.tif".
    const QString proposed = picture.absoluteDir().filePath(picture.fileName() + QStringLiteral(".labels.tif"));
    const std::optional<QString> chosen = m_services.saveDialog.chooseFileToSave(
        this, {QStringLiteral("Save exports"),
               QStringLiteral("Label picture, GeoJSON or ImageJ regions (*.tif *.tiff *.geojson *.json *.zip)"),
               proposed, QStringLiteral("tif")});
    if (!chosen)
        return;
    // The exports get the CSV too, built from the same kept objects and numbering.
    const QByteArray csv = objectsCsv(m_facts.file, *m_found, m_kept, m_facts.areaScale(), m_numbering);
    QString failure;
    {
        // The busy pointer lasts for this block only, so it is gone before any message shows.
        const platform::BusyScope busy(m_services.busyPointer);
        // The kind of export is chosen by the chosen file's name.
        failure = saveObjectExport(*chosen, exportKindOf(*chosen), m_facts.file, *m_dark, *m_found, m_kept,
                                   m_numbering, csv);
    }
    if (!failure.isEmpty())
        m_services.messages.showMessage(this, QStringLiteral("The objects could not be saved to %1.").arg(*chosen),
                                        failure);
}

void ObjectsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Sent on every show and hide.
    emit shownChanged(true);
    // A finding put off while the window was hidden starts now; otherwise the filter is applied
    // again to send the left-out objects once more.
    if (m_findingWanted && m_dark)
        startFinding();
    else if (m_found)
        applyFloor(); // the picture shows the dropped objects again
}

void ObjectsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit shownChanged(false);
}

void ObjectsWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape alone closes the window; any other key goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace objects_window
