#pragma once

#include <QString>

namespace python {

// The folder holding skotula-measure of the same build or install as the
// compiled module this is linked into, found from where the module's own
// file lies (so it does not matter where Python was started, nor what PATH
// holds): in the build tree the batch program's build folder, in an install
// the prefix's program folder. Both are fixed when the build is configured,
// relative to the module's folder for an install, so `cmake --install
// --prefix DIR` follows. The calibration is looked for there through
// batch::settleCalibration, as skotula-measure looks for it beside itself.
// Empty only when the module cannot tell where it was loaded from.
QString programFolder();

} // namespace python
