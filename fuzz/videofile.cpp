// Any bytes as a video file through the codec object's video path: the information mode, then
// the sampling with thumbnails. Both must accept or refuse the file without a fault, and every
// FFmpeg object must be released after each call. The first input byte picks the file name,
// so the container is guessed from the content or, for the MP4 names, read for its turn too.
#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "settings/Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const char* const kNames[] = {"fuzz.mp4", "fuzz.mkv", "fuzz.avi", "fuzz.mov"};

const QTemporaryDir& Folder()
{
    static const QTemporaryDir folder;
    return folder;
}

bool Prepare()
{
    settings::SetDefaultSettings(true);
    settings::ThumbMethodVideo_F = 2; // the thumbnail and flat-frame paths too
    return !LoadAVcodecDlls(AvLibraries());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = Prepare();
    if (!loaded || size == 0) return 0;
    const QString path = Folder().filePath(QLatin1String(kNames[data[0] & 3]));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    TAVcodec codec(true, nullptr, nullptr);
    codec.ThumbnailBox = QSize(64, 64);
    codec.ThumbnailSaver = [](TBitmapEx& bitmap, int32_t, int32_t, int32_t) { (void)bitmap.Width(); };
    for (const bool informationOnly : {true, false}) {
        TFrameWindow windows[2];
        TVideoProperties properties;
        codec.ProcessVideo(path, QStringLiteral("fuzz"), windows, properties, informationOnly, false);
    }
    TVideoProperties properties;
    codec.ProcessVideo(path, QStringLiteral("fuzz"), nullptr, properties, false, true);
    return 0;
}
