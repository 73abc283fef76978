#pragma once
// RIFF WAVE files made byte by byte for the tests, sound and all.
#include <QByteArray>

#include <cstdint>
#include <vector>

inline QByteArray Le16(uint16_t v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    return QByteArray(b, 2);
}

inline QByteArray Le32(uint32_t v) { return Le16(uint16_t(v & 0xFFFF)) + Le16(uint16_t(v >> 16)); }

inline QByteArray Chunk(const char* id, const QByteArray& body) { return QByteArray(id, 4) + Le32(uint32_t(body.size())) + body; }

struct TWaveLayout {
    uint16_t Channels = 2;
    uint32_t Rate = 44100;
    uint16_t Bits = 16;
    uint16_t Tag = 1;
    uint32_t FmtSize = 16; // 40 for the extensible layout
    int32_t BlockAlign = -1; // -1: channels x bits / 8
    QByteArray Between;     // whole chunks between "fmt " and "data"
    int64_t DataSize = -1;  // the size the data header states; -1: the bytes given
    QByteArray After;       // bytes after the RIFF chunk, outside its size
    const char* Riff = "RIFF";

    QByteArray Make(const QByteArray& samples) const
    {
        const uint16_t align = BlockAlign >= 0 ? uint16_t(BlockAlign) : uint16_t(Channels * Bits / 8);
        QByteArray fmt = Le16(Tag) + Le16(Channels) + Le32(Rate) + Le32(Rate * align) + Le16(align) + Le16(Bits);
        fmt.append(QByteArray(int(FmtSize) - 16, '\0'));
        const QByteArray data = QByteArray("data", 4) +
                                Le32(DataSize >= 0 ? uint32_t(DataSize) : uint32_t(samples.size())) + samples;
        const QByteArray body = QByteArray("WAVE", 4) + Chunk("fmt ", fmt) + Between + data;
        return QByteArray(Riff, 4) + Le32(uint32_t(body.size())) + body + After;
    }
    QByteArray Make(const std::vector<int16_t>& pcm) const
    {
        return Make(QByteArray(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2)));
    }
};
