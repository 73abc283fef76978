#pragma once
// Big-endian fields of the file formats the fixtures build byte by byte.
#include <QByteArray>

#include <cstdint>

namespace fixtures {

inline QByteArray Be16(uint32_t v)
{
    QByteArray out(2, '\0');
    out[0] = char(v >> 8 & 0xFF);
    out[1] = char(v & 0xFF);
    return out;
}
inline QByteArray Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

} // namespace fixtures
