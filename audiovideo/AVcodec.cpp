/*
 * Opens the FFmpeg libraries with dlopen and fills the table Av through dlsym. One macro list
 * yields names paired with setters; AvLibraries groups them by library, and LoadAVcodecDlls walks
 * the groups, turning any gap into a failed load. Handles are kept until the process ends, so the
 * version text works from them without the table. Handle list, load flag and table are shared
 * without a lock.
 */
#include "audiovideo/AVcodec.h"

#include "audiovideo/AVproperties.h"
#include "foundation/Logs.h"
#include "metadata/FileProperties.h"

#include <dlfcn.h>

#include <string_view>
#include <utility>
#include <vector>

constexpr QLatin1String kSourceUnit("AVcodec");

TAvFunctions Av;
std::mutex DecoderOpenLock;

namespace {

using TVersionFunction = unsigned (*)();

struct TNamedEntryPoint {
    std::string_view Library;
    TAvEntryPoint EntryPoint;
};

// The same token gives both the symbol name and the member of Av, so the two cannot drift apart.
// The lambda captures nothing, which lets it convert to the plain function pointer in Set.
#define SV_AV_ENTRY(library, name)                                                                              \
    {#library, {#name, [](void* address) { Av.name = reinterpret_cast<decltype(Av.name)>(address); }}},
const TNamedEntryPoint kEntryPoints[] = {SV_AV_ENTRY_POINTS(SV_AV_ENTRY)};
#undef SV_AV_ENTRY

// Filters by name, so entries of one library need not stand together in the list: av_dict_get
// comes after avformat ones. An entry under a library name not asked for below would stay null
// unreported.
std::vector<TAvEntryPoint> EntryPointsOf(std::string_view library)
{
    std::vector<TAvEntryPoint> out;
    for (const TNamedEntryPoint& entry : kEntryPoints)
        if (entry.Library == library) out.push_back(entry.EntryPoint);
    return out;
}

// The vectors must be declared before Libraries, because members are initialised in that order and
// each span points into its vector. A copy's spans would still point into the original.
struct TDefaultTable {
    std::vector<TAvEntryPoint> Avutil = EntryPointsOf("avutil");
    std::vector<TAvEntryPoint> Avcodec = EntryPointsOf("avcodec");
    std::vector<TAvEntryPoint> Avformat = EntryPointsOf("avformat");
    std::vector<TAvEntryPoint> Swscale = EntryPointsOf("swscale");
    std::vector<TAvEntryPoint> Swresample = EntryPointsOf("swresample");
    TAvLibrary Libraries[5] = {
        {"libavutil:", "libavutil.so.57", "avutil_version", Avutil},
        {"libavcodec:", "libavcodec.so.59", "avcodec_version", Avcodec},
        {"libavformat:", "libavformat.so.59", "avformat_version", Avformat},
        {"libswscale:", "libswscale.so.6", "swscale_version", Swscale},
        {"libswresample:", "libswresample.so.4", "swresample_version", Swresample},
    };
};

// Every library opened so far, by soname.
std::vector<std::pair<QByteArray, void*>>& Opened()
{
    static std::vector<std::pair<QByteArray, void*>> opened;
    return opened;
}

// With open false this only looks up and loads nothing. A failed dlopen is not remembered, so the
// next load tries again.
void* Handle(const char* soname, bool open)
{
    for (const auto& [name, handle] : Opened())
        if (name == soname) return handle;
    if (!open) return nullptr;
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle) Opened().emplace_back(QByteArray(soname), handle);
    return handle;
}

bool gLoaded = false;

void ClearTable(std::span<const TAvLibrary> libraries)
{
    for (const TAvLibrary& library : libraries)
        for (const TAvEntryPoint& entry : library.EntryPoints) entry.Set(nullptr);
}

} // namespace

std::span<const TAvLibrary> AvLibraries()
{
    static const TDefaultTable table;
    return table.Libraries;
}

bool LoadAVcodecDlls(std::span<const TAvLibrary> libraries)
{
    gLoaded = false;
    bool failed = false;
    for (const TAvLibrary& library : libraries) {
        void* handle = Handle(library.Soname, true);
        if (!handle) {
            const char* why = dlerror();
            SV_LOG(QStringLiteral("AvLib not loaded"), llError, QString::fromLocal8Bit(why ? why : library.Soname), -1);
            failed = true;
            continue; // the others are still tried, so the log names every missing one
        }
        const QLatin1String soname(library.Soname);
        // The entries are still bound after this failure, so the log names every missing one.
        if (!dlsym(handle, library.VersionFunction)) {
            SV_LOG(QStringLiteral("AvLib version function missing"), llError,
                   soname + QLatin1Char(' ') + QLatin1String(library.VersionFunction), -1);
            failed = true;
        }
        for (const TAvEntryPoint& entry : library.EntryPoints) {
            void* address = dlsym(handle, entry.Name);
            entry.Set(address);
            if (address) continue;
            SV_LOG(QStringLiteral("AvLib entry point missing"), llError,
                   soname + QLatin1Char(' ') + QLatin1String(entry.Name), -1);
            failed = true;
        }
    }
    // Half a table is never used: a codec object checks the load, not each entry.
    if (failed) ClearTable(libraries);
    gLoaded = !failed;
    // The provider asks the libraries for what audio and video files hold, while they are loaded.
    SetMediaPropertySourceFactory(&NewAvPropertySource);
    return failed;
}

bool AvLoaded() { return gLoaded; }

QString VersionToText(uint32_t version)
{
    // Padding to six digits keeps the cuts at 0, 2 and 4 aligned: 0x040864 gives "040864", then
    // 04, 08 and 64, read as 4.8.100. Unpadded, "40864" would be cut into 40, 86 and 4.
    const QString hex = QStringLiteral("%1").arg(version, 6, 16, QLatin1Char('0')).toUpper();
    const auto part = [&hex](int at) { return QString::number(hex.mid(at, 2).toUInt(nullptr, 16)); };
    return part(0) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(4);
}

QString GetAVcodecVersionText(std::span<const TAvLibrary> libraries)
{
    QString text = QStringLiteral("LibAv:(");
    for (size_t i = 0; i < libraries.size(); ++i) {
        const TAvLibrary& library = libraries[i];
        // Asks only for handles already open and calls through dlsym, not Av, so versions can be
        // reported even after a failed load has cleared the table.
        void* handle = Handle(library.Soname, false);
        const auto version = handle ? reinterpret_cast<TVersionFunction>(dlsym(handle, library.VersionFunction)) : nullptr;
        if (!version) {
            text += QLatin1String(library.VersionFunction) + QStringLiteral(" function not found! ");
            continue;
        }
        text += QLatin1String(library.Prefix) + VersionToText(version());
        if (i + 1 < libraries.size()) text += QLatin1Char(' ');
    }
    return text + QLatin1Char(')');
}

// The handles stay listed, so a later load binds again without another dlopen.
void UnloadAVcodec()
{
    // The libraries stay mapped to the end of the process: closing them gains nothing at exit,
    // and what they allocated when they were loaded would then be lost.
    gLoaded = false;
    ClearTable(AvLibraries());
}
