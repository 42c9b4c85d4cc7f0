#pragma once

#include "found_objects.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

namespace objects_window {

// The Objects window's table: one row per object kept by the size floor,
// numbered 1.. in reading order among those kept, sortable by any column.
// Holds indexes, not widgets or texts, so 100,000 rows stay fluid: a text
// is made only when a view asks for a visible cell.
class ObjectsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Number,
        Pixels,
        Area,
        AreaWithHoles,
        Left,
        Top,
        Width,
        Height,
        TouchesEdge,
        Perimeter,
        PerimeterMm,
        Circularity,
        Holes,
        HullArea,
        Solidity,
        Feret,
        MeanRed,
        MeanGreen,
        MeanBlue,
        ColumnCount
    };
    // After the others, only for objects found with lesions: the pixels of
    // the object's lesions, their area (slope x those pixels), its severity
    // (lesion pixels / its pixels, written as skotula-measure writes it)
    // and how many lesions it holds.
    enum LesionColumn { LesionPixels = ColumnCount, LesionArea, Severity, Lesions, ColumnCountWithLesions };

    explicit ObjectsModel(QObject* parent = nullptr);

    // Shows the objects of `found` at positions `kept` (ascending), with
    // areas slope x pixels shown with `decimalSeparator`. Null `found`: none.
    void setObjects(std::shared_ptr<const FoundObjects> found, std::vector<std::uint32_t> kept,
                    const AreaScale& scale, char decimalSeparator, const ObjectNumbering& numbering = {});

    const FoundObjects* found() const { return m_found.get(); }
    const std::vector<std::uint32_t>& kept() const { return m_kept; }
    // The object shown in `row` (its number is keptPosition + 1).
    std::size_t keptPositionAt(int row) const { return m_order[std::size_t(row)]; }
    const FoundObject& objectAt(int row) const { return m_found->objects[m_kept[keptPositionAt(row)]]; }
    // The row showing kept object `keptPosition`, or -1.
    int rowOf(std::size_t keptPosition) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // `pixels` of `object` at its scale.
    QString areaText(const FoundObject& object, std::uint64_t pixels) const;
    // Three decimals as the objects CSV writes them, with the user's separator.
    QString decimalsText(double value) const;
    int shownColumns() const;
    // With split objects, the last column: the object's number before splitting.
    int parentColumn() const;
    void applySort();

    std::shared_ptr<const FoundObjects> m_found;
    std::vector<std::uint32_t> m_kept;
    std::vector<std::uint32_t> m_order;    // row -> kept position
    std::vector<std::uint32_t> m_rowOf;    // kept position -> row
    AreaScale m_scale;
    ObjectNumbering m_numbering;
    char m_separator = '.';
    int m_sortColumn = Number;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace objects_window
