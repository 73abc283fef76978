#pragma once
// Small file fixtures for the mapped reader and the checksums.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// Bytes that differ from position to position and from seed to seed.
inline QByteArray Pattern(qsizetype size, uint32_t seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
