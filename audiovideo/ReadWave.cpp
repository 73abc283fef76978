#include "audiovideo/ReadWave.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

#include <cstdint>
#include <cstring>

constexpr QLatin1String kSourceUnit("ReadWave");

namespace {

struct TWaveHeader {
    uint16_t Channels = 0;
    uint32_t Rate = 0;
    uint32_t BytesPerSecond = 0;
    uint64_t DataOffset = 0;
    uint32_t DataSize = 0;
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The header in the bytes of the first view; false when it is refused. Runs inside the view's
// bus-error guard: no object with a destructor.
bool ParseHeader(const uint8_t* data, uint64_t length, uint64_t fileSize, TWaveHeader& out)
{
    // RIFF header, the 16 bytes of a plain fmt chunk and one more chunk header.
    if (length < 44 || std::memcmp(data, "RIFF", 4) != 0) return false;
    if (uint64_t(Le32(data + 4)) + 8 != fileSize) return false;
    if (std::memcmp(data + 8, "WAVEfmt ", 8) != 0) return false;
    const uint32_t fmtSize = Le32(data + 16);
    const uint16_t tag = Le16(data + 20);
    if (!((fmtSize == 16 && tag == 1) || (fmtSize == 40 && tag == 0xFFFE))) return false;
    out.Channels = Le16(data + 22);
    out.Rate = Le32(data + 24);
    out.BytesPerSecond = Le32(data + 28);
    const uint16_t blockAlign = Le16(data + 32);
    const uint16_t bits = Le16(data + 34);
    // 17 to 23 bits would pass a test on whole bytes and be read as 16-bit frames of garbage.
    if (out.Channels == 0 || out.Rate == 0 || bits != 16 || blockAlign != 2u * out.Channels) return false;
    uint64_t chunk = 20 + uint64_t(fmtSize);
    if (chunk + 8 > length) return false;
    if (std::memcmp(data + chunk, "LIST", 4) == 0) {
        chunk += 8 + uint64_t(Le32(data + chunk + 4));
        if (chunk + 8 > length) return false;
    }
    if (std::memcmp(data + chunk, "data", 4) != 0) return false;
    out.DataSize = Le32(data + chunk + 4);
    out.DataOffset = chunk + 8;
    return true;
}

} // namespace

void TReadWave::Reset(TAudioStreamInfo& info)
{
    mFramesFed = 0;
    mDataPosition = 0;
    mStream = &info;
}

bool TReadWave::ReadHeader()
{
    const TMappedView view = Map(0, 0);
    const uint64_t fileSize = uint64_t(FileSize());
    TWaveHeader header;
    bool valid = false;
    Access(view, [&](uint8_t* data, uint64_t length) { valid = ParseHeader(data, length, fileSize, header); });
    if (!valid) return true;
    TAudioStreamInfo& stream = *mStream;
    stream.SampleRate = int32_t(header.Rate);
    stream.Channels = header.Channels;
    stream.BytesPerSample = 2;
    stream.BitRate = int32_t(header.BytesPerSecond * 8u);
    stream.FrameCount = header.DataSize / (uint32_t(header.Channels) * 2u);
    stream.Duration = uint32_t(stream.FrameCount * 1000u / header.Rate);
    mDataPosition = header.DataOffset;
    return false;
}

void TReadWave::GetInfo(TAudioStreamInfo& info, const QString& path)
{
    Reset(info);
    Open(path, TMapAccess::Read, 0, kWaveInfoViewUnits);
    bool refused;
    try {
        refused = ReadHeader();
    } catch (...) {
        Close();
        throw;
    }
    Close();
    if (refused) SV_RAISE(QStringLiteral("Wave header format error"), llInfoData, QString(), -1);
}

void TReadWave::GetInfoData(TAudioStreamInfo& info, const QString& path, const QString& logText, uint32_t* words)
{
    Reset(info);
    Open(path, TMapAccess::Read, 0, kWaveDataViewUnits);
    try {
        ProcessSamples(logText, words);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void TReadWave::ProcessSamples(const QString& logText, uint32_t* words)
{
    if (ReadHeader()) {
        Close();
        SV_RAISE(QStringLiteral("Wave header format error"), llInfoData, QString(), -1);
    }
    TAudioStreamInfo& stream = *mStream;
    mHash.InitNewAudio(words, logText, stream);
    if (stream.Status != 0) return;

    const int32_t channels = stream.Channels;
    const uint64_t frameBytes = uint64_t(channels) * 2;
    // The first view holds the header; the samples start inside it.
    TMappedView view = Map(0, 0);
    view.data += mDataPosition;
    view.length -= mDataPosition;
    for (;;) {
        uint64_t n = view.length / frameBytes;
        if (mFramesFed + n > stream.FrameCount) n = stream.FrameCount - mFramesFed;
        mFramesFed += n;
        int32_t missing = -1; // none handed over: the signature still wants frames
        if (n != 0) {
            const bool odd = (reinterpret_cast<uintptr_t>(view.data) & 1) != 0;
            if (odd && mAligned.size() < n * uint64_t(channels)) mAligned.resize(n * uint64_t(channels));
            Access(view, [&](uint8_t* data, uint64_t) {
                const int16_t* samples = reinterpret_cast<const int16_t*>(data);
                if (odd) {
                    std::memcpy(mAligned.data(), data, n * frameBytes);
                    samples = mAligned.data();
                }
                missing = mHash.AddSamples(samples, int32_t(n), channels);
            });
            mDataPosition += n * frameBytes;
        }
        // A frame cut by the end of the window starts the next one.
        view = Map(mDataPosition, 0);
        if (missing == 0 || mFramesFed >= stream.FrameCount) break;
        // No whole frame left: the data size ran past the end of the file.
        if (view.length < frameBytes) break;
    }
    mHash.Compute(stream);
}
