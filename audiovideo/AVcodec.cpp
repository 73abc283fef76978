#include "audiovideo/AVcodec.h"

#include "foundation/Logs.h"

#include <QHash>

#include <dlfcn.h>
#include <mutex>

constexpr QLatin1String kSourceUnit("AVcodec");

namespace {

using TVersionFunction = unsigned (*)();

constexpr TAvLibrary kAvLibraries[] = {
    {"avformat", "libavformat.so.59", "avformat_version"},
    {"avcodec", "libavcodec.so.59", "avcodec_version"},
    {"avutil", "libavutil.so.57", "avutil_version"},
    {"swscale", "libswscale.so.6", "swscale_version"},
    {"swresample", "libswresample.so.4", "swresample_version"},
};

std::mutex gLock;
// Soname -> handle of every library loaded so far; never closed.
QHash<QByteArray, void*>& Loaded()
{
    static QHash<QByteArray, void*> handles;
    return handles;
}

void* Handle(const char* soname)
{
    std::lock_guard guard(gLock);
    auto& loaded = Loaded();
    const auto it = loaded.constFind(QByteArray(soname));
    if (it != loaded.cend()) return it.value();
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle) loaded.insert(QByteArray(soname), handle);
    return handle;
}

TVersionFunction VersionFunction(void* handle, const char* name)
{
    return reinterpret_cast<TVersionFunction>(dlsym(handle, name));
}

} // namespace

std::span<const TAvLibrary> AvLibraries() { return kAvLibraries; }

bool LoadAVcodecDlls(std::span<const TAvLibrary> libraries)
{
    for (const TAvLibrary& library : libraries) {
        void* handle = Handle(library.Soname);
        if (!handle) {
            const char* why = dlerror();
            SV_LOG(QStringLiteral("AvLib not loaded"), llError, QString::fromLocal8Bit(why ? why : library.Soname), -1);
            return true;
        }
        if (!VersionFunction(handle, library.VersionFunction)) {
            SV_LOG(QStringLiteral("AvLib version function missing"), llError,
                   QLatin1String(library.Soname) + QLatin1Char(' ') + QLatin1String(library.VersionFunction), -1);
            return true;
        }
    }
    return false;
}

QString GetAVcodecVersionText(std::span<const TAvLibrary> libraries)
{
    QString text = QStringLiteral("LibAv:(");
    for (const TAvLibrary& library : libraries) {
        text += QLatin1String(library.Name) + QLatin1Char('=');
        void* handle = Handle(library.Soname);
        const TVersionFunction version = handle ? VersionFunction(handle, library.VersionFunction) : nullptr;
        if (!version) {
            text += QStringLiteral("no version ");
            continue;
        }
        const unsigned v = version();
        text += QStringLiteral("%1.%2.%3 ").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
    }
    return text.trimmed() + QLatin1Char(')');
}
