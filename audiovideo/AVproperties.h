#pragma once
// The property source of audio and video files: what libavformat reads of the container and
// its first video and first audio stream, with the container's tags for the kinds the own tag
// reader leaves. The file is opened once, at the first key asked.
#include "metadata/PropertySource.h"

#include <QString>

#include <cstdint>
#include <memory>

class TAvPropertySource final : public IPropertySource {
public:
    explicit TAvPropertySource(const QString& path);

    // Nothing has a source when the libraries are not loaded or cannot open the file; the
    // keys of a video have none in a file without a video stream, the audio keys none
    // without an audio stream.
    TPropertyRead Read(TPropertyKey key, TPropertyValue& value) override;

private:
    void Load();

    QString mPath;
    bool mLoaded = false;
    bool mOpened = false;
    bool mVideo = false;
    bool mAudio = false;
    bool mTags = false; // the container's tags are this source's
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    bool mRotationRead = false;
    uint32_t mRotation = 0; // clockwise, 0-359
    uint32_t mFrameRate = 0; // frames per 1000 s
    uint64_t mVideoBitRate = 0;
    uint64_t mAudioBitRate = 0;
    uint32_t mChannels = 0;
    uint32_t mSampleRate = 0;
    uint64_t mDuration = 0; // 100 ns units
    QString mTitle, mAlbum, mArtist, mTrack, mDate;
};

// What LoadAVcodecDlls installs as the media source of the property provider.
std::unique_ptr<IPropertySource> NewAvPropertySource(const QString& path);

// The clockwise turn, 0-359, of a display matrix whose counter-clockwise angle FFmpeg gives.
uint32_t ClockwiseDegrees(double counterClockwise);
