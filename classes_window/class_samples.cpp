/*
 * Holds the classes taught in the Classes dialog and their painted sample pixels, and turns them
 * into a colour-class model. Strokes refer to classes by index into m_classes and to pixels by y *
 * width + x in the ARGB32 picture. For that reason remove() renumbers strokes, and paint() stores
 * each pixel at most once per class. m_open lets consecutive paint() calls for one class grow a
 * single stroke until endStroke(), undo(), remove() or open() closes it. model() feeds each class,
 * its opened counts and its strokes' pixel colours to measure::ClassTrainer, then copies the
 * taught colours into the result.
 */
#include "class_samples.h"

#include <algorithm>
#include <unordered_set>

namespace classes_window {

ClassSamples::ClassSamples(QImage picture) : m_picture(std::move(picture))
{
    // Converted once here, so paint() and model() can read each pixel as one 32-bit word.
    if (!m_picture.isNull())
        m_picture = m_picture.convertToFormat(QImage::Format_ARGB32);
}

QColor ClassSamples::defaultColour(measure::ClassKind kind, int among)
{
    // Yellow and red-browns for symptoms, greens for leaf, blues for background.
    static const QColor symptoms[] = {QColor(255, 220, 0), QColor(200, 60, 20), QColor(255, 130, 0)};
    static const QColor leaves[] = {QColor(0, 160, 0), QColor(100, 220, 100), QColor(0, 90, 40)};
    static const QColor backgrounds[] = {QColor(40, 90, 255), QColor(150, 150, 150), QColor(120, 0, 160)};
    // The palette repeats every three classes of a kind: a fourth leaf class gets the first leaf
    // green again.
    const int k = among % 3;
    switch (kind) {
    case measure::ClassKind::Symptom: return symptoms[k];
    case measure::ClassKind::Leaf: return leaves[k];
    // Background, and any kind not listed, falls through to the background palette below.
    case measure::ClassKind::Background: break;
    }
    return backgrounds[k];
}

QString ClassSamples::add(const QString& name, measure::ClassKind kind)
{
    // The class limit is checked before the name, so a full list reports fullness even for a bad
    // name.
    if (m_classes.size() >= std::size_t(measure::kMostClasses))
        return QStringLiteral("A model holds at most %1 classes.").arg(measure::kMostClasses);
    if (!measure::isClassName(name.toStdString()))
        return QStringLiteral("A class name is 1 to 32 letters, digits, '_' or '-', not '%1'.").arg(name);
    for (const TaughtClass& c : m_classes) {
        if (c.name == name)
            return QStringLiteral("There is a class '%1' already.").arg(name);
    }
    // Counts the existing classes of the same kind to pick the next colour. For example, with two
    // leaf classes present the third gets leaves[2].
    const auto among = int(std::count_if(m_classes.begin(), m_classes.end(),
                                         [kind](const TaughtClass& c) { return c.kind == kind; }));
    // A class added here has no opened counts.
    m_classes.push_back({name, kind, defaultColour(kind, among), std::nullopt});
    return {};
}

QString ClassSamples::rename(int index, const QString& name)
{
    if (index < 0 || index >= int(m_classes.size()))
        return QStringLiteral("Choose a class to rename.");
    if (!measure::isClassName(name.toStdString()))
        return QStringLiteral("A class name is 1 to 32 letters, digits, '_' or '-', not '%1'.").arg(name);
    // The class's own entry is skipped, so renaming a class to its current name succeeds.
    for (int k = 0; k < int(m_classes.size()); ++k) {
        if (k != index && m_classes[std::size_t(k)].name == name)
            return QStringLiteral("There is a class '%1' already.").arg(name);
    }
    m_classes[std::size_t(index)].name = name;
    return {};
}

void ClassSamples::remove(int index)
{
    if (index < 0 || index >= int(m_classes.size()))
        return;
    m_classes.erase(m_classes.begin() + index);
    // Strokes of the removed class are dropped, and strokes of later classes move down one index
    // so they still name the same class. For example, after removing class 1, a stroke of class 2
    // becomes class 1.
    std::vector<Stroke> kept;
    for (Stroke& stroke : m_strokes) {
        if (stroke.classIndex == index)
            continue;
        if (stroke.classIndex > index)
            --stroke.classIndex;
        kept.push_back(std::move(stroke));
    }
    m_strokes = std::move(kept);
    // The last stroke may have been dropped or renumbered, so the next paint starts a new stroke.
    m_open = false;
}

void ClassSamples::setKind(int index, measure::ClassKind kind)
{
    if (index >= 0 && index < int(m_classes.size()))
        m_classes[std::size_t(index)].kind = kind;
}

void ClassSamples::setColour(int index, const QColor& colour)
{
    if (index >= 0 && index < int(m_classes.size()) && colour.isValid())
        m_classes[std::size_t(index)].colour = colour;
}

void ClassSamples::paint(int classIndex, int x, int y, int radius)
{
    if (classIndex < 0 || classIndex >= int(m_classes.size()) || m_picture.isNull())
        return;
    // A pixel is a sample of a class once: painting over a sample again adds nothing.
    std::unordered_set<std::uint32_t> known;
    // Gathered from every stroke of this class, not only the open one, so a pixel painted in an
    // earlier drag is not added again.
    for (const Stroke& stroke : m_strokes) {
        if (stroke.classIndex == classIndex)
            known.insert(stroke.pixels.begin(), stroke.pixels.end());
    }
    std::vector<std::uint32_t> added;
    const int width = m_picture.width();
    // The square is clipped to the picture. Radius 2 at (0, 0) takes only the 3 x 3 pixels from
    // (0, 0) to (2, 2).
    for (int py = std::max(0, y - radius); py <= std::min(m_picture.height() - 1, y + radius); ++py) {
        for (int px = std::max(0, x - radius); px <= std::min(width - 1, x + radius); ++px) {
            const auto index = std::uint32_t(py) * std::uint32_t(width) + std::uint32_t(px);
            if (known.insert(index).second)
                added.push_back(index);
        }
    }
    // With no new pixel, no empty stroke is pushed and m_open is left as it was.
    if (added.empty())
        return;
    // Only an open stroke of the same class grows. Painting with another class starts a new
    // stroke, so one undo never takes back pixels of two classes.
    if (m_open && !m_strokes.empty() && m_strokes.back().classIndex == classIndex) {
        m_strokes.back().pixels.insert(m_strokes.back().pixels.end(), added.begin(), added.end());
        return;
    }
    m_strokes.push_back({classIndex, std::move(added)});
    m_open = true;
}

bool ClassSamples::undo()
{
    // Closed even when nothing is left to undo, so the next paint starts a fresh stroke.
    m_open = false;
    if (m_strokes.empty())
        return false;
    m_strokes.pop_back();
    return true;
}

std::uint64_t ClassSamples::samplesOf(int index) const
{
    if (index < 0 || index >= int(m_classes.size()))
        return 0;
    // An opened model's sample count plus every stroke pixel of the class.
    std::uint64_t samples = m_classes[std::size_t(index)].opened ? m_classes[std::size_t(index)].opened->samples : 0;
    for (const Stroke& stroke : m_strokes) {
        if (stroke.classIndex == index)
            samples += stroke.pixels.size();
    }
    return samples;
}

std::variant<measure::ClassModel, QString> ClassSamples::model() const
{
    measure::ClassTrainer trainer;
    for (const TaughtClass& c : m_classes) {
        // The first class the trainer refuses ends model() with the trainer's reason as the
        // result.
        if (std::string refused = trainer.addClass(c.kind, c.name.toStdString()); !refused.empty())
            return QString::fromStdString(refused);
        if (c.opened)
            trainer.addCounts(c.name.toStdString(), *c.opened);
    }
    const int width = m_picture.width();
    std::vector<std::uint32_t> colours;
    for (const Stroke& stroke : m_strokes) {
        colours.clear();
        for (const std::uint32_t index : stroke.pixels) {
            // Unpacks the stroke index back into row and column.
            const std::uint32_t y = index / std::uint32_t(width), x = index % std::uint32_t(width);
            colours.push_back(reinterpret_cast<const std::uint32_t*>(m_picture.constScanLine(int(y)))[x]);
        }
        trainer.addPixels(m_classes[std::size_t(stroke.classIndex)].name.toStdString(), colours.data(),
                          colours.size());
    }
    auto made = trainer.finish();
    if (auto* reason = std::get_if<std::string>(&made))
        return QString::fromStdString(*reason);
    // The trainer is given only kind and name, so colours are copied onto the finished model by
    // matching class names.
    measure::ClassModel model = std::get<measure::ClassModel>(std::move(made));
    for (measure::ColourClass& c : model.classes) {
        for (const TaughtClass& taught : m_classes) {
            if (taught.name.toStdString() == c.name)
                c.colour = {taught.colour.red(), taught.colour.green(), taught.colour.blue()};
        }
    }
    return model;
}

QString ClassSamples::open(const std::string& text)
{
    auto read = measure::readClassModel(text);
    if (auto* reason = std::get_if<std::string>(&read))
        return QString::fromStdString(*reason);
    const measure::ClassModel& model = std::get<measure::ReadModel>(read).model;
    // Cleared only after the text has read as a model, so a refused text leaves the classes and
    // strokes untouched.
    m_classes.clear();
    m_strokes.clear();
    m_open = false;
    // Each class keeps its ColourClass in opened, so samplesOf() and model() carry the opened
    // counts forward.
    for (const measure::ColourClass& c : model.classes)
        m_classes.push_back({QString::fromStdString(c.name), c.kind, QColor(c.colour[0], c.colour[1], c.colour[2]), c});
    return {};
}

namespace {

std::vector<std::uint8_t> paddedTable(const measure::ClassModel& model)
{
    std::vector<std::uint8_t> cells = measure::classCellTable(model);
    // Extended with zero cells to kClassCells + kClassTablePadding entries; both functions below
    // use this padded table.
    cells.resize(std::size_t(measure::kClassCells + measure::kClassTablePadding), 0);
    return cells;
}

} // namespace

std::vector<std::uint64_t> classCounts(const measure::ClassModel& model, const QImage& picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const std::vector<std::uint8_t> cells = paddedTable(model);
    std::vector<std::uint64_t> counts(model.classes.size(), 0);
    // One row buffer is reused for every line. writeClassNumbers adds into counts across all rows,
    // so counts holds totals for the whole picture.
    std::vector<std::uint32_t> row(std::size_t(argb.width()));
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
        std::copy(line, line + argb.width(), row.begin());
        measure::writeClassNumbers(cells.data(), row.data(), argb.width(), counts.data(), int(counts.size()));
    }
    return counts;
}

QImage classifiedPicture(const measure::ClassModel& model, const QImage& picture)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const std::vector<std::uint8_t> cells = paddedTable(model);
    std::vector<std::uint32_t> colours;
    for (const measure::ColourClass& c : model.classes)
        colours.push_back(0xFF000000u | std::uint32_t(c.colour[0]) << 16 | std::uint32_t(c.colour[1]) << 8
                          | std::uint32_t(c.colour[2]));
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = colours[cells[std::size_t(measure::classCellOf(line[x]))]];
    }
    return out;
}

} // namespace classes_window
