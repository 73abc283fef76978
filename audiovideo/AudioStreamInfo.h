#pragma once
// One file's audio stream as a back end describes it; zeroed by the caller before each file.
#include <cstdint>

struct TAudioStreamInfo {
    int32_t SampleRate = 0;         // Hz
    int32_t Channels = 0;
    int32_t BytesPerSample = 0;     // of one channel sample of the delivered PCM
    int32_t BitRate = 0;            // bits per second, when known
    uint64_t FrameCount = 0;        // sample frames, when known
    uint32_t Duration = 0;          // ms
    uint32_t DurationAfterSilence = 0; // ms from the start of sound to the end
    int32_t Status = 0;             // 0 usable, 1 too little sound, 2 too short, 99 unusable format
    // Set with a failure that was the system's, not the file's (no libraries, no memory, a read
    // fault, a stop): the file is tried again by a later search, not refused for good.
    bool SystemFailure = false;
};
