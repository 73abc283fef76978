#include "sources/Zip.h"

#include "foundation/LibGenFile.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "platform/DateTime.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/NamedLock.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"
#include "scan/ArchiveEntries.h"

#include <QByteArrayView>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("Zip");

namespace {

std::atomic<uint32_t> gCaptureCounter{0};

// The column layout of the listing, 0-based: date and time, first attribute, size, path.
constexpr qsizetype kAttributeAt = 20;
constexpr qsizetype kSizeAt = 26;
constexpr qsizetype kSizeWidth = 12;
constexpr qsizetype kPathAt = 53;
// The program's exit codes beside success and its fatal error.
constexpr int32_t kExitOutOfMemory = 8;
constexpr int32_t kExitStopped = 255;

bool IsSeparator(QByteArrayView line)
{
    return line.size() >= 19 && line[0] == '-' && line.first(19) == QByteArrayView("-------------------");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits at [at, at + width) as a number; false when any is not a digit.
bool Digits(QByteArrayView line, qsizetype at, qsizetype width, int& value)
{
    value = 0;
    for (qsizetype i = at; i < at + width; ++i) {
        if (!IsDigit(line[i])) return false;
        value = value * 10 + (line[i] - '0');
    }
    return true;
}

// The listed date and time as a file time; blank columns give 0, a date that is none too.
bool ConvertTime(QByteArrayView line, int64_t& time)
{
    time = 0;
    if (line.first(19).trimmed().isEmpty()) return true;
    int year, month, day, hour, minute, second;
    if (!Digits(line, 0, 4, year) || !Digits(line, 5, 2, month) || !Digits(line, 8, 2, day) ||
        !Digits(line, 11, 2, hour) || !Digits(line, 14, 2, minute) || !Digits(line, 17, 2, second))
        return false;
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    FILETIME ft = 0;
    if (SystemTimeToFileTime(st, ft)) time = ft;
    return true;
}

// The listed date and time as a file time, reusing the line before's when they are the same:
// entries of one archive often share them, and the conversion costs more than the comparison.
bool ParseTime(QByteArrayView line, int64_t& time, QByteArrayView& lastListed, int64_t& lastTime)
{
    const QByteArrayView listed = line.first(19);
    if (listed == lastListed) {
        time = lastTime;
        return true;
    }
    if (!ConvertTime(line, time)) return false;
    lastListed = listed;
    lastTime = time;
    return true;
}

// Blanks, then at least one digit, to the column's end; all blanks is a size not known (the
// program gives none for some kinds, .bz2 among them).
bool ParseSize(QByteArrayView line, int64_t& size)
{
    qsizetype i = kSizeAt;
    const qsizetype end = kSizeAt + kSizeWidth;
    while (i < end && line[i] == ' ') ++i;
    if (i == end) {
        size = -1;
        return true;
    }
    int64_t value = 0;
    for (; i < end; ++i) {
        if (!IsDigit(line[i])) return false;
        value = value * 10 + (line[i] - '0');
    }
    size = value;
    return true;
}

enum class TLineKind { File, Folder, Unreadable };

// What the entry before had, as listed and as made: an entry of the same folder shares its
// text, one of the same date and time its file time.
struct TLastEntry {
    QByteArrayView ListedFolder;
    QString Folder;
    QByteArrayView ListedTime;
    int64_t Time = 0;
};

// Each "/"-separated component of the path, empty ones too, with where it starts; stops where
// `take` gives true, and gives whether it did.
template <class Take>
bool AnyComponent(QByteArrayView path, Take&& take)
{
    for (qsizetype start = 0; start <= path.size();) {
        qsizetype end = path.sliced(start).indexOf('/');
        end = end < 0 ? path.size() : start + end;
        if (take(path.sliced(start, end - start), start)) return true;
        start = end + 1;
    }
    return false;
}

// Whether the program matches the stored path to no name it is given, as it is or otherwise,
// and still rewrites the whole archive: a path with a "." or ".." component, or a leading "/".
bool IsUnmatchable(QByteArrayView path)
{
    if (path.startsWith('/')) return true;
    // Most paths have no component that begins with a dot: one look at the bytes tells.
    if (!path.startsWith('.') && path.indexOf("/.") < 0) return false;
    return AnyComponent(path, [](QByteArrayView part, qsizetype) {
        return part == QByteArrayView(".") || part == QByteArrayView("..");
    });
}

// The path without its "." components.
QByteArray WithoutDots(QByteArrayView path)
{
    QByteArray kept;
    AnyComponent(path, [&](QByteArrayView part, qsizetype start) {
        if (part != QByteArrayView(".")) {
            if (!kept.isEmpty() || start > 0) kept += '/';
            kept += part;
        }
        return false;
    });
    // A leading "./" left a leading "/".
    while (kept.startsWith('/') && !path.startsWith('/')) kept.remove(0, 1);
    return kept;
}

// The columns are ASCII up to the path, so a byte's place is the character's. Names keep
// bytes that are not UTF-8 (FileNameFromBytes), so they name the same entry when given back.
TLineKind ParseLine(QByteArrayView line, TZipEntry& entry, TLastEntry& last, QString* folderPath)
{
    if (line.size() <= kPathAt) return TLineKind::Unreadable;
    QByteArrayView path = line.sliced(kPathAt);
    QByteArray normal;
    if (IsUnmatchable(path)) {
        entry.Listed = FileNameFromBytes(path.data(), path.size());
        normal = WithoutDots(path);
        path = normal;
    }
    if (line[kAttributeAt] == 'D') {
        if (folderPath) *folderPath = FileNameFromBytes(path.data(), path.size());
        return TLineKind::Folder;
    }
    if (!ParseTime(line, entry.Time, last.ListedTime, last.Time) || !ParseSize(line, entry.Size))
        return TLineKind::Unreadable;
    const auto* slashAt = static_cast<const char*>(memrchr(path.data(), '/', size_t(path.size())));
    const qsizetype slash = slashAt ? slashAt - path.data() : -1;
    const QByteArrayView name = path.sliced(slash + 1);
    entry.Name = FileNameFromBytes(name.data(), name.size());
    if (slash >= 0) {
        const QByteArrayView folder = path.first(slash);
        if (!normal.isNull()) {
            // Its bytes go with `normal`: not kept as the next line's.
            entry.Folder = FileNameFromBytes(folder.data(), folder.size());
        } else {
            if (folder != last.ListedFolder) {
                last.ListedFolder = folder;
                last.Folder = FileNameFromBytes(folder.data(), folder.size());
            }
            entry.Folder = last.Folder;
        }
    }
    return TLineKind::File;
}

QString CaptureFolder() { return GetAppTempDir(); }

// A new capture file, 0600, made here and nowhere else (O_EXCL): a name that exists already,
// left by an earlier run, is passed over for the next number.
int OpenCaptureFile(const char* prefix, QString& name, int32_t& error)
{
    error = MakePrivateFolder(CaptureFolder());
    if (error != 0) return -1;
    const uint32_t thread = static_cast<uint32_t>(gettid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = CaptureFolder() + QLatin1Char('/') + ZipCaptureName(++gCaptureCounter, prefix, thread);
        const int fd = open(FileNameToBytes(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return fd;
        error = syserr::GetLastError();
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The whole capture, mapped. The program has ended, so its size is known; the pages come in by
// one call instead of a fault each, and nothing is copied: a listing runs to megabytes.
class TCaptureView {
public:
    explicit TCaptureView(int fd)
    {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            Error = syserr::GetLastError();
            return;
        }
        if (st.st_size == 0) return;
        void* at = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (at == MAP_FAILED) {
            Error = syserr::GetLastError();
            return;
        }
        mAt = at;
        mSize = size_t(st.st_size);
    }
    ~TCaptureView()
    {
        if (mAt) munmap(mAt, mSize);
    }
    TCaptureView(const TCaptureView&) = delete;
    TCaptureView& operator=(const TCaptureView&) = delete;

    QByteArrayView View() const { return {static_cast<const char*>(mAt), qsizetype(mSize)}; }
    int32_t Error = 0;

private:
    void* mAt = nullptr;
    size_t mSize = 0;
};

QString CommandLine(const QString& program, const QStringList& arguments)
{
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Equal but for the case of the letters A to Z.
bool SameAsciiCase(const QString& a, const QString& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i].unicode()) != LowerAscii(b[i].unicode())) return false;
    return true;
}

class TSystemZipRunner final : public IZipRunner {
public:
    TSevenZipResult Run(const TSevenZipRun& run) override { return RunSevenZip(run); }
    void Sleep(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool IsDiskSpaceShort() override
    {
        static const QString cache = GetCacheDir();
        return IsDiskSpaceShortAt(cache);
    }
};

class TZipEntries final : public IArchiveEntries {
public:
    int32_t ExtractEntry(const QString& archive, const QString& entryPath, const QString& folder,
                         const std::atomic<uint8_t>* stop) override
    {
        TZip zip(archive);
        zip.Stopped = [stop] { return stop && stop->load() != 0; };
        return zip.ExtractToCache(entryPath, folder);
    }
    int32_t ExtractEntries(const QString& archive, const QStringList& listedPaths, const QString& folder,
                           const std::atomic<uint8_t>* stop, const std::function<void(int32_t)>& progress) override
    {
        TZip zip(archive);
        zip.Stopped = [stop] { return stop && stop->load() != 0; };
        return zip.ExtractPaths(listedPaths, folder, progress);
    }
    int32_t DeleteEntry(const QString& archive, const QString& entryPath) override
    {
        TZip zip(archive);
        const int32_t result = zip.Delete(entryPath, TZipCapture::File);
        return ZipDeleteFault(result, zip.Output());
    }
    // One listing answers for an archive while it stays the same file: the whole-group question
    // asks for every entry of a group, and a large archive takes a second to list.
    bool HasEntry(const QString& archive, const QString& entryPath, uint64_t size, uint64_t time) override
    {
        thread_local TListed last;
        struct stat st {};
        if (stat(FileNameToBytes(archive).constData(), &st) != 0) return false;
        if (last.Archive != archive || !SameFile(last.File, st)) {
            last = TListed();
            TZip zip(archive);
            zip.List(TZipCapture::File);
            for (const TZipEntry& entry : zip.Entries())
                last.Entries.insert({entry.Path(), {entry.Size < 0 ? UINT64_MAX : uint64_t(entry.Size), uint64_t(entry.Time)}});
            last.Archive = archive;
            last.File = st;
        }
        const auto [from, to] = last.Entries.equal_range(entryPath);
        return std::any_of(from, to, [&](const auto& entry) { return entry.second == std::pair{size, time}; });
    }

private:
    struct TListed {
        QString Archive;
        struct stat File {};
        std::unordered_multimap<QString, std::pair<uint64_t, uint64_t>> Entries; // path: size, time
    };
    static bool SameFile(const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }
};

} // namespace

int32_t ZipDeleteFault(int32_t result, const QByteArray& said)
{
    switch (result) {
    case zip::kOk: return syserr::kSuccess;
    case zip::kNotAlone: return syserr::kEntryNotAlone;
    case zip::kNoSuchEntry: return syserr::kFileNotFound;
    case zip::kNotNamable: return syserr::kEntryNotNamable;
    case zip::kUnlisted: return syserr::kArchiveUnreadable;
    default: break;
    }
    if (said.contains("Is not archive") || said.contains("Cannot open the file as")) return syserr::kArchiveUnreadable;
    // "errno=13 : Permission denied"
    if (const qsizetype at = said.indexOf("errno="); at >= 0) {
        const int err = atoi(said.mid(at + 6, 6).constData());
        if (err > 0) return syserr::FromErrno(err);
    }
    if (result == kExitOutOfMemory) return syserr::kOutOfMemory;
    if (result == kExitStopped) return syserr::kCancelled;
    return syserr::kArchiveProgramFailed;
}

IArchiveEntries& ZipEntries()
{
    static TZipEntries entries;
    return entries;
}

bool IsUsableZipEntry(const TZipEntry& entry)
{
    if (entry.Name.isEmpty() || entry.Name == QLatin1String(".") || entry.Name == QLatin1String("..") ||
        entry.Name.contains(QChar(0)) || entry.Folder.contains(QChar(0)) || entry.Listed.startsWith(QLatin1Char('/')))
        return false;
    if (entry.Folder.isEmpty()) return true;
    for (QStringView part : QStringView(entry.Folder).split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String("..")) return false;
    return true;
}

int32_t ParseZipListing(QByteArrayView all, std::vector<TZipEntry>& entries, const QString& archive,
                        std::vector<QString>* folders)
{
    int32_t unreadable = 0;
    bool inList = false;
    // A listing line takes some 60 bytes or more.
    entries.reserve(entries.size() + size_t(all.size() / 60));
    TLastEntry last;
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.sliced(start).indexOf('\n');
        end = end < 0 ? all.size() : start + end;
        QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (IsSeparator(line)) {
            if (inList) break;
            inList = true;
            continue;
        }
        if (!inList) continue;
        TZipEntry entry;
        QString folder;
        switch (ParseLine(line, entry, last, folders ? &folder : nullptr)) {
        case TLineKind::File:
            entries.push_back(std::move(entry));
            break;
        case TLineKind::Folder:
            if (folders) folders->push_back(std::move(folder));
            break;
        case TLineKind::Unreadable:
            ++unreadable;
            SV_LOG(QStringLiteral("TZip::ParseList skipped a line!"), llWarning,
                   archive + QStringLiteral("\r\n") + FileNameFromBytes(line.data(), line.size()), -1);
            break;
        }
    }
    return unreadable;
}

std::vector<uint8_t> ZipEntriesAlone(const std::vector<TZipEntry>& entries, const std::vector<QString>& folders)
{
    std::unordered_map<QString, int32_t> paths;
    paths.reserve(entries.size());
    for (const TZipEntry& entry : entries) ++paths[entry.Path()];
    // Every folder a path lies in, listed or not, with its parents.
    std::unordered_set<QString> taken;
    const auto take = [&taken](const QString& folder) {
        for (QStringView f(folder); !f.isEmpty();) {
            if (!taken.insert(f.toString()).second) break;
            const qsizetype at = f.lastIndexOf(QLatin1Char('/'));
            f = at < 0 ? QStringView() : f.left(at);
        }
    };
    for (const QString& folder : folders) take(folder);
    const QString* lastFolder = nullptr;
    for (const TZipEntry& entry : entries) {
        if (lastFolder && entry.Folder == *lastFolder) continue;
        lastFolder = &entry.Folder;
        take(entry.Folder);
    }
    std::vector<uint8_t> alone(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString path = entries[i].Path();
        alone[i] = paths[path] == 1 && !taken.count(path);
    }
    return alone;
}

bool IsDiskSpaceShortAt(const QString& folder)
{
    struct statvfs vfs {};
    if (statvfs(FileNameToBytes(folder).constData(), &vfs) != 0) return false;
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < zip::kMinFreeBytes;
}

IZipRunner& SystemZipRunner()
{
    static TSystemZipRunner runner;
    return runner;
}

int32_t ZipSlotCount(uint32_t physicalCores)
{
    return std::clamp(static_cast<int32_t>(std::min<uint32_t>(physicalCores, 1000)) - 1, 1, zip::kMaxSlots);
}

QString TZipSlots::SlotPath(int32_t index) const
{
    return mFolder + QStringLiteral("/ZipExtract_") + QString::number(index) + QStringLiteral(".lock");
}

TFd TZipSlots::Take(const std::function<bool()>& stopped, int32_t& error) const
{
    error = 0;
    if (mFolder.isEmpty()) {
        error = syserr::kPathNotFound;
        return TFd();
    }
    for (;;) {
        if (stopped && stopped()) {
            error = zip::kStopped;
            return TFd();
        }
        for (int32_t i = 0; i < mCount; ++i) {
            const TNamedLock lock = TakeNamedLock(SlotPath(i));
            if (lock.State == TLockState::Taken) return TFd(lock.Descriptor);
            if (lock.State == TLockState::Failed) {
                error = lock.Error;
                return TFd();
            }
        }
        // flock has no timed wait: look again shortly, and at the stop request meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(zip::kSlotPollMs));
    }
}

namespace {
std::atomic<const TZipSlots*> gSlots{nullptr};
} // namespace

void InitZipSemaphore()
{
    static const TZipSlots slots(GetRuntimeDir(), ZipSlotCount(GetPhysicalCoreCount()));
    gSlots = &slots;
}

const TZipSlots& ZipSlots()
{
    static const TZipSlots none(QString(), 0);
    const TZipSlots* slots = gSlots.load();
    return slots ? *slots : none;
}

QString ZipCaptureName(uint32_t n, const char* prefix, uint32_t threadId)
{
    return QStringLiteral("ZipOutput_") + QString::number(n) + QLatin1Char('_') + QLatin1String(prefix) +
           QStringLiteral("%1").arg(threadId, 8, 16, QLatin1Char('0')).toUpper() + QStringLiteral(".txt");
}

TZip::TZip(const QString& archivePath, IZipRunner* runner, const TZipSlots* slots)
    : mArchivePath(archivePath),
      mRunner(runner ? *runner : SystemZipRunner()),
      mSlots(slots ? *slots : ZipSlots()),
      mProgram(GetSevenZipProgram())
{
}

TZip::~TZip() { Close(); }

void TZip::Close()
{
    mEntries.clear();
    mFolders.clear();
    mOutput.clear();
}

QStringList TZip::ListArguments(const QString& archive)
{
    return {QStringLiteral("l"), QStringLiteral("-sccUTF-8"), QStringLiteral("-bd"), QStringLiteral("-p"),
            QStringLiteral("-spd"), QStringLiteral("--"), archive};
}

QStringList TZip::DeleteArguments(const QString& archive, const QString& entry)
{
    return {QStringLiteral("d"), QStringLiteral("-bd"), QStringLiteral("-spd"), QStringLiteral("--"), archive, entry};
}

QStringList TZip::ExtractArguments(const QString& archive, const QString& entry, const QString& folder)
{
    // Run in the folder, when there is one (TSevenZipRun::Folder).
    QStringList arguments{QStringLiteral("e"), QStringLiteral("-y")};
    if (!folder.isEmpty()) arguments << QLatin1String(sevenzip::kIntoFolder);
    arguments << QStringLiteral("-bd") << QStringLiteral("-spd") << QStringLiteral("--")
              << (folder.isEmpty() ? archive : SevenZipAbsolutePath(archive)) << entry;
    return arguments;
}

QStringList TZip::ExtractListArguments(const QString& archive, const QString& listFile)
{
    // Run in the folder (TSevenZipRun::Folder). The names as bytes, as the listing gave them;
    // no wildcards in them. The progress indicator is the only output, and says how far the run is.
    return {QStringLiteral("x"),
            QStringLiteral("-y"),
            QLatin1String(sevenzip::kIntoFolder),
            QStringLiteral("-bso0"),
            QStringLiteral("-bsp1"),
            QStringLiteral("-spd"),
            QStringLiteral("-scsUTF-8"),
            QStringLiteral("-i@") + SevenZipAbsolutePath(listFile),
            QStringLiteral("--"),
            SevenZipAbsolutePath(archive)};
}

int32_t TZip::Run(const QStringList& arguments, const QString& folder, const char* prefix, TZipCapture capture,
                  const char* function, const std::function<void(QByteArrayView)>& take,
                  const std::function<void(QByteArrayView)>& said)
{
    mArguments = arguments;
    mOutput.clear();
    TSevenZipRun run;
    run.Program = mProgram;
    run.Arguments = arguments;
    run.Folder = folder;
    run.Output = said;
    TFd output;
    QString captureName;
    if (capture == TZipCapture::File) {
        int32_t error = 0;
        output.Reset(OpenCaptureFile(prefix, captureName, error));
        if (!output.Valid())
            LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Create output zip file failed!"), llError,
                     captureName, error);
        // Without its file the program still runs; what it says is lost.
        run.OutputDescriptor = output.Get();
    }
    const TSevenZipResult done = mRunner.Run(run);
    int32_t code = zip::kFailed;
    if (done.End == TSevenZipEnd::Exited) code = done.Code;
    if (done.End == TSevenZipEnd::TimedOut) code = -1;
    // The mapping outlives the file: the capture is gone before anything reads it.
    std::optional<TCaptureView> captured;
    if (output.Valid()) {
        // A failed run's words are kept too: they name the error the program met.
        if (code == 0 || !take) {
            captured.emplace(output.Get());
            if (captured->Error != 0)
                LogWrite(kSourceUnit, __LINE__, "LoadOutputFile", QStringLiteral("Open output zip file failed!"),
                         llError, captureName, captured->Error);
        }
        output.Reset();
        if (const int32_t err = DeleteFileRetry(captureName, 2, 100))
            LogWrite(kSourceUnit, __LINE__, "End", QStringLiteral("File temp deletion failed!!"), llWarning,
                     captureName, err);
    }
    if (captured && take) take(captured->View());
    else if (captured) mOutput = captured->View().toByteArray();
    if (done.End != TSevenZipEnd::NotStarted && code != 0)
        LogWrite(kSourceUnit, __LINE__, "End", QStringLiteral("Zip.exe Exit code error!"), llError,
                 CommandLine(mProgram, arguments) + QStringLiteral("\r\nExitCode=") + QString::number(code));
    return code;
}

int32_t TZip::List(TZipCapture capture)
{
    if (capture == TZipCapture::None) return zip::kFailed;
    LogWrite(kSourceUnit, __LINE__, "List", QStringLiteral("TZip::List enter"), llInfoData, mArchivePath);
    mEntries.clear();
    mFolders.clear();
    // Parsed where it lies: the listing itself is not kept.
    const int32_t result = Run(ListArguments(mArchivePath), QString(), "LIST_", capture, "List", [this](QByteArrayView said) {
        ParseZipListing(said, mEntries, mArchivePath, &mFolders);
    });
    LogWrite(kSourceUnit, __LINE__, "List", QStringLiteral("TZip::List exit"), llInfoData, mArchivePath);
    return result;
}

int32_t TZip::Delete(const QString& entryPath, TZipCapture capture)
{
    LogWrite(kSourceUnit, __LINE__, "Delete", QStringLiteral("TZip::Delete enter"), llInfoData, entryPath);
    if (capture == TZipCapture::None) return zip::kFailed;
    // The program deletes every entry of the path and everything below a folder of that name:
    // only an entry that is alone in the listing taken now goes.
    int32_t result = List(capture) == 0 ? zip::kOk : zip::kUnlisted;
    const TZipEntry* found = nullptr;
    if (result == 0) {
        const std::vector<uint8_t> alone = ZipEntriesAlone(mEntries, mFolders);
        bool namesake = false;
        for (size_t i = 0; i < mEntries.size(); ++i) {
            if (mEntries[i].Path() != entryPath) continue;
            if (alone[i]) found = &mEntries[i];
            else namesake = true;
        }
        if (!found && !namesake)
            namesake = std::find(mFolders.begin(), mFolders.end(), entryPath) != mFolders.end();
        if (!found) {
            result = namesake ? zip::kNotAlone : zip::kNoSuchEntry;
            LogWrite(kSourceUnit, __LINE__, "Delete",
                     namesake ? QStringLiteral("TZip::Delete refused: the path is not the entry's alone!")
                              : QStringLiteral("TZip::Delete: no such entry!"),
                     llWarning, mArchivePath + QStringLiteral("\r\n") + entryPath, -1);
        }
    }
    // The program drops no "." or ".." component, nor a leading "/", of a stored path when it
    // matches a name: given "./a.txt" or "a.txt" it deletes nothing and still rewrites the
    // whole archive.
    if (found && !found->Listed.isEmpty()) {
        result = zip::kNotNamable;
        LogWrite(kSourceUnit, __LINE__, "Delete", QStringLiteral("TZip::Delete refused: the program cannot name the entry!"),
                 llWarning, mArchivePath + QStringLiteral("\r\n") + found->Listed, -1);
    } else if (found) {
        result = Run(DeleteArguments(mArchivePath, found->Path()), QString(), "DELETE_", capture, "Delete");
        if (result == 0 && !mOutput.contains("Delete data from archive: 1 file,")) result = zip::kFailed;
    }
    LogWrite(kSourceUnit, __LINE__, "Delete", QStringLiteral("TZip::Delete exit"), llInfoData, entryPath);
    return result;
}

int32_t TZip::InSlot(const QString& detail, const std::function<int32_t()>& run)
{
    if (mRunner.IsDiskSpaceShort()) {
        LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("TZip::Extract failed! NotEnoughMemory!"),
                 llWarning, detail);
        return zip::kDiskSpaceShort;
    }
    int32_t error = 0;
    const TFd slot = mSlots.Take(Stopped, error);
    if (slot.Valid()) return run();
    if (error == zip::kStopped) return zip::kStopped;
    LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("TZip::Extract no slot!"), llError, mSlots.SlotPath(0),
             error);
    return zip::kFailed;
}

int32_t TZip::Extract(const QString& entryPath, const QString& folder, TZipCapture capture)
{
    mOutput.clear();
    LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("TZip::Extract enter"), llInfoData, entryPath);
    const int32_t result = InSlot(entryPath, [&] {
        const int32_t code = Run(ExtractArguments(mArchivePath, entryPath, folder), folder, "EXTRACT_", capture, "Extract");
        if (code != 0 || capture != TZipCapture::File) return code;
        return !mOutput.contains("No files to process") && mOutput.contains("Everything is Ok") ? 0 : zip::kFailed;
    });
    LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("TZip::Extract exit"), llInfoData, entryPath);
    return result;
}

bool TZip::IsListFilePath(const QString& path)
{
    return !path.isEmpty() && !path.front().isSpace() && !path.back().isSpace() && !path.contains(QLatin1Char('\n')) &&
           !path.contains(QLatin1Char('\r'));
}

int32_t TZip::ExtractPaths(const QStringList& listedPaths, const QString& folder,
                           const std::function<void(int32_t percent)>& progress)
{
    LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("TZip::ExtractPaths enter"), llInfoData,
             mArchivePath + QStringLiteral(" (") + QString::number(listedPaths.size()) + QLatin1Char(')'));
    QByteArray list;
    for (const QString& path : listedPaths)
        if (IsListFilePath(path)) list += FileNameToBytes(path) + '\n';
    QString listName;
    int32_t error = 0;
    TFd listFile(OpenCaptureFile("XLIST_", listName, error));
    int32_t result = zip::kFailed;
    if (!listFile.Valid()) {
        LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("Create output zip file failed!"), llError, listName,
                 error);
    } else if (const int32_t written = WriteAll(listFile.Get(), list)) {
        LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("Create output zip file failed!"), llError, listName,
                 written);
    } else {
        listFile.Reset();
        TZipPercent percent;
        int32_t shown = -1;
        const auto said = [&](QByteArrayView bytes) {
            const int32_t now = percent.Feed(bytes);
            if (now > shown) progress(shown = now);
        };
        result = InSlot(mArchivePath, [&] {
            return Run(ExtractListArguments(mArchivePath, listName), folder, "EXTRACT_", TZipCapture::None, "Extract",
                       {}, progress ? std::function<void(QByteArrayView)>(said) : std::function<void(QByteArrayView)>());
        });
    }
    listFile.Reset();
    if (!listName.isEmpty()) unlink(FileNameToBytes(listName).constData());
    LogWrite(kSourceUnit, __LINE__, "Extract", QStringLiteral("TZip::ExtractPaths exit"), llInfoData, mArchivePath);
    return result;
}

int32_t TZip::ExtractRetry(const QString& entryPath, const QString& folder, TZipCapture capture)
{
    int32_t result = Extract(entryPath, folder, capture);
    for (int32_t wait : {200, 400}) {
        if (result != zip::kFatal) break;
        mRunner.Sleep(wait);
        result = Extract(entryPath, folder, capture);
    }
    return result;
}

int32_t TZip::ExtractToCache(const QString& entryPath, const QString& folder)
{
    const QString target = folder + QLatin1Char('/') + entryPath.mid(entryPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QByteArray native = FileNameToBytes(target);
    for (int32_t pass = 0; pass < 3; ++pass) {
        const int32_t result = ExtractRetry(entryPath, folder, TZipCapture::None);
        if (result != 0) return result;
        struct stat st {};
        if (stat(native.constData(), &st) == 0) return 0;
        if (pass < 2) mRunner.Sleep(pass == 0 ? 200 : 400);
    }
    return 0;
}

int32_t TZipPercent::Feed(QByteArrayView bytes)
{
    int32_t last = -1;
    for (const char c : bytes) {
        if (c == '\b') {
            mState = TState::Erased;
        } else if (mState == TState::Erased && c == ' ') {
        } else if (mState != TState::Other && IsDigit(c)) {
            mValue = (mState == TState::Digits ? mValue : 0) * 10 + (c - '0');
            mState = mValue > 100 ? TState::Other : TState::Digits;
        } else {
            if (mState == TState::Digits && c == '%') last = mValue;
            mState = TState::Other;
        }
    }
    return last;
}

const TZipEntry* TZip::FindEntry(const QString& path) const
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString folder = slash < 0 ? QString() : path.left(slash);
    for (const TZipEntry& entry : mEntries)
        if (SameAsciiCase(entry.Name, name) && SameAsciiCase(entry.Folder, folder)) return &entry;
    return nullptr;
}
