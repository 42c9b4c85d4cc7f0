/*
 * Fits a calibration line from reference pictures of known area. Each added picture is decoded on
 * its own, and its dark pixels are counted at the limit text the dialog was opened with. The user
 * types each known area into the table, and every typed change refits the line, showing slope,
 * intercept, R² and each row's fitted area and residual. m_references holds one entry per table
 * row, in the same order, so adding and removing always change both together. m_filling is raised
 * while the code writes table items itself, so that only user edits of a known area start a refit.
 */
#include "calibration_fit_dialog.h"

#include "calib/calibration_file.h"
#include "measure/calibration_fit.h"
#include "measure/measurement.h"
#include "platform/app_facts.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/number_locale.h"
#include "platform/open_dialog.h"
#include "keyboard_focus.h"
#include "picture_files.h"
#include "qimage_pixel_rows.h"
#include "surface_sink.h"

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <charconv>
#include <limits>
#include <variant>

namespace main_window {

namespace {

// Column order of the reference table; kColumnCount sets the table's width and ends the loop that
// sizes the number columns.
enum Column { kPicture, kDarkPixels, kKnownArea, kFittedArea, kResidual, kColumnCount };

const QString kNoArea = QStringLiteral("\u2013"); // shown where a value is not known yet
const QString kNoFigure = QStringLiteral("\u2014"); // R2 where it says nothing

// Known areas are committed as they are typed, not only when the cell is
// left, so the fit follows every keystroke.
class LiveAreaDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // textEdited fires on user typing only, not on setText, and it is tied to commitData. So each
    // keystroke writes the text into the item, and the table's itemChanged starts a refit. The
    // const_cast is needed because createEditor is const while the signal is emitted on the
    // delegate.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setAccessibleName(QStringLiteral("Known area (mm2)"));
            connect(line, &QLineEdit::textEdited, this,
                    [this, line] { emit const_cast<LiveAreaDelegate*>(this)->commitData(line); });
        }
        return editor;
    }

    // Enter commits the area and closes the cell at once (the view then
    // moves to the next row), rather than once the event loop comes round.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            auto* line = qobject_cast<QLineEdit*>(watched);
            if (line && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                emit commitData(line);
                // SubmitModelCache is the hint that ReferenceTable::closeEditor answers by moving
                // to the next row.
                emit closeEditor(line, QAbstractItemDelegate::SubmitModelCache);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

    // Each commit changes the item, and the view then hands the text back
    // to the open editor; setting it again would move the cursor to the end
    // while the user types in the middle.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && line->text() == index.data(Qt::EditRole).toString())
            return;
        QStyledItemDelegate::setEditorData(editor, index);
    }
};

// The known areas are typed as in a spreadsheet: typing on a cell starts
// editing it, and Enter, in the cell or on it, goes on to the next row.
class ReferenceTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        // Taken before the base call closes the editor, so the move starts from the cell that was
        // being edited.
        const QModelIndex edited = currentIndex();
        QTableWidget::closeEditor(editor, hint);
        if (hint == QAbstractItemDelegate::SubmitModelCache)
            goToNextRow(edited);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // A bare Enter (keypad Enter included) on a cell that is not being edited moves down. With
        // other modifiers, or while editing, the base class handles the key.
        if (enter && state() != EditingState && currentIndex().isValid()
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            goToNextRow(currentIndex());
            return;
        }
        QTableWidget::keyPressEvent(event);
    }

private:
    void goToNextRow(const QModelIndex& from)
    {
        // On the last row nothing moves and no row is added.
        if (from.isValid() && from.row() + 1 < rowCount())
            setCurrentCell(from.row() + 1, from.column());
    }
};

// Result labels start as the dash, with the dash as their accessible name, and are selectable so
// the numbers can be copied; setShown keeps name and text together afterwards.
QLabel* valueLabel(const char* name, const QString& description)
{
    auto* label = new QLabel(kNoArea);
    label->setObjectName(QString::fromLatin1(name));
    label->setAccessibleName(kNoArea);
    label->setAccessibleDescription(description);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// A label whose accessible name follows its text, as screen readers read it.
void setShown(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

// Without ItemIsEditable these cells never open an editor, though every edit trigger is on.
QTableWidgetItem* readOnlyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// std::to_chars writes '.' whatever the locale, so each dot is replaced by the window's separator;
// for example, "0.9876" with ',' shows as "0,9876".
QString withSeparator(std::string text, char separator)
{
    for (char& c : text) {
        if (c == '.')
            c = separator;
    }
    return QString::fromStdString(text);
}

// Four decimals, as skotula-measure --fit prints it.
QString rSquaredText(double value, char separator)
{
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 4);
    // to_chars writes no terminating null; written.ptr marks the end of the digits.
    return withSeparator(std::string(buffer.data(), written.ptr), separator);
}

// The dark pixels of one picture at the limit, as "Calculate area" counts
// them, on its own decoded copy; or why it is no picture.
std::variant<std::uint64_t, QString> countDarkPixels(const QString& path, const QString& limitText,
                                                      char separator)
{
    // Decoded as the window decodes, but never shown: no side limit.
    SurfaceSink sink(std::numeric_limits<int>::max(), std::nullopt);
    // Opening and decoding share one failure string: decoding runs only when opening reported
    // none, and the first failure text is returned as the reason.
    decoding::FileSource file;
    std::string failure = file.open(QFile::encodeName(path).toStdString());
    if (failure.empty())
        failure = decoding::decodePicture(file, sink, decoding::kStreamingLimits).failure;
    if (!failure.empty())
        return QString::fromStdString(failure);
    QImage image = sink.takePicture();
    measure::PixelRows rows = pixelRowsOf(image);
    // A default Calibration is passed because only counts.dark is read here; the calibrated areas
    // are not used.
    const measure::MeasurementResult result =
        measure::measureDarkArea(&rows, measure::Calibration{}, limitText.toStdString(), separator);
    return result.counts.dark;
}

} // namespace

// Builds the layout, names each control for tests and screen readers, and wires the signals. The
// closing refit() runs on the empty table, so it shows the request to add pictures and leaves Use
// disabled.
CalibrationFitDialog::CalibrationFitDialog(const platform::Services& services, PictureFolder& folder,
                                           const QString& limitText, QWidget* parent)
    : QDialog(parent), m_services(services), m_folder(folder), m_limitText(limitText)
{
    setObjectName(QStringLiteral("fitdialog"));
    setWindowTitle(QStringLiteral("Fit from references"));

    auto* intro = new QLabel(
        QStringLiteral("Add pictures of references of known area, scanned like your samples, and type each "
                       "one's area in mm2. Dark pixels are counted at the limit color %1: grey pixels count as "
                       "dark when darker than the limit; for coloured ones blue decides first, then green, "
                       "then red, so at limit 100 pure yellow is dark and navy blue light.")
            .arg(calib::printableText(limitText)));
    intro->setObjectName(QStringLiteral("lblfitintro"));
    intro->setAccessibleName(intro->text());
    intro->setWordWrap(true);

    auto* addButton = new QPushButton(QStringLiteral("&Add pictures\u2026"));
    addButton->setObjectName(QStringLiteral("butadd"));
    m_removeButton = new QPushButton(QStringLiteral("&Remove"));
    m_removeButton->setObjectName(QStringLiteral("butremove"));
    // Enabled and disabled by the itemSelectionChanged connection below, as rows are selected.
    m_removeButton->setEnabled(false);
    for (QPushButton* button : {addButton, m_removeButton}) {
        // Accessible names drop the mnemonic's ampersand. With autoDefault off, an Enter typed in
        // an area does not press Add or Remove.
        button->setAccessibleName(button->text().remove(u'&'));
        button->setAutoDefault(false);
    }

    m_table = new ReferenceTable(0, kColumnCount);
    m_table->setObjectName(QStringLiteral("tblrefs"));
    m_table->setAccessibleName(QStringLiteral("References"));
    m_table->setAccessibleDescription(QStringLiteral("Type each reference's known area in mm2 in its row."));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Picture"), QStringLiteral("Dark pixels"),
                                        QStringLiteral("Known area (mm2)"), QStringLiteral("Fitted area (mm2)"),
                                        QStringLiteral("Residual (mm2)")});
    // Only known areas are typed, so only that column gets the committing delegate.
    m_table->setItemDelegateForColumn(kKnownArea, new LiveAreaDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With every trigger on, typing on a cell or making it current opens its editor, as the
    // spreadsheet-like typing needs.
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Tab then leaves the table along the tab order set below, rather than stepping through cells.
    m_table->setTabKeyNavigation(false);
    m_table->horizontalHeader()->setSectionResizeMode(kPicture, QHeaderView::Stretch);
    for (int column = kDarkPixels; column < kColumnCount; ++column)
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setVisible(false);

    m_slopeLabel = valueLabel("lblfitslope", QStringLiteral("Fitted slope, mm2 per pixel"));
    m_interceptLabel = valueLabel("lblfitintercept", QStringLiteral("Fitted intercept, mm2"));
    m_rSquaredLabel = valueLabel("lblfitr2", QStringLiteral("R squared of the fit, 1 for a perfect line"));
    auto* results = new QFormLayout;
    const std::array<std::pair<QString, QLabel*>, 3> rows{{{QStringLiteral("Slope (mm2 per pixel):"), m_slopeLabel},
                                                           {QStringLiteral("Intercept (mm2):"), m_interceptLabel},
                                                           {QStringLiteral("R\u00b2:"), m_rSquaredLabel}}};
    for (const auto& [caption, value] : rows) {
        auto* captionLabel = new QLabel(caption);
        captionLabel->setAccessibleName(caption);
        // The buddy ties each caption to its value label, so assistive tools read them as a pair.
        captionLabel->setBuddy(value);
        results->addRow(captionLabel, value);
    }
    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("lblfitstatus"));
    m_statusLabel->setWordWrap(true);

    auto* buttons = new QDialogButtonBox;
    m_useButton = buttons->addButton(QStringLiteral("&Use"), QDialogButtonBox::AcceptRole);
    m_useButton->setObjectName(QStringLiteral("butuse"));
    m_useButton->setAccessibleName(QStringLiteral("Use"));
    m_useButton->setAccessibleDescription(
        QStringLiteral("Puts the fitted slope and intercept into the calibration parameters"));
    auto* cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("butcancel"));
    cancelButton->setAccessibleName(QStringLiteral("Cancel"));
    // Enter finishes typing an area; it must not accept the dialog too.
    for (QPushButton* button : {m_useButton, cancelButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Enter presses the button that has the focus, as Space does.
    for (QPushButton* button : {addButton, m_removeButton, m_useButton, cancelButton})
        pressOnEnter(button);

    auto* editing = new QHBoxLayout;
    editing->addWidget(addButton);
    editing->addWidget(m_removeButton);
    editing->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(editing);
    layout->addWidget(m_table, 1);
    layout->addLayout(results);
    layout->addWidget(m_statusLabel);
    layout->addWidget(buttons);
    resize(640, 400);

    setTabOrder(addButton, m_removeButton);
    setTabOrder(m_removeButton, m_table);
    setTabOrder(m_table, m_useButton);
    setTabOrder(m_useButton, cancelButton);

    connect(addButton, &QPushButton::clicked, this, &CalibrationFitDialog::addPictures);
    connect(m_removeButton, &QPushButton::clicked, this, &CalibrationFitDialog::removeSelected);
    // m_filling hides the writes that addPictures, showNoFit and refit make to the table, so only
    // a user's change to a known area refits.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!m_filling && item->column() == kKnownArea)
            refit();
    });
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_removeButton->setEnabled(!m_table->selectedItems().isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs on the still empty table: it shows the request to add pictures and disables Use.
    refit();
    addButton->setFocus();
}

// Decodes and counts every chosen file in turn, appending one table row and one Reference per file
// in the same order. An unreadable file still gets a row, with "not a picture" as its count, no
// dark pixels in its Reference and a non-editable "left out" area, so refit skips it.
void CalibrationFitDialog::addPictures()
{
    const QStringList paths = m_services.openDialog.chooseFilesToOpen(
        this, {QStringLiteral("Pictures of references"), pictureFilter(), m_folder.folder()});
    // A cancelled choice changes nothing, not even the remembered folder.
    if (paths.isEmpty())
        return;
    // The folder of the last chosen file is kept for the next choice.
    m_folder.remember(paths.back());

    const char separator = m_services.numbers.decimalSeparator();
    QStringList unread;
    // Raised while rows are built, so setting the new items starts no refit per cell; a single
    // refit follows the loop.
    m_filling = true;
    {
        // Scoped to the counting, so the busy pointer is gone before a message box can appear.
        platform::BusyScope busy(m_services.busyPointer);
        for (const QString& path : paths) {
            const auto counted = countDarkPixels(path, m_limitText, separator);
            Reference reference{path, std::nullopt};
            QString pixelsText;
            if (const auto* dark = std::get_if<std::uint64_t>(&counted)) {
                reference.darkPixels = *dark;
                pixelsText = QString::number(*dark);
            } else {
                pixelsText = QStringLiteral("not a picture");
                // The details list each unread file's printable name with its decoder's failure
                // text, one per line.
                unread << QStringLiteral("%1: %2").arg(calib::printableText(QFileInfo(path).fileName()),
                                                       std::get<QString>(counted));
            }
            // Rows are appended at the end, so the new row's index equals the position its
            // Reference takes in m_references.
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            auto* name = readOnlyItem(QFileInfo(path).fileName());
            name->setToolTip(path);
            m_table->setItem(row, kPicture, name);
            auto* pixels = readOnlyItem(pixelsText);
            pixels->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, kDarkPixels, pixels);
            auto* area = new QTableWidgetItem;
            area->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (!reference.darkPixels) {
                area->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                area->setText(QStringLiteral("left out"));
            }
            m_table->setItem(row, kKnownArea, area);
            for (const int column : {kFittedArea, kResidual}) {
                auto* item = readOnlyItem(kNoArea);
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(row, column, item);
            }
            m_references.push_back(reference);
        }
    }
    m_filling = false;

    if (!unread.isEmpty()) {
        m_services.messages.showMessage(
            this,
            QStringLiteral("%1 of the chosen pictures could not be read. They stay listed but are left out of "
                           "the fit.")
                .arg(unread.size()),
            unread.join(u'\n'));
    }
    refit();
    // Straight to typing the first area still missing.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // Only rows with a count and an empty or whitespace-only area qualify; unread rows are
        // never chosen.
        if (m_references[static_cast<std::size_t>(row)].darkPixels && areaText(row).trimmed().isEmpty()) {
            m_table->setCurrentCell(row, kKnownArea);
            focusCurrentArea();
            // The desktop activates the dialog again only once the file
            // dialog has gone, a moment after this: the area takes the
            // focus then too.
            m_areaWaitsForTyping = !isActiveWindow();
            break;
        }
    }
}

// Setting the current cell opens its editor at once (every edit trigger is
// on); the keys must reach that editor, not the table behind it, or typing
// is lost while the table stays in its editing state.
void CalibrationFitDialog::focusCurrentArea()
{
    m_table->setFocus();
    // When the current cell has no widget, the table itself keeps the focus.
    if (QWidget* editor = m_table->indexWidget(m_table->currentIndex()))
        editor->setFocus();
}

// The base class handles the event first. The first activation after addPictures set
// m_areaWaitsForTyping clears the flag and gives the current area cell the focus again; later
// activations leave the focus alone.
bool CalibrationFitDialog::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate && m_areaWaitsForTyping) {
        m_areaWaitsForTyping = false;
        if (m_table->currentIndex().isValid())
            focusCurrentArea();
    }
    return handled;
}

void CalibrationFitDialog::removeSelected()
{
    QList<int> rows;
    // Whole rows are selected, so each of a row's cells is listed; each row is gathered only once.
    for (const QTableWidgetItem* item : m_table->selectedItems()) {
        if (!rows.contains(item->row()))
            rows << item->row();
    }
    // Removing from the highest row down keeps the lower indices valid. With rows 2 and 5
    // selected, removing row 2 first would turn row 5 into row 4 and remove the wrong one. Each
    // Reference is erased together with its row, so m_references stays aligned with the table.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows) {
        m_table->removeRow(row);
        m_references.erase(m_references.begin() + row);
    }
    refit();
}

// Returns an empty string for a row without an item, which refit treats as an area still to be
// typed.
QString CalibrationFitDialog::areaText(int row) const
{
    const QTableWidgetItem* item = m_table->item(row, kKnownArea);
    return item ? item->text() : QString();
}

// Clears the stored fit, so slopeText() and interceptText() return empty strings. It puts dashes
// in the result labels and in the fitted and residual columns, shows the reason and disables Use.
// m_filling hides the column writes from the itemChanged connection.
void CalibrationFitDialog::showNoFit(const QString& reason)
{
    m_slopeText.clear();
    m_interceptText.clear();
    for (QLabel* label : {m_slopeLabel, m_interceptLabel, m_rSquaredLabel})
        setShown(label, kNoArea);
    setShown(m_statusLabel, reason);
    m_useButton->setEnabled(false);
    m_filling = true;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        m_table->item(row, kFittedArea)->setText(kNoArea);
        m_table->item(row, kResidual)->setText(kNoArea);
    }
    m_filling = false;
}

// Reads the rows in order, skipping unread pictures. The first counted row whose area is blank or
// not a number stops the fit with a message naming its file. The other rows become references for
// measure::fitCalibration, and fittedRows records each one's table row, since index k of the
// references passed in stands for table row fittedRows[k].
void CalibrationFitDialog::refit()
{
    const char separator = m_services.numbers.decimalSeparator();
    // other is whichever of ',' and '.' the locale does not use.
    const char other = separator == ',' ? '.' : ',';
    std::vector<measure::CalibrationReference> references;
    std::vector<int> fittedRows;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const Reference& reference = m_references[static_cast<std::size_t>(row)];
        if (!reference.darkPixels)
            continue;
        const QString name = calib::printableText(QFileInfo(reference.path).fileName());
        const std::string typed = areaText(row).toStdString();
        // Whitespace only counts as not typed yet; the request names the first such file.
        if (areaText(row).trimmed().isEmpty())
            return showNoFit(QStringLiteral("Type the known area of %1.").arg(name));
        // Read with the locale's separator first and then with the other one, so an area written
        // with either separator gets a reading.
        std::optional<double> area = measure::readKnownArea(typed, separator);
        if (!area)
            area = measure::readKnownArea(typed, other);
        if (!area) {
            return showNoFit(QStringLiteral("The known area of %1, \"%2\", is not a number.")
                                 .arg(name, calib::printableText(areaText(row))));
        }
        references.push_back({*reference.darkPixels, *area});
        fittedRows.push_back(row);
    }
    // Reached when no row has a dark pixel count: no pictures yet, or every one unreadable.
    if (references.empty())
        return showNoFit(QStringLiteral("Add pictures of references of known area."));

    const auto outcome = measure::fitCalibration(references, separator);
    if (const auto* refusal = std::get_if<measure::FitRefusal>(&outcome)) {
        QString reason = QString::fromStdString(refusal->reason);
        // The core numbers the references it was given; the user knows them
        // by their files.
        if (refusal->cause == measure::FitRefusalCause::NoDarkPixels
            || refusal->cause == measure::FitRefusalCause::AreaNotPositive) {
            // refusal->reference counts only the references passed in, and fittedRows maps it back
            // to the table row; for example, with row 0 unread, reference 0 is row 1.
            const QString name = calib::printableText(
                QFileInfo(m_references[static_cast<std::size_t>(fittedRows[refusal->reference])].path).fileName());
            reason = refusal->cause == measure::FitRefusalCause::NoDarkPixels
                         ? QStringLiteral("%1 has no dark pixels at the limit color %2.")
                               .arg(name, calib::printableText(m_limitText))
                         : QStringLiteral("The known area of %1 is not a positive number.").arg(name);
        }
        return showNoFit(reason);
    }

    const auto& fit = std::get<measure::CalibrationFit>(outcome);
    m_slopeText = QString::fromStdString(fit.slopeText);
    m_interceptText = QString::fromStdString(fit.interceptText);
    setShown(m_slopeLabel, m_slopeText);
    setShown(m_interceptLabel, m_interceptText);
    // A line passes through any two points, so below three references R2
    // is 1 whatever was typed and says nothing of the fit.
    if (references.size() < 3)
        setShown(m_rSquaredLabel, kNoFigure + QStringLiteral(" (tells something from three references on)"));
    else if (fit.rSquared)
        setShown(m_rSquaredLabel, rSquaredText(*fit.rSquared, separator));
    else
        setShown(m_rSquaredLabel, kNoFigure + QStringLiteral(" (not defined: all known areas are equal)"));
    setShown(m_statusLabel, references.size() == 1
                                ? QStringLiteral("One reference: the line runs through zero.")
                                : QStringLiteral("Fitted to %1 references.").arg(references.size()));
    m_useButton->setEnabled(true);

    // Every row is reset to dashes first, so rows left out of this fit show a dash rather than an
    // earlier fit's numbers.
    m_filling = true;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        m_table->item(row, kFittedArea)->setText(kNoArea);
        m_table->item(row, kResidual)->setText(kNoArea);
    }
    // Results are paired with rows by position: fit.references[k] is written to table row
    // fittedRows[k].
    for (std::size_t k = 0; k < fittedRows.size(); ++k) {
        const measure::FittedReference& fitted = fit.references[k];
        m_table->item(fittedRows[k], kFittedArea)->setText(QString::fromStdString(fitted.fittedAreaText));
        m_table->item(fittedRows[k], kResidual)
            ->setText(QString::fromStdString(measure::formatArea({fitted.residual, false}, separator)));
    }
    m_filling = false;
}

// Deletes the dialog once it closes; the copy into slope and intercept runs only when the dialog
// is accepted. open() shows the dialog window-modal and returns at once, so the returned dialog is
// still showing.
CalibrationFitDialog* openCalibrationFit(QWidget* window, const platform::Services& services,
                                         PictureFolder& folder, QLineEdit* limit, QLineEdit* slope,
                                         QLineEdit* intercept)
{
    auto* dialog = new CalibrationFitDialog(services, folder, limit->text(), window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, window, [dialog, slope, intercept] {
        slope->setText(dialog->slopeText());
        intercept->setText(dialog->interceptText());
    });
    dialog->open();
    return dialog;
}

} // namespace main_window
