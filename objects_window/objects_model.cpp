/*
 * Serves the found objects to Qt views as a table, making each cell's text only when a view asks
 * for it. setObjects takes the shared objects, the kept indexes into them, the area scale, the
 * numbering and the decimal sign. applySort then builds two inverse permutations: m_order maps a
 * view row to a kept position, and m_rowOf maps a kept position back to its row. sort rebuilds
 * these and moves the persistent indexes, so the selection stays on its object. The columns are
 * the base set, then the lesion columns when the objects carry lesions, then a Parent column when
 * they were split.
 */
#include "objects_model.h"

#include "objects_csv.h"

#include "measure/object_csv.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace objects_window {

namespace {

// Indexed by Column value, so the order of these headings must match the Column enum.
const char* const kHeaders[] = {"Object",       "Pixels",       "Area mm2",    "Area with holes mm2",
                                "Left",         "Top",          "Width",       "Height",
                                "Touches edge", "Perimeter px", "Perimeter mm", "Circularity",
                                "Holes",        "Hull area px", "Solidity",    "Feret px",
                                "Mean red",     "Mean green",   "Mean blue"};
// Tooltip and accessible texts, one for each heading and in the same order.
const char* const kHeaderDescriptions[] = {
    "Object number, counting in reading order from the top left",
    "Dark pixels of the object",
    "Area of the object's own pixels, slope times pixels, in mm2",
    "Area with its holes filled, slope times pixels and hole pixels, in mm2",
    "Left edge of the bounding box, in pixels from the picture's left",
    "Top edge of the bounding box, in pixels from the picture's top",
    "Width of the bounding box in pixels",
    "Height of the bounding box in pixels",
    "Whether the object reaches the picture's edge, so part of it may be cut off",
    "Crofton perimeter in pixels with four directions, holes' borders included",
    "Perimeter in pixels times the square root of the slope, in mm, square pixels assumed",
    "4 pi times pixels over the perimeter squared: 1 for a large disc, not capped at 1",
    "Number of enclosed light regions",
    "Area of the convex hull of the object's pixel squares, in pixels",
    "Pixels over the hull's area",
    "Largest distance between two corners of the object's pixels, in pixels",
    "Mean red sample of the object's pixels as loaded, 0 to 255",
    "Mean green sample of the object's pixels as loaded, 0 to 255",
    "Mean blue sample of the object's pixels as loaded, 0 to 255",
};

// Indexed by section minus ColumnCount; for example, section 21 reads entry 2, "Severity %".
const char* const kLesionHeaders[] = {"Lesion pixels", "Lesion area mm2", "Severity %", "Lesions"};
const char* const kLesionHeaderDescriptions[] = {
    "Pixels of the object that the lesion rule finds below its limit",
    "Area of the object's lesion pixels, slope times pixels, in mm2",
    "Lesion pixels divided by the object's pixels, a fraction from 0 to 1",
    "Number of lesions in the object: connected regions of its lesion pixels",
};

// The value a column sorts by; ties keep the reading order.
double sortKey(const FoundObject& object, int column, std::size_t keptPosition, const AreaScale& scale)
{
    // Under a perspective correction the areas follow each object's own
    // scale, not its pixels.
    if (scale.map) {
        // Only these four columns depend on each object's own scale; every other column falls
        // through to the plain switch below.
        switch (column) {
        case ObjectsModel::Area: return scale.area(object, object.pixels).value;
        case ObjectsModel::AreaWithHoles: return scale.area(object, object.pixels + object.holePixels).value;
        case ObjectsModel::PerimeterMm: return measure::perimeterPx(object.shape) * scale.lengthPerPixel(object);
        case ObjectsModel::LesionArea: return scale.area(object, object.lesionPixels).value;
        default: break;
        }
    }
    switch (column) {
    case ObjectsModel::Pixels:
    // With no map, the area columns sort by pixel counts rather than by a computed area.
    case ObjectsModel::Area: return double(object.pixels);
    case ObjectsModel::AreaWithHoles: return double(object.pixels + object.holePixels);
    case ObjectsModel::Left: return object.left;
    case ObjectsModel::Top: return object.top;
    case ObjectsModel::Width: return object.width;
    case ObjectsModel::Height: return object.height;
    // Sorts as 0 and 1, so in ascending order the objects that do not touch the edge come first.
    case ObjectsModel::TouchesEdge: return object.touchesEdge ? 1 : 0;
    case ObjectsModel::Perimeter:
    case ObjectsModel::PerimeterMm: return measure::perimeterPx(object.shape);
    case ObjectsModel::Circularity: return measure::circularity(object.shape, object.pixels);
    case ObjectsModel::Holes: return double(object.shape.holes);
    case ObjectsModel::HullArea: return measure::hullAreaPx(object.shape);
    case ObjectsModel::Solidity: return measure::solidity(object.shape, object.pixels);
    case ObjectsModel::Feret: return measure::feretMaxPx(object.shape);
    case ObjectsModel::MeanRed: return measure::meanSample(object.shape.sumR, object.pixels);
    case ObjectsModel::MeanGreen: return measure::meanSample(object.shape.sumG, object.pixels);
    case ObjectsModel::MeanBlue: return measure::meanSample(object.shape.sumB, object.pixels);
    case ObjectsModel::LesionPixels:
    case ObjectsModel::LesionArea: return double(object.lesionPixels);
    case ObjectsModel::Severity:
        // Sorts by the fraction, not the percent shown; an empty object gives 0 instead of
        // dividing by zero.
        return object.pixels == 0 ? 0.0 : double(object.lesionPixels) / double(object.pixels);
    case ObjectsModel::Lesions: return double(object.lesions);
    // Number and any other column sort by kept position, which is the reading order.
    default: return double(keptPosition);
    }
}

} // namespace

ObjectsModel::ObjectsModel(QObject* parent) : QAbstractTableModel(parent) {}

void ObjectsModel::setObjects(std::shared_ptr<const FoundObjects> found, std::vector<std::uint32_t> kept,
                              const AreaScale& scale, char decimalSeparator, const ObjectNumbering& numbering)
{
    // A full reset, because the row count, the column count and the order can all change together.
    beginResetModel();
    m_found = std::move(found);
    // A null found also empties the kept list, so rowCount is 0 and objectAt is never reached.
    m_kept = m_found ? std::move(kept) : std::vector<std::uint32_t>();
    m_scale = scale;
    m_numbering = numbering;
    m_separator = decimalSeparator;
    // Keeps the view's current sort column and order for the new objects.
    applySort();
    endResetModel();
}

int ObjectsModel::rowOf(std::size_t keptPosition) const
{
    // An out-of-range position gives -1; with 3 kept objects, rowOf(5) is -1.
    return keptPosition < m_rowOf.size() ? int(m_rowOf[keptPosition]) : -1;
}

int ObjectsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_kept.size());
}

int ObjectsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shownColumns();
}

int ObjectsModel::shownColumns() const
{
    // For example, objects with lesions that were split show 23 data columns plus Parent, 24 in
    // all.
    return parentColumn() + (m_found && m_found->split ? 1 : 0);
}

int ObjectsModel::parentColumn() const
{
    // The Parent column sits just after the data columns: at 19 without lesions, at 23 with them.
    return m_found && m_found->withLesions ? int(ColumnCountWithLesions) : int(ColumnCount);
}

QString ObjectsModel::areaText(const FoundObject& object, std::uint64_t pixels) const
{
    return QString::fromStdString(measure::formatArea(m_scale.area(object, pixels), m_separator));
}

QString ObjectsModel::decimalsText(double value) const
{
    // decimals3 writes a point, which is swapped for the user's sign: "12.345" becomes "12,345"
    // with ','.
    std::string text = measure::decimals3(value);
    std::replace(text.begin(), text.end(), '.', m_separator);
    return QString::fromStdString(text);
}

QVariant ObjectsModel::data(const QModelIndex& index, int role) const
{
    // Also refuses columns past those shown, such as the lesion columns for objects found without
    // lesions.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= shownColumns())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role == Qt::AccessibleDescriptionRole && index.column() == Severity) {
        // The exact fraction, as the objects file writes it.
        const FoundObject& object = objectAt(index.row());
        return QStringLiteral("Severity %1: lesion pixels / pixels")
            .arg(QString::fromStdString(measure::fractionText(object.lesionPixels, object.pixels))
                     .replace(u'.', QLatin1Char(m_separator)));
    }
    // Only the display and accessible text roles get a cell text; tooltips and other roles get
    // nothing.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const std::size_t position = keptPositionAt(index.row());
    const FoundObject& object = objectAt(index.row());
    // Tested before the switch because, without lesions, the Parent column is 19, the same value
    // as LesionPixels.
    if (index.column() == parentColumn())
        return QString::number(m_numbering.parentOf(object.parent));
    switch (index.column()) {
    // The number comes from the kept position, not from the row, so it stays with its object after
    // a sort.
    case Number: return QString::number(m_numbering.numberAt(position));
    case Pixels: return QString::number(object.pixels);
    case Area: return areaText(object, object.pixels);
    case AreaWithHoles: return areaText(object, object.pixels + object.holePixels);
    case Left: return QString::number(object.left);
    case Top: return QString::number(object.top);
    case Width: return QString::number(object.width);
    case Height: return QString::number(object.height);
    case TouchesEdge: return object.touchesEdge ? QStringLiteral("yes") : QStringLiteral("no");
    case Perimeter: return decimalsText(measure::perimeterPx(object.shape));
    case PerimeterMm:
        // A length per pixel of zero or less leaves the cell empty instead of showing 0.
        return m_scale.lengthPerPixel(object) > 0.0
                   ? decimalsText(measure::perimeterPx(object.shape) * m_scale.lengthPerPixel(object))
                   : QString();
    case Circularity: return decimalsText(measure::circularity(object.shape, object.pixels));
    case Holes: return QString::number(object.shape.holes);
    case HullArea: return decimalsText(measure::hullAreaPx(object.shape));
    case Solidity: return decimalsText(measure::solidity(object.shape, object.pixels));
    case Feret: return decimalsText(measure::feretMaxPx(object.shape));
    case MeanRed: return decimalsText(measure::meanSample(object.shape.sumR, object.pixels));
    case MeanGreen: return decimalsText(measure::meanSample(object.shape.sumG, object.pixels));
    case MeanBlue: return decimalsText(measure::meanSample(object.shape.sumB, object.pixels));
    case LesionPixels: return QString::number(object.lesionPixels);
    case LesionArea: return areaText(object, object.lesionPixels);
    // For example, 25 lesion pixels of 400 give 6.25, shown as "6,25" with a comma sign.
    case Severity:
        // In percent with two decimals, as skotula-measure's table; the exact
        // fraction is the accessible description's and the objects file's.
        return QString::number(object.pixels == 0 ? 0.0 : double(object.lesionPixels) / double(object.pixels) * 100.0,
                               'f', 2)
            .replace(u'.', QLatin1Char(m_separator));
    case Lesions: return QString::number(object.lesions);
    default: return {};
    }
}

QVariant ObjectsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections out of range get the base class's default.
    if (orientation != Qt::Horizontal || section < 0 || section >= shownColumns())
        return QAbstractTableModel::headerData(section, orientation, role);
    // Checked first for the same reason as in data: without lesions, Parent's section equals
    // LesionPixels.
    if (section == parentColumn()) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Parent");
        if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
            return QStringLiteral("Number of the object before touching objects were split: the same in every "
                                  "part of one object, its own number for an object left whole");
        return {};
    }
    // Sections from ColumnCount onward read the lesion arrays.
    const bool lesion = section >= ColumnCount;
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(lesion ? kLesionHeaders[section - ColumnCount] : kHeaders[section]);
    if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
        return QString::fromLatin1(lesion ? kLesionHeaderDescriptions[section - ColumnCount]
                                          : kHeaderDescriptions[section]);
    return {};
}

void ObjectsModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= shownColumns())
        return;
    // The persistent indexes are noted as kept positions before the sort, then moved to those
    // positions' new rows after it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> positions;
    positions.reserve(std::size_t(before.size()));
    for (const QModelIndex& index : before)
        positions.push_back(m_order[std::size_t(index.row())]);
    m_sortColumn = column;
    m_sortOrder = order;
    applySort();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(int(m_rowOf[positions[std::size_t(i)]]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ObjectsModel::applySort()
{
    // Starts from the identity: row i shows kept position i, which is the reading order.
    m_order.resize(m_kept.size());
    std::iota(m_order.begin(), m_order.end(), 0u);
    if (m_found) {
        const auto& objects = m_found->objects;
        // Parent is not a Column, so it sorts by the object's parent number as the numbering gives
        // it.
        const bool byParent = m_sortColumn == parentColumn();
        const auto key = [&](std::uint32_t position) {
            return byParent ? double(m_numbering.parentOf(objects[m_kept[position]].parent))
                            : sortKey(objects[m_kept[position]], m_sortColumn, position, m_scale);
        };
        // Stable, so equal values keep the reading order either way.
        if (m_sortOrder == Qt::AscendingOrder)
            std::stable_sort(m_order.begin(), m_order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        else
            std::stable_sort(m_order.begin(), m_order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
    }
    // Inverts m_order: an m_order of {2, 0, 1} gives an m_rowOf of {1, 2, 0}.
    m_rowOf.assign(m_order.size(), 0);
    for (std::size_t row = 0; row < m_order.size(); ++row)
        m_rowOf[m_order[row]] = std::uint32_t(row);
}

} // namespace objects_window
