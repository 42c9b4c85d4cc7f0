#pragma once

#include "result_writer.h"

namespace batch {

// For people: aligned columns, the areas as the desktop program shows them
// (two decimals, the locale's decimal separator).
class TableWriter : public ResultWriter {
public:
    explicit TableWriter(const RunDescription& run);
    QByteArray begin() override;
    QByteArray row(const PictureRow& picture) override;
    QByteArray end() override;

private:
    QByteArray line(const QString& file, const QString& size, const QString& pictureArea, const QString& darkArea,
                    const QString& darkPixels, const QString& objects) const;

    RunDescription m_run;
};

} // namespace batch
