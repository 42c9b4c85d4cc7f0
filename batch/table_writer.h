#pragma once

#include "result_writer.h"

namespace batch {

// The line the table starts with, so that a table read later still tells
// how it was measured: the limit and the calibration with where it came
// from (a calibration file, the options, or the defaults, which no fit made).
QByteArray provenanceLine(const QString& limitText, const QString& slopeText, const QString& interceptText,
                          const QString& calibrationSource);

// For people: aligned columns, the areas as the desktop program shows them
// (two decimals, the locale's decimal separator).
class TableWriter : public ResultWriter {
public:
    explicit TableWriter(const RunDescription& run);
    QByteArray begin() override;
    QByteArray row(const picture_measurement::PictureRow& picture) override;
    QByteArray end() override;

private:
    QByteArray line(const QString& file, const QString& size, const QString& pictureArea, const QString& darkArea,
                    const QString& darkPixels, const QString& objects, const QString& lesionArea = {},
                    const QString& severity = {}) const;

    RunDescription m_run;
};

} // namespace batch
