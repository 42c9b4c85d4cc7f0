#pragma once

#include "result_writer.h"

namespace batch {

// For machines: RFC 4180 (CRLF line ends, a field quoted when it holds a
// comma, a quote or a line break, quotes doubled), a header line first, "."
// as decimal point whatever the locale.
class CsvWriter : public ResultWriter {
public:
    explicit CsvWriter(const RunDescription& run);
    QByteArray begin() override;
    QByteArray row(const picture_measurement::PictureRow& picture) override;
    QByteArray end() override;

private:
    RunDescription m_run;
};

QString csvField(const QString& text);

} // namespace batch
