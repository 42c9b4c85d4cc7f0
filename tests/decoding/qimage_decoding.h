#pragma once

// Decoding into a QImage for tests that compare pictures with Qt's help: the
// decoder runs into a CollectingSink (which checks the band contract), and
// the collected rows become an RGB32 image.

#include "collecting_sink.h"

#include "decoding/file_source.h"
#include "decoding/memory_source.h"
#include "decoding/picture_decoder.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstring>

namespace decoding_test {

struct DecodedPicture {
    QImage image; // RGB32, null when refused
    QString failure; // empty when decoded
    bool ok() const { return failure.isEmpty() && !image.isNull(); }
};

inline DecodedPicture decodeFrom(decoding::ByteSource& source, const decoding::DecodeLimits& limits)
{
    CollectingSink sink;
    const decoding::DecodeResult result = decoding::decodePicture(source, sink, limits);
    if (!result.ok())
        return {QImage(), QString::fromStdString(result.failure)};
    if (!sink.complete())
        return {QImage(), QStringLiteral("the decoder succeeded without delivering every row")};
    const decoding::PictureHeader& header = sink.header();
    QImage image(int(header.width), int(header.height), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), sink.pixels().data() + std::size_t(y) * std::size_t(header.width),
                    std::size_t(header.width) * 4);
    return {image, QString()};
}

inline DecodedPicture decodeBytes(const QByteArray& bytes,
                                  const decoding::DecodeLimits& limits = decoding::DecodeLimits())
{
    decoding::MemorySource source(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return decodeFrom(source, limits);
}

inline DecodedPicture decodeFile(const QString& path, const decoding::DecodeLimits& limits = decoding::DecodeLimits())
{
    decoding::FileSource source;
    if (std::string failure = source.open(QFile::encodeName(path).toStdString()); !failure.empty())
        return {QImage(), QString::fromStdString(failure)};
    return decodeFrom(source, limits);
}

} // namespace decoding_test
