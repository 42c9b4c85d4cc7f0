#pragma once

#include "result_writer.h"

#include "report/card.h"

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
// With run.report, the flags column (the picture's own flags, see
// report::pictureFlags) comes before the error.
std::vector<MachineField> machineFields(const picture_measurement::PictureRow& picture, const RunDescription& run);

// The picture as the report sees it: its row's fields and what it gathered
// for the flags (without its thumbnail).
report::Card reportCard(const picture_measurement::PictureRow& picture, const std::vector<MachineField>& fields);

} // namespace batch
