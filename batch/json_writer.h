#pragma once

#include "result_writer.h"

namespace batch {

// For machines: one JSON array with one object per picture, one object per
// line, opened by begin() and closed by end(). Numbers are JSON numbers with
// "." as decimal point; an area too large for a number is null.
class JsonWriter : public ResultWriter {
public:
    explicit JsonWriter(const RunDescription& run);
    QByteArray begin() override;
    QByteArray row(const picture_measurement::PictureRow& picture) override;
    QByteArray end() override;

private:
    RunDescription m_run;
    int m_rows = 0;
};

// Whether `text` follows the number grammar of JSON. A number field whose
// text does not ("inf", "nan") is written as null, or the whole document
// would stop parsing; readers of the rows (the Python module) type the
// values by the same test.
bool isJsonNumber(const QString& text);

} // namespace batch
