/*
 * The Classes dialog. A list, form and buttons on the left edit a ClassSamples, and a SampleView
 * on the right paints samples onto a copy of the picture no longer than kMostShown on its longest
 * side. Every change ends in refresh(), which rebuilds the list, enables the buttons, remakes the
 * model to report readiness, and redraws either the classified preview or the painted strokes. The
 * result line returns to "Not measured yet." whenever classes, kinds or samples change. measure()
 * counts the full-size picture, not the shown one.
 */
#include "classes_dialog.h"

#include "sample_view.h"

#include "measure/object_csv.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace classes_window {

namespace {

// In the order of the kind box.
constexpr measure::ClassKind kKinds[] = {measure::ClassKind::Symptom, measure::ClassKind::Leaf,
                                         measure::ClassKind::Background};

int kindIndex(measure::ClassKind kind) { return int(std::find(std::begin(kKinds), std::end(kKinds), kind) - kKinds); }

// The kind's name as measure spells it, used in the kind box and the list.
QString kindWords(measure::ClassKind kind) { return QString::fromUtf8(measure::kindName(kind).data()); }

const QString kNotMeasured = QStringLiteral("Not measured yet.");

// A model file is small: a larger file is no model.
constexpr qint64 kMostModelBytes = qint64(64) << 20;

QImage shownPicture(const QImage& full)
{
    // Only the longest side is compared, and the scaled size keeps the aspect ratio, so both sides
    // end at or below kMostShown.
    const int longest = std::max(full.width(), full.height());
    if (longest <= ClassesDialog::kMostShown)
        return full;
    // Nearest pixels only: every shown pixel is one of the picture's.
    return full.scaled(full.size().scaled(ClassesDialog::kMostShown, ClassesDialog::kMostShown, Qt::KeepAspectRatio),
                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QPushButton* button(const char* name, const QString& text, const QString& description)
{
    // Made without a parent; the layout it is added to takes it into the dialog.
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleDescription(description);
    return b;
}

} // namespace

ClassesDialog::ClassesDialog(const QImage& picture, QWidget* parent)
    : QDialog(parent), m_full(picture.convertToFormat(QImage::Format_ARGB32)), m_samples(shownPicture(m_full))
{
    setObjectName(QStringLiteral("classesDialog"));
    setWindowTitle(QStringLiteral("Classes"));
    setAccessibleDescription(QStringLiteral("Colour classes taught by painting samples on the picture"));

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("lstClasses"));
    m_list->setAccessibleName(QStringLiteral("Classes"));
    m_list->setAccessibleDescription(QStringLiteral("2 to 6 classes; samples are painted with the one chosen"));
    auto* listLabel = new QLabel(QStringLiteral("&Classes:"));
    listLabel->setBuddy(m_list);

    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("txtClassName"));
    m_name->setAccessibleDescription(QStringLiteral("1 to 32 letters, digits, _ or -"));
    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("cboClassKind"));
    for (const measure::ClassKind kind : kKinds)
        m_kind->addItem(kindWords(kind));
    m_kind->setAccessibleDescription(QStringLiteral("symptom: a lesion pixel; leaf: healthy tissue; background: "
                                                    "neither leaf nor lesion"));
    m_brush = new QSpinBox;
    m_brush->setObjectName(QStringLiteral("spnBrush"));
    // The brush is a square 2 × radius + 1 pixels wide, so 5 pixels at the default radius of 2.
    m_brush->setRange(0, 20);
    m_brush->setValue(2);
    m_brush->setSuffix(QStringLiteral(" px"));
    m_brush->setAccessibleDescription(QStringLiteral("pixels painted each side of the point: 0 paints one pixel"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Name:"), m_name);
    form->addRow(QStringLiteral("&Kind:"), m_kind);
    form->addRow(QStringLiteral("&Brush:"), m_brush);

    m_add = button("btnAddClass", QStringLiteral("&Add"), QStringLiteral("Add a class of the name and kind above"));
    m_rename = button("btnRenameClass", QStringLiteral("&Rename"), QStringLiteral("Give the chosen class the name above"));
    m_remove = button("btnRemoveClass", QStringLiteral("Re&move"), QStringLiteral("Remove the chosen class and its samples"));
    m_colour = button("btnClassColour", QStringLiteral("C&olour\u2026"),
                      QStringLiteral("The colour the chosen class is shown and marked in"));
    auto* classButtons = new QHBoxLayout;
    for (QPushButton* b : {m_add, m_rename, m_remove, m_colour})
        classButtons->addWidget(b);

    m_preview = new QCheckBox(QStringLiteral("Show the classified &preview"));
    m_preview->setObjectName(QStringLiteral("chkPreview"));
    m_preview->setChecked(true);
    m_preview->setAccessibleDescription(QStringLiteral("Each pixel in its class's colour, made again after every change"));
    m_undo = button("btnUndoSample", QStringLiteral("&Undo"), QStringLiteral("Take back the last stroke (Ctrl+Z)"));
    auto* open = button("btnOpenClasses", QStringLiteral("O&pen\u2026"), QStringLiteral("Read a model file"));
    auto* save = button("btnSaveClasses", QStringLiteral("&Save\u2026"),
                        QStringLiteral("Write the model file skotula-measure --classes reads"));
    m_measure = button("btnMeasureClasses", QStringLiteral("M&easure"),
                       QStringLiteral("Count the whole picture's pixels of each class and its severity"));
    auto* fileButtons = new QHBoxLayout;
    for (QPushButton* b : {m_undo, open, save, m_measure})
        fileButtons->addWidget(b);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("lblClassStatus"));
    m_status->setWordWrap(true);
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("lblClassResult"));
    m_result->setWordWrap(true);
    m_result->setText(kNotMeasured);
    // The result can be selected, so its counts can be copied.
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* side = new QVBoxLayout;
    side->addWidget(listLabel);
    side->addWidget(m_list, 1);
    side->addLayout(form);
    side->addLayout(classButtons);
    side->addWidget(m_preview);
    side->addLayout(fileButtons);
    side->addWidget(m_status);
    side->addWidget(m_result);

    m_view = new SampleView;
    // The first callback paints each point of a drag at the brush radius and refreshes with that
    // class kept chosen. The second closes the stroke when painting ends, so one drag is one undo
    // step.
    m_view->setPainter(
        [this](QPoint pixel) {
            const int k = current();
            // With no class chosen nothing is painted, and the status line says why.
            if (k < 0) {
                say(QStringLiteral("Add a class and choose it before painting samples."));
                return;
            }
            m_samples.paint(k, pixel.x(), pixel.y(), m_brush->value());
            refresh(k);
        },
        [this] { m_samples.endStroke(); });
    auto* viewLabel = new QLabel(QStringLiteral("Pic&ture (drag, or arrow keys and Space, to paint samples):"));
    viewLabel->setBuddy(m_view);
    auto* right = new QVBoxLayout;
    right->addWidget(viewLabel);
    right->addWidget(m_view, 1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(side, 0);
    columns->addLayout(right, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnCloseClasses"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);

    // Buttons act on a press only: Enter in the name box adds the class.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // Enter in the name box and the Add button both go to addClass.
    connect(m_name, &QLineEdit::returnPressed, this, &ClassesDialog::addClass);
    connect(m_add, &QPushButton::clicked, this, &ClassesDialog::addClass);
    connect(m_rename, &QPushButton::clicked, this, &ClassesDialog::renameClass);
    connect(m_remove, &QPushButton::clicked, this, &ClassesDialog::removeClass);
    connect(m_colour, &QPushButton::clicked, this, &ClassesDialog::chooseColour);
    // activated fires only on a user choice. Setting the box from the list's selection below
    // therefore does not change a class's kind.
    connect(m_kind, &QComboBox::activated, this, &ClassesDialog::kindChosen);
    connect(m_undo, &QPushButton::clicked, this, &ClassesDialog::undo);
    connect(open, &QPushButton::clicked, this, &ClassesDialog::open);
    connect(save, &QPushButton::clicked, this, &ClassesDialog::save);
    connect(m_measure, &QPushButton::clicked, this, &ClassesDialog::measure);
    // Toggling the preview only redraws; the chosen row is kept.
    connect(m_preview, &QCheckBox::toggled, this, [this] { refresh(current()); });
    // Choosing a row copies that class into the name and kind boxes, ready for Rename or a kind
    // change.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= int(m_samples.classes().size()))
            return;
        const ClassSamples::TaughtClass& c = m_samples.classes()[std::size_t(row)];
        m_name->setText(c.name);
        m_kind->setCurrentIndex(kindIndex(c.kind));
    });

    // save(), open() and chooseColour() reach the file and colour choosers only through these
    // members; here they open the standard Qt dialogs.
    m_chooseFile = [this](bool toSave) {
        const QString filter = QStringLiteral("Model files (*.classes);;All files (*)");
        return toSave ? QFileDialog::getSaveFileName(this, QStringLiteral("Save the classes"), QString(), filter)
                      : QFileDialog::getOpenFileName(this, QStringLiteral("Open classes"), QString(), filter);
    };
    m_chooseColour = [this](const QColor& initial) {
        return QColorDialog::getColor(initial, this, QStringLiteral("Colour of the class"));
    };
    // The first refresh shows the picture and a "Not ready" status before any class exists.
    refresh();
    m_name->setFocus();
}

int ClassesDialog::current() const
{
    const int row = m_list->currentRow();
    // Returns -1 when no row is current or the row has no class behind it.
    return row >= 0 && row < int(m_samples.classes().size()) ? row : -1;
}

void ClassesDialog::say(const QString& words) { m_status->setText(words); }

void ClassesDialog::refresh(int select)
{
    const std::vector<ClassSamples::TaughtClass>& classes = m_samples.classes();
    {
        // currentRowChanged is blocked while the list is cleared and refilled, so the rebuild does
        // not overwrite the name and kind boxes.
        const QSignalBlocker quiet(m_list);
        m_list->clear();
        for (int k = 0; k < int(classes.size()); ++k) {
            const ClassSamples::TaughtClass& c = classes[std::size_t(k)];
            QPixmap swatch(14, 14);
            swatch.fill(c.colour);
            auto* item = new QListWidgetItem(QIcon(swatch), QStringLiteral("%1: %2, %3 samples")
                                                                 .arg(c.name, kindWords(c.kind))
                                                                 .arg(m_samples.samplesOf(k)));
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("shown in %1").arg(c.colour.name()));
            m_list->addItem(item);
        }
        // An out-of-range select, such as -1 after the last class is removed, leaves no row
        // chosen.
        if (select >= 0 && select < int(classes.size()))
            m_list->setCurrentRow(select);
    }
    const bool chosen = current() >= 0;
    m_rename->setEnabled(chosen);
    m_remove->setEnabled(chosen);
    m_colour->setEnabled(chosen);
    // Add is disabled once kMostClasses classes exist.
    m_add->setEnabled(classes.size() < std::size_t(measure::kMostClasses));
    m_undo->setEnabled(!m_samples.strokes().empty());

    // The model is remade on every refresh. Its refusal reason becomes the status line, and
    // Measure is enabled only when a model results.
    auto made = m_samples.model();
    const measure::ClassModel* model = std::get_if<measure::ClassModel>(&made);
    m_measure->setEnabled(model != nullptr);
    if (model)
        say(QStringLiteral("Ready: %1 classes make a model.").arg(model->classes.size()));
    else
        say(QStringLiteral("Not ready: %1.").arg(std::get<QString>(made)));

    QImage shown;
    if (model && m_preview->isChecked()) {
        shown = classifiedPicture(*model, m_samples.picture());
    } else {
        // The samples painted on the picture in their classes' colours.
        shown = m_samples.picture().copy();
        const int width = shown.width();
        for (const ClassSamples::Stroke& stroke : m_samples.strokes()) {
            // Strokes are drawn in order, so where strokes of different classes share a pixel, the
            // later stroke's colour shows.
            const QRgb colour = classes[std::size_t(stroke.classIndex)].colour.rgb();
            for (const std::uint32_t index : stroke.pixels)
                shown.setPixel(int(index % std::uint32_t(width)), int(index / std::uint32_t(width)), colour);
        }
    }
    m_view->setShown(shown);
}

void ClassesDialog::addClass()
{
    // max(0, ...) maps a box with no current item (-1) to the first kind.
    const measure::ClassKind kind = kKinds[std::max(0, m_kind->currentIndex())];
    // The name is trimmed before it is checked, so surrounding spaces never reach the class name.
    if (QString refused = m_samples.add(m_name->text().trimmed(), kind); !refused.isEmpty()) {
        say(refused);
        return;
    }
    m_result->setText(kNotMeasured);
    // The new class is the last one, so it becomes the chosen row and the one painted next.
    refresh(int(m_samples.classes().size()) - 1);
}

void ClassesDialog::renameClass()
{
    // A refusal returns before refresh(), whose status line would otherwise replace the reason.
    if (QString refused = m_samples.rename(current(), m_name->text().trimmed()); !refused.isEmpty()) {
        say(refused);
        return;
    }
    refresh(current());
}

void ClassesDialog::removeClass()
{
    const int k = current();
    if (k < 0)
        return;
    m_samples.remove(k);
    m_result->setText(kNotMeasured);
    // Chooses the class that took the removed one's row, or the new last one; -1 when no class
    // remains.
    refresh(std::min(k, int(m_samples.classes().size()) - 1));
}

void ClassesDialog::kindChosen()
{
    const int k = current();
    if (k < 0)
        return;
    // The result is cleared because measure() sums classes by kind, so the severity depends on
    // each class's kind.
    m_samples.setKind(k, kKinds[std::max(0, m_kind->currentIndex())]);
    m_result->setText(kNotMeasured);
    refresh(k);
}

void ClassesDialog::chooseColour()
{
    const int k = current();
    if (k < 0)
        return;
    const QColor chosen = m_chooseColour(m_samples.classes()[std::size_t(k)].colour);
    // QColorDialog returns an invalid colour when cancelled, and then nothing changes.
    if (!chosen.isValid())
        return;
    m_samples.setColour(k, chosen);
    refresh(k);
}

void ClassesDialog::keyPressEvent(QKeyEvent* event)
{
    // The platform's Undo key is taken here before QDialog handles the key.
    if (event->matches(QKeySequence::Undo)) {
        undo();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ClassesDialog::undo()
{
    // The result is cleared only when a stroke was actually taken back.
    if (m_samples.undo())
        m_result->setText(kNotMeasured);
    refresh(current());
}

void ClassesDialog::save()
{
    // The model is built before a file is asked for, so an unready model never opens the save
    // dialog.
    auto made = m_samples.model();
    if (const QString* reason = std::get_if<QString>(&made)) {
        say(QStringLiteral("Nothing saved: %1.").arg(*reason));
        return;
    }
    const QString path = m_chooseFile(true);
    if (path.isEmpty())
        return;
    const std::string text = measure::classModelText(std::get<measure::ClassModel>(made));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any existing file whole.
    QSaveFile file(path);
    // A short write counts as a failure as well.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit()) {
        say(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        return;
    }
    say(QStringLiteral("Saved as %1.").arg(QFileInfo(path).fileName()));
}

void ClassesDialog::open()
{
    const QString path = m_chooseFile(false);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("Cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        return;
    }
    // The size is checked before readAll, so a file over the limit is never read into memory.
    if (file.size() > kMostModelBytes) {
        say(QStringLiteral("%1 is no model file: it is too large.").arg(QFileInfo(path).fileName()));
        return;
    }
    const QByteArray bytes = file.readAll();
    // A file that is no model changes nothing.
    ClassSamples opened(m_samples.picture());
    if (QString refused = opened.open(bytes.toStdString()); !refused.isEmpty()) {
        say(QStringLiteral("%1 is no model file: %2.").arg(QFileInfo(path).fileName(), refused));
        return;
    }
    // Replaced only after the text has read as a model; the opened classes come with no strokes.
    m_samples = std::move(opened);
    m_result->setText(kNotMeasured);
    // Row 0 becomes the chosen class after opening.
    refresh(0);
    // refresh() has already written the readiness status; it is kept after the opened file's name.
    say(QStringLiteral("Opened %1. %2").arg(QFileInfo(path).fileName(), m_status->text()));
}

void ClassesDialog::measure()
{
    auto made = m_samples.model();
    const measure::ClassModel* model = std::get_if<measure::ClassModel>(&made);
    if (!model)
        return;
    // Counted on m_full, so the result does not depend on how the picture was scaled for display.
    const std::vector<std::uint64_t> counts = classCounts(*model, m_full);
    QStringList parts;
    std::uint64_t leaf = 0, lesion = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        parts << QStringLiteral("%1 %2 px").arg(QString::fromStdString(model->classes[k].name)).arg(counts[k]);
        // Leaf pixels are all non-background classes, symptoms included. For example, 50 symptom
        // and 950 leaf pixels give lesion 50 and leaf 1000, which is 5 %.
        if (model->classes[k].kind != measure::ClassKind::Background)
            leaf += counts[k];
        if (model->classes[k].kind == measure::ClassKind::Symptom)
            lesion += counts[k];
    }
    m_result->setText(QStringLiteral("%1; severity %2 % (symptom pixels / leaf pixels, the whole picture, no floor)")
                          .arg(parts.join(QStringLiteral(", ")),
                               QString::fromStdString(measure::percentText(lesion, leaf, 2))));
}

QDialog* openClassesDialog(const QImage& picture, QWidget* window)
{
    auto* dialog = new ClassesDialog(picture, window);
    // Shown without blocking; the dialog deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace classes_window
