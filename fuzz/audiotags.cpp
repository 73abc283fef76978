// The audio tag reader fed with any bytes as an MP3, FLAC, Ogg or Opus file, every property
// requested, and the comment and picture parsers on the bytes themselves: they must accept or
// refuse them without a fault. The first input byte chooses the file type (its low two bits)
// and whether the cover alone is asked for (bit 2).
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataAudio.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

const char* const kNames[] = {"fuzz.mp3", "fuzz.flac", "fuzz.ogg", "fuzz.opus"};

const QTemporaryDir& Folder()
{
    static const QTemporaryDir folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    const uint8_t* body = data + 1;
    const uint64_t length = size - 1;
    const uint64_t request = (choice & 4) ? uint64_t(mpCover) : uint64_t(kAudioTagProperties);

    const QString path = Folder().filePath(QString::fromLatin1(kNames[choice & 3]));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(body), qint64(length));
    file.close();

    TMediaInfo info;
    TMetadataAudio reader;
    try {
        if (reader.Open(path) == 0) reader.GetMetadata(request, info);
    } catch (const ExceptionEx&) {
    }

    TMediaInfo comments;
    ReadVorbisComments(body, length, request, comments);
    std::unique_ptr<TBitmapEx> slot;
    ReadPictureBlock(body, length, slot);
    return 0;
}
