/*
 * Computes the SHA-256 of a byte span with Qt and returns it as lower-case hex text.
 */
#include "CheckedFile.h"

#include <QByteArray>
#include <QCryptographicHash>

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    return hash.result().toHex().toStdString();
}
