// libFuzzer target for the calib.cfg reader: any bytes must read without a
// crash, a hang or a sanitizer report, and a line the writer makes from two
// quote-free texts must always read back as exactly those texts.
#include "calib/calibration_file.h"
#include "calib/calibration_line.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const calib::CalibrationFields parsed = calib::parseCalibrationFields(bytes);
    if (parsed.fields.size() > 2)
        __builtin_trap();
    for (const QByteArray& field : parsed.fields) {
        if (field.size() > bytes.size())
            __builtin_trap();
    }

    // The whole file: ok exactly when two fields came out. Only its head:
    // never more fields, and those it gives are the same.
    const calib::CalibrationRead whole = calib::calibrationFromBytes(bytes, false, QStringLiteral("calib.cfg"));
    if (whole.ok() != (whole.fields.size() == 2) || whole.ok() != whole.failure.isEmpty())
        __builtin_trap();
    // A file of more than two fields is named once, on one line.
    if (whole.fieldCount < whole.fields.size()
        || whole.extraFieldsNotice.isEmpty() == (whole.ok() && whole.fieldCount > 2)
        || whole.extraFieldsNotice.contains(u'\n') || whole.extraFieldsNotice.contains(u'\r'))
        __builtin_trap();
    // A quoted text is one printable line of at most 80 characters and an
    // ellipsis.
    const QString quoted = calib::printableText(QString::fromLocal8Bit(bytes));
    if (quoted.size() > 81)
        __builtin_trap();
    for (const QChar c : quoted) {
        if (c.category() == QChar::Other_Control)
            __builtin_trap();
    }
    const calib::CalibrationRead head = calib::calibrationFromBytes(bytes, true, QStringLiteral("calib.cfg"));
    if (head.fields != whole.fields.first(qMin(head.fields.size(), whole.fields.size())))
        __builtin_trap();

    // Round trip: the first byte splits the rest into two texts; the quotes
    // the format cannot carry are dropped; write and read back.
    if (size > 0) {
        const qsizetype split = 1 + data[0] % bytes.size();
        QByteArray slope = bytes.sliced(1, split - 1).toByteArray();
        QByteArray intercept = bytes.sliced(split).toByteArray();
        slope.replace("\"", "");
        intercept.replace("\"", "");
        const QByteArray line = calib::formatCalibrationLine(slope, intercept);
        if (calib::parseCalibrationFields(line).fields != QByteArrayList{slope, intercept})
            __builtin_trap();
    }
    return 0;
}
