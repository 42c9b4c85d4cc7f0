#pragma once

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

namespace batch {

// One reference of a --fit list: a picture of known area.
struct ReferenceEntry {
    QString file;     // as written in the list
    QString path;     // resolved against the list's folder
    QString areaText; // as written, "." as decimal point
    double area = 0;  // mm2; whether it is positive is the fit's to judge
    int line = 0;     // where it stands in the list, from 1
};

// Why the list cannot be used: one line for standard error, naming the list
// and, where there is one, the line.
struct ReferenceListProblem {
    QString reason;
};

// A list larger than this is no list of references.
inline constexpr qint64 kReferenceListSizeLimit = 16 * 1024 * 1024;

// Reads the CSV at `listPath` (RFC 4180: fields separated by commas, a field
// in double quotes may hold commas, line breaks and doubled quotes; lines end
// in CR LF or LF; UTF-8, a byte-order mark allowed). The first line is the
// header `file,area_mm2`; every further line names a picture, relative to the
// list's folder unless absolute, and its area written with ".". Blank lines
// are skipped. Anything else is a problem naming the line.
std::variant<std::vector<ReferenceEntry>, ReferenceListProblem> readReferenceList(const QString& listPath);

// The part of readReferenceList after the bytes are read: `listPath` names the
// list in problems and is the folder the files are relative to.
std::variant<std::vector<ReferenceEntry>, ReferenceListProblem> referencesFromBytes(const QByteArray& bytes,
                                                                                      const QString& listPath);

} // namespace batch
