#pragma once
// The property source for a file on this system. Pictures: their size and depth from headers,
// never a decode (the program's own reader where it knows the kind, libheif for HEIF, LibRaw
// for the camera raw kinds the own reader leaves, Qt's image reader for the rest), their
// orientation and photo groups from their EXIF block. Audio and video files: what libavformat
// reads of them, through the source the codec libraries install. Keywords and the star rating
// have no source here.
//
// The file is read once, at the first key asked, and only when one is asked.
#include "metadata/PropertySource.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class IFileKinds;
class TExif;
class TExifData;

// Makes the source of an audio or video file; installed from above this folder, by the codec
// libraries' load. None: such files have no source.
using TMediaPropertySourceFactory = std::unique_ptr<IPropertySource> (*)(const QString& path);
void SetMediaPropertySourceFactory(TMediaPropertySourceFactory factory);

class TFilePropertySource final : public IPropertySource {
public:
    // kinds: the run's table, which says how the file is read; none: it is of unknown kind.
    TFilePropertySource(const QString& path, const IFileKinds* kinds);
    ~TFilePropertySource() override;

    TPropertyRead Read(TPropertyKey key, TPropertyValue& value) override;

private:
    void Load();
    void LoadOwn();
    void LoadHeif();
    void LoadRaw();
    void LoadQt();
    TPropertyRead ReadExif(TPropertyKey key, TPropertyValue& value) const;

    QString mPath;
    const IFileKinds* mKinds;
    bool mLoaded = false;
    bool mPicture = false; // a kind this source reads: otherwise no key has a source
    bool mHeader = false;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mBitDepth = 0;
    bool mOrientationSource = false;
    uint8_t mOrientation = 0; // 0: the file has none
    bool mExifSource = false;
    const TExifData* mExif = nullptr; // the own reader's or mHeifExifData
    std::unique_ptr<TExif> mOwn;
    QByteArray mHeifExifBlock; // the record points into it
    std::unique_ptr<TExifData> mHeifExifData;
    std::unique_ptr<IPropertySource> mMedia; // an audio or video file
};
