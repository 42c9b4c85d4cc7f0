#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace batch {

// One reference of a --fit list: a picture of known area.
struct ReferenceEntry {
    QString file;     // as written in the list
    QString path;     // resolved against the list's folder
    double area = 0;  // mm2; whether it is positive is the fit's to judge
    int line = 0;     // where it stands in the list, from 1
};

// The references of a list, held compactly: a list of a million lines takes
// a few times its own size, not a kilobyte a line. Each entry is made whole
// when asked for.
class ReferenceList {
public:
    std::size_t size() const { return m_rows.size(); }
    ReferenceEntry at(std::size_t index) const;

private:
    friend class ReferenceListBuilder;
    struct Row {
        std::uint32_t nameStart = 0; // in m_names, UTF-8
        std::uint32_t nameLength = 0;
        double area = 0;
        int line = 0;
    };
    QByteArray m_names;
    std::vector<Row> m_rows;
    QString m_folder; // absolute, the list's own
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
// are skipped. Anything else is a problem naming the line, and so is a file
// name holding a NUL byte (no file has one: the system would read the name
// only up to it and measure another picture).
std::variant<ReferenceList, ReferenceListProblem> readReferenceList(const QString& listPath);

// The part of readReferenceList after the bytes are read: `listPath` names the
// list in problems and is the folder the files are relative to.
std::variant<ReferenceList, ReferenceListProblem> referencesFromBytes(const QByteArray& bytes,
                                                                      const QString& listPath);

} // namespace batch
