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
    QByteArray row(const PictureRow& picture) override;
    QByteArray end() override;

private:
    RunDescription m_run;
    int m_rows = 0;
};

// `text` as a JSON string literal, quotes included.
QString jsonString(const QString& text);

} // namespace batch
