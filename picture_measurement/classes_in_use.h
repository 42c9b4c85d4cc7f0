#pragma once

#include "measure/colour_classes.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace picture_measurement {

// A model as a run measures with it: the model, its cell table and what the
// rows name it by.
struct ClassesInUse {
    measure::ClassModel model;
    std::vector<std::uint8_t> cells; // measure::classCellTable(model)
    QString file;                    // the model file read or saved; empty when taught in the run and not saved
    QString sha256;                  // of the model's text, as its hash line gives it
};

// The bytes a model's table takes in each measuring job.
inline constexpr std::uint64_t kClassTableBytes = measure::kClassCells;

} // namespace picture_measurement
