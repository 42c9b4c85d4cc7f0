#pragma once

#include "picture_measurement/classes_in_use.h"

#include "measure/colour_classes.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace batch {

struct BatchOptions;

// One --sample KIND:NAME=FILE: every pixel of FILE (a picture, or a CSV of
// R,G,B lines) is a sample of the class NAME of kind KIND.
struct SampleSource {
    measure::ClassKind kind = measure::ClassKind::Leaf;
    QString name;
    QString file;
};

// "KIND:NAME=FILE" read, or the reason for the user.
std::variant<SampleSource, QString> sampleSourceFrom(const QString& text);

// Teaches a model from the samples, reading each file once: the model, or
// the reason naming the file at fault (one that does not decode, a CSV line
// that is not R,G,B) or the class (no samples, only one class, ...).
std::variant<measure::ClassModel, QString> trainClasses(const std::vector<SampleSource>& samples);

// Reads a model file: the model in use, or the reason naming the file.
std::variant<std::shared_ptr<const picture_measurement::ClassesInUse>, QString> readClassesFile(const QString& path);

// The model in use for a model taught here, saved as `file` (empty: not saved).
std::shared_ptr<const picture_measurement::ClassesInUse> classesInUse(measure::ClassModel model, const QString& file);

// For --classes, --sample and --save-classes: reads or teaches the model,
// writes --save-classes (under a temporary name, renamed into place; an
// existing file other than a classes file only with --overwrite), and turns
// the options into the class rules: a pixel is dark (leaf) when its class is
// not background and a lesion pixel when its class is a symptom. Empty on
// success (nothing to do without those options), else the reason: the run
// then stops with status 2 and nothing is measured.
QString settleClasses(BatchOptions& options);

} // namespace batch
