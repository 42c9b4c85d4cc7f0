#pragma once

#include "measure/colour_classes.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace classes_window {

// The classes a person teaches in the Classes dialog and their samples: each
// class a name, kind and colour, with the counts of a model it was opened
// from (if any) and the strokes painted on the picture since. Plain data
// and the model made from it; no widget.
class ClassSamples {
public:
    struct TaughtClass {
        QString name;
        measure::ClassKind kind = measure::ClassKind::Leaf;
        QColor colour;
        std::optional<measure::ColourClass> opened; // the counts of an opened model's class
    };
    // One stroke: the picture's pixels (indices y * width + x, each once)
    // painted as samples of one class.
    struct Stroke {
        int classIndex = 0;
        std::vector<std::uint32_t> pixels;
    };

    explicit ClassSamples(QImage picture = {});

    const QImage& picture() const { return m_picture; }
    const std::vector<TaughtClass>& classes() const { return m_classes; }
    const std::vector<Stroke>& strokes() const { return m_strokes; }

    // Empty on success, else why not (a name that is no class name or is
    // taken, a seventh class).
    QString add(const QString& name, measure::ClassKind kind);
    QString rename(int index, const QString& name);
    // Its strokes go with it.
    void remove(int index);
    void setKind(int index, measure::ClassKind kind);
    void setColour(int index, const QColor& colour);

    // The pixels within `radius` of (x, y) (a square), inside the picture,
    // as one stroke of the class; nothing when none is new to it.
    void paint(int classIndex, int x, int y, int radius);
    // Starts a new stroke for the next paint() of the same class: a drag is
    // one stroke, undone at once.
    void endStroke() { m_open = false; }
    bool undo();

    // The samples' pixels of each class (the strokes' and the opened counts).
    std::uint64_t samplesOf(int index) const;

    // The model, or why there is none (as skotula-measure says it).
    std::variant<measure::ClassModel, QString> model() const;

    // Replaces the classes by those of a model file's text (its counts kept;
    // no strokes): empty on success, else why the text is no model.
    QString open(const std::string& text);

    // The classes' colours as a model lists them: symptom, leaf, background.
    static QColor defaultColour(measure::ClassKind kind, int among);

private:
    QImage m_picture; // ARGB32
    std::vector<TaughtClass> m_classes;
    std::vector<Stroke> m_strokes;
    bool m_open = false; // the last stroke still grows
};

// The per-class pixel counts of a picture by a model (in the model's
// order), as skotula-measure counts them: each pixel's class by the cell
// table.
std::vector<std::uint64_t> classCounts(const measure::ClassModel& model, const QImage& picture);

// The picture with each pixel painted its class's colour.
QImage classifiedPicture(const measure::ClassModel& model, const QImage& picture);

} // namespace classes_window
