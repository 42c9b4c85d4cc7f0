#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <optional>

namespace batch {

// The SHA-256 of the whole file as 64 lower-case hex digits, or nothing when
// the file cannot be read. The file must be open for reading; it is read
// from its start whatever its position, which is unspecified afterwards. Uses OpenSSL's libcrypto when the build found
// it: Qt's own SHA-256 is portable C and costs half as much as decoding the
// JPEG it identifies, while libcrypto uses the processor's SHA instructions.
std::optional<QString> sha256Hex(QFile& file);

// The same of bytes already in memory.
std::optional<QString> sha256Hex(QByteArrayView bytes);

} // namespace batch
