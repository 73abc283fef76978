#pragma once
// The program's own reader of plain 16-bit PCM WAV files, one of the audio back ends. It reads
// through memory-mapped views and hands the samples to the signature where they lie.
//
// Accepted: "RIFF" whose size is the file's minus 8, "WAVEfmt " of 16 bytes with tag 1 or of 40
// bytes with tag 0xFFFE (its sub-format not read), 16 bits per sample in frames of 2 bytes per
// channel, then "data", or one "LIST" chunk and then "data". Anything else, a header that
// reaches past the first view or the file, no channel or a rate of 0, is "Wave header format
// error" (level InfoData). The file is open only inside one call, on the error paths too.
#include "audiovideo/AudioHash.h"
#include "foundation/MemoryMappedFile.h"

#include <QString>

#include <cstdint>
#include <vector>

// View windows in granules: the information path reads the header only.
constexpr uint32_t kWaveInfoViewUnits = 2;
constexpr uint32_t kWaveDataViewUnits = 5;

class TReadWave : public TMemoryMappedFile {
public:
    TReadWave() = default;

    // The stream's description from the header of the local file at path.
    void GetInfo(TAudioStreamInfo& info, const QString& path);
    // The description, then the samples into the signature: words receive it, logText names
    // the file in the signature's log entries.
    void GetInfoData(TAudioStreamInfo& info, const QString& path, const QString& logText, uint32_t* words);

private:
    // Parses the header in the first view into the stream record; true on a format error.
    bool ReadHeader();
    void ProcessSamples(const QString& logText, uint32_t* words);
    void Reset(TAudioStreamInfo& info);

    TAudioStreamInfo* mStream = nullptr;
    uint64_t mDataPosition = 0; // file offset of the next sample byte
    uint64_t mFramesFed = 0;
    TAudioHash mHash;
    // Frames whose samples start on an odd address, copied to be read as 16-bit values.
    std::vector<int16_t> mAligned;
};
