#pragma once
// Tar archives made byte by byte, for names no archiver would write ("../x", "a//b") and for
// archives of many entries made quickly.
#include <QByteArray>

#include <cstdint>

// One ustar record of a regular file: the header with its checksum, then the bytes padded to
// 512. An archive is records followed by 1,024 zero bytes.
inline QByteArray TarRecord(const QByteArray& name, const QByteArray& bytes)
{
    QByteArray header(512, '\0');
    const auto put = [&](int at, const QByteArray& text) { header.replace(at, text.size(), text); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, QByteArray::number(bytes.size(), 8).rightJustified(11, '0'));
    put(136, QByteArray::number(1700000000, 8).rightJustified(11, '0'));
    put(148, "        ");
    header[156] = '0';
    put(257, QByteArray("ustar\0" "00", 8));
    int sum = 0;
    for (char c : header) sum += uint8_t(c);
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    QByteArray padded = bytes;
    padded.append(QByteArray((512 - bytes.size() % 512) % 512, '\0'));
    return header + padded;
}
