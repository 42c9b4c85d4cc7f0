#pragma once

#include "result_writer.h"

#include <QString>

#include <vector>

namespace batch {

// One named value of a machine-readable row. A number's value is its text
// with "." as decimal point; `isNumber` lets JSON write it unquoted.
struct MachineField {
    QString name;
    QString value;
    bool isNumber = false;
};

// The fields of the csv and json rows, in their order: everything needed to
// check the result later (the file and its hash, the settings, the program),
// the resolution the file gives, and last the reason a picture failed.
std::vector<MachineField> machineFields(const PictureRow& picture, const RunDescription& run);

} // namespace batch
