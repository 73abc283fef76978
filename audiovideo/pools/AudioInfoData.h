#pragma once
// The audio back ends of one thread and the choice among them for a file, and the audio
// information of a scan item (duration, sample rate, channels) read and stored in its row.
//
// The choice goes by the format code of the file name's extension, then by which back ends
// exist and are allowed by their settings (AudioAvc_F, AudioWmf_F, AudioMmf_F, read at every
// call). Once a back end is called its result or exception is final: no other is tried.
// On Linux only FFmpeg (when its libraries are loaded) and the program's WAV reader exist.
//
// One object per thread, made and deleted on it; its back ends serve every file of that thread.
#include "audiovideo/AudioStreamInfo.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TAVcodec;
class TMMF;
class TReadWave;
class TScanItem;
class TWindowsMediaFormat;

// One back end, both paths: the local file to read, the item's log text and its signature
// words (null on the information path).
using TAudioBackEnd = std::function<void(TAudioStreamInfo& info, const QString& path, const QString& logText,
                                         uint32_t* words, bool informationOnly)>;

// An empty entry is an absent back end.
struct TAudioBackEnds {
    TAudioBackEnd Ffmpeg;
    TAudioBackEnd WindowsMedia;
    TAudioBackEnd MediaFoundation;
    TAudioBackEnd Wave;
};

class TAudioInfoData {
public:
    // stop: the owner thread's stop flag, handed to every back end; may be null.
    explicit TAudioInfoData(const std::atomic<uint8_t>* stop);
    // The same over the given back ends in place of the system's.
    TAudioInfoData(const std::atomic<uint8_t>* stop, TAudioBackEnds backEnds);
    ~TAudioInfoData();
    // The stop flag of the calls from now on, handed to the FFmpeg back end too.
    void SetStop(const std::atomic<uint8_t>* stop);
    TAudioInfoData(const TAudioInfoData&) = delete;
    TAudioInfoData& operator=(const TAudioInfoData&) = delete;

    // Fills info (zeroed by the caller) through the chosen back end; on the full path the
    // signature goes to the item's words. Raises "No audio decoder for this file." when no
    // back end serves the file, and passes on a back end's own exception.
    void GetInfoData(TAudioStreamInfo& info, TScanItem* item, bool informationOnly);
    // The information path for the item, copied into it and its row; the caller holds the
    // row. False, with nothing stored, when the back end could not read the file (status 99).
    bool RetrieveAudioInfoNext(TScanItem* item);
    // RetrieveAudioInfoNext under the item's row lock, unless its row says it was read. A
    // file that could not be read fails for this search (status 2), its row untouched.
    void RetrieveAudioInfo(TScanItem* item);

private:
    const std::atomic<uint8_t>* mStop = nullptr;
    std::unique_ptr<TReadWave> mWave;
    std::unique_ptr<TAVcodec> mCodec;
    std::unique_ptr<TWindowsMediaFormat> mWindowsMedia;
    std::unique_ptr<TMMF> mMediaFoundation;
    TAudioBackEnds mBackEnds;
};

// The item's sound information through the caller's reader, or through one of this thread's own
// for this one item.
void ReadAudioInfo(TScanItem* item, TAudioInfoData* reader);
