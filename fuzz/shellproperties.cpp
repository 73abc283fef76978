// The property provider's header reads fed with any bytes, in a file named as a picture the
// first input byte chooses: ".png" (Qt's reader), ".heic" (libheif and the EXIF block behind
// it), ".tif" and ".dng" (the own reader). Every group is asked for.
#include "metadata/FileKind.h"
#include "metadata/ShellProperties.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class TPictureKinds final : public IFileKinds {
public:
    TFileKind KindOf(const QString& path) const override { return TFileKind{1, GetFileExtIndex(path)}; }
};

// One folder for the run, made on the first input.
const QString& Folder()
{
    static const QString folder = [] {
        QByteArray pattern = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
        pattern += "/sorvane-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        settings::ImageRawExt = QString::fromLatin1(settings::kImageRawExt);
        return QString::fromLocal8Bit(made);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const char* const kNames[] = {"/f.png", "/f.heic", "/f.tif", "/f.dng"};
    const QString path = Folder() + QLatin1String(kNames[data[0] % 4]);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    file.close();
    // Every file a picture of the kind its extension names.
    static const TPictureKinds kinds;
    TMediaInfo info;
    ReadShellProperties(info, path, 0xFFFFFFFFu, &kinds);
    return 0;
}
