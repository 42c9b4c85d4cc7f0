#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

namespace calib {

// The one line of calib.cfg, in bytes: each text between double quotes
// exactly as given (nothing escaped, doubled or converted), a comma between
// them, CR LF at the end. A text holding a double quote is written as it
// stands and does not read back the same; the file format has no escape.
QByteArray formatCalibrationLine(QByteArrayView slope, QByteArrayView intercept);

// Fields read from the start of calib.cfg's bytes.
struct CalibrationFields {
    QByteArrayList fields; // at most the number asked for, in order
    // The last field stopped only because the bytes ran out, so it may be
    // incomplete if those bytes are only the head of a longer file.
    bool lastFieldRanToEnd = false;
};

// Reads up to `maxFields` comma- or line-separated fields; what follows them
// is not looked at. Never fails: a field that is not there is simply missing
// from the result. The rules, chosen to read what the writer writes exactly
// and a hand-edited file sensibly:
// - Spaces and tabs before a field are skipped. So are blank lines, unless a
//   comma has just promised a field: "a,\n" holds "a" and an empty field,
//   "a\n\nb" holds "a" and "b".
// - A field beginning with a double quote runs to the next double quote; the
//   quotes are dropped and everything between, commas, spaces and line ends
//   included, is the field. Characters between the closing quote and the
//   next comma or line end (`"abc"xyz,`) are dropped, so a text that held a
//   quote comes back cut short instead of failing to read. A quote never
//   closed runs to the end of the bytes, as a quoted field may hold line
//   ends.
// - A field not beginning with a double quote (hand-edited) runs to the next
//   comma or line end; spaces and tabs at its end are trimmed; its characters
//   are taken as they stand, not converted as a number.
// - A line end is CR LF, LF alone or CR alone, so a file edited on any system
//   reads the same as the one written.
CalibrationFields parseCalibrationFields(QByteArrayView bytes, qsizetype maxFields = 2);

} // namespace calib
