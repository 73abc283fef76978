#include "sources/walk/FolderWalk.h"

#include "foundation/DiskInfo.h"
#include "foundation/LibGenPath.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/KernelFs.h"
#include "platform/MountTable.h"
#include "platform/SysError.h"
#include "foundation/Logs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace walk {

namespace {

constexpr QLatin1String kSourceUnit("PrepareGroupPool");

QString LastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// statx of a name below an open folder (dirFd AT_FDCWD for a whole path); errno on failure.
int StatxAt(int dirFd, const char* name, bool follow, struct statx& st)
{
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return errno;
    return 0;
}

int StatxAt(int dirFd, const QByteArray& name, bool follow, struct statx& st)
{
    return StatxAt(dirFd, name.constData(), follow, st);
}

// realpath() of a path; errno on failure.
int RealPathOf(const QByteArray& path, QByteArray& real)
{
    char* resolved = realpath(path.constData(), nullptr);
    if (!resolved) return errno;
    real = QByteArray(resolved);
    free(resolved);
    return 0;
}

// A mount point's root (the trash folders lie directly below it).
bool IsVolumeRoot(const QString& path)
{
    if (path == QLatin1String("/")) return true;
    struct stat self {}, parent {};
    if (stat(FileNameToBytes(path).constData(), &self) != 0) return false;
    if (stat(FileNameToBytes(path + QLatin1String("/..")).constData(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// The freedesktop trash of a volume: ".Trash" or ".Trash-<uid>".
bool IsVolumeTrashName(const QString& name)
{
    return name == QLatin1String(".Trash") || name.startsWith(QLatin1String(".Trash-"));
}

// How many folders of one walk hold a handle at once; deeper ones are opened again when needed.
constexpr size_t kMaxOpenFolders = 16;

int OpenFolderAt(int dirFd, const QByteArray& name, bool follow)
{
    return openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

// The names in the order of their bytes, their types with them. The system lists a folder in
// an order of its own, which differs between file systems and after a copy: sorted, the same
// files are found in one order wherever they lie, and the first of a group is the same file.
void SortListing(QByteArray& names, std::vector<uint8_t>& types)
{
    if (types.size() < 2) return;
    const char* text = names.constData();
    std::vector<qsizetype> at(types.size()); // where each name starts
    qsizetype next = 0;
    for (qsizetype& start : at) {
        start = next;
        next += qsizetype(strlen(text + next)) + 1;
    }
    const auto before = [text](qsizetype a, qsizetype b) { return strcmp(text + a, text + b) < 0; };
    if (std::is_sorted(at.begin(), at.end(), before)) return;
    std::vector<uint32_t> order(at.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return before(at[a], at[b]); });
    QByteArray sorted;
    sorted.reserve(names.size());
    std::vector<uint8_t> sortedTypes;
    sortedTypes.reserve(types.size());
    for (const uint32_t i : order) {
        sorted.append(text + at[i], qsizetype(strlen(text + at[i])) + 1);
        sortedTypes.push_back(types[i]);
    }
    names.swap(sorted);
    types.swap(sortedTypes);
}

// The entry names of an open folder, "." and ".." left out, each ended by a 0 byte, in the
// order of their bytes, and their types as the listing gives them (DT_DIR ...); errno on
// failure. One block for all: a name apiece would cost an allocation each.
int ListFolder(int fd, QByteArray& names, std::vector<uint8_t>& types)
{
    alignas(8) char buffer[32768];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0) return errno;
        if (n == 0) {
            SortListing(names, types);
            return 0;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            names.append(entry->d_name, qsizetype(strlen(entry->d_name)) + 1);
            types.push_back(entry->d_type);
        }
    }
}

// A folder read ahead of the walk by a helper: its listing and the status of each name, found
// as the walk would find them. The walk takes them in its own order, or reads the folder itself.
struct TReadAhead {
    enum TState { Waiting, Reading, Done, Gone };
    QByteArray Path;
    std::atomic<TState> State{Waiting}; // changed under the read-ahead's lock
    bool Dropped = false; // while it was read: nobody takes it
    bool Ok = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    QByteArray Entries;
    std::vector<uint8_t> Types;
    std::vector<struct statx> Stats;

    void Read()
    {
        const int fd = OpenFolderAt(AT_FDCWD, Path, false);
        if (fd < 0) return;
        struct stat self {};
        if (fstat(fd, &self) == 0 && ListFolder(fd, Entries, Types) == 0) {
            Device = self.st_dev;
            Inode = self.st_ino;
            Stats.resize(Types.size());
            const char* name = Entries.constData();
            for (struct statx& st : Stats) {
                if (StatxAt(fd, name, false, st) != 0) st.stx_mask = 0;
                name += strlen(name) + 1;
            }
            Ok = true;
        }
        ::close(fd);
    }

    // What it holds while nobody has taken it, in names: the read-ahead's bound.
    size_t Weight() const { return Types.size() + 16; }
};

// A folder on the walk's way down from its root. Its names are read when it is entered, so
// its handle may be closed while its sub-folders are walked.
struct TWalkFolder {
    qsizetype PathLength = 0; // of its path, which the walk holds for the deepest folder only
    QByteArray Name;          // below its parent
    bool ViaLink = false;
    bool Real = false; // its path holds no link
    bool HoldsShares = false; // a share is mounted on one of its names
    QByteArray PathBytes; // made for its first link, or for the helpers to read its sub-folders
    uint64_t Serial = 0;  // of its walk
    dev_t Device = 0;
    ino_t Inode = 0;
    int Fd = -1;
    QByteArray Entries;
    std::vector<uint8_t> Types;     // of each name, as listed
    std::vector<struct statx> Stats; // of each name when a helper read the folder; stx_mask 0: not read
    qsizetype Next = 0; // where the next name starts
    size_t Index = 0;   // of the next name
    // Its sub-folders given to the read-ahead, by the index of their names.
    std::vector<std::pair<size_t, std::shared_ptr<TReadAhead>>> Ahead;
    size_t AheadNext = 0;
};

// The real path of a link, found with fewer system calls than realpath(): the walk knows that
// its folder's path holds no link, so only the target's own parts are looked at, and folders
// found real once are remembered. Anything unusual (a link on the way, a name too long) is left
// to realpath().
class TLinkResolver {
public:
    // folder: the path of the folder that holds the link, dirFd open on it; folderIsReal: that
    // path holds no link. errno on failure.
    int RealPath(int dirFd, const QByteArray& name, const QByteArray& folder, bool folderIsReal, QByteArray& real)
    {
        real.clear();
        if (folderIsReal && Resolve(dirFd, name, folder, real)) return 0;
        return RealPathOf(folder == "/" ? "/" + name : folder + '/' + name, real);
    }

private:
    static constexpr qsizetype kMaxKnown = 4096;

    bool Resolve(int dirFd, const QByteArray& name, const QByteArray& folder, QByteArray& real)
    {
        char text[PATH_MAX];
        const ssize_t n = readlinkat(dirFd, name.constData(), text, sizeof text);
        if (n <= 0 || n == ssize_t(sizeof text)) return false;
        const QByteArrayView target(text, n);
        // "/" is the empty path here: its parts each add "/name".
        real = target.startsWith('/') || folder == "/" ? QByteArray() : folder;
        for (qsizetype at = 0; at <= target.size();) {
            qsizetype end = target.indexOf('/', at);
            if (end < 0) end = target.size();
            const QByteArrayView part = target.sliced(at, end - at);
            at = end + 1;
            if (part.isEmpty() || part == ".") continue;
            if (part == "..") {
                // The parent of a path without links is its text's parent.
                real.truncate(std::max<qsizetype>(real.lastIndexOf('/'), 0));
                continue;
            }
            real += '/';
            real += part;
            if (IsAncestor(real, folder) || mKnownFolders.contains(real)) continue;
            // Not a link: the only answer that lets the text stand for the file.
            char none[1];
            if (readlink(real.constData(), none, sizeof none) >= 0 || errno != EINVAL) return false;
            if (at <= target.size()) Remember(real);
        }
        if (real.isEmpty()) real = "/";
        return true;
    }

    // A folder on the way to the link's own folder, whose path holds no link.
    static bool IsAncestor(const QByteArray& path, const QByteArray& folder)
    {
        return folder.startsWith(path) && (folder.size() == path.size() || folder.at(path.size()) == '/');
    }

    void Remember(const QByteArray& folder)
    {
        if (mKnownFolders.size() >= kMaxKnown) mKnownFolders.clear();
        mKnownFolders.insert(folder);
    }

    QSet<QByteArray> mKnownFolders; // checked to be no link
};

// The walk's folders, root first: no recursion, so no depth overflows the stack, and at most
// kMaxOpenFolders handles, so no depth runs out of them. A closed folder is opened again from
// its child (through "..") or, name by name, from the nearest open one above it; each time
// checked to be the same folder.
class TFolderStack {
public:
    TFolderStack() = default;
    TFolderStack(const TFolderStack&) = delete;
    TFolderStack& operator=(const TFolderStack&) = delete;
    ~TFolderStack()
    {
        while (!mFolders.empty()) Pop();
    }

    bool Empty() const { return mFolders.empty(); }
    TWalkFolder& Top() { return mFolders.back(); }
    template <class F>
    void ForEach(F f)
    {
        for (TWalkFolder& folder : mFolders) f(folder);
    }

    // Opens and lists a folder below the top one (the root by its path); errno when it cannot.
    // What a helper read of it stands for the listing when it is the same folder.
    int Push(const QString& path, const QByteArray& name, bool viaLink, const struct statx& target,
             TReadAhead* ahead)
    {
        TWalkFolder folder;
        folder.PathLength = path.size();
        if (mFolders.empty()) mRoot = FileNameToBytes(path);
        folder.Name = name;
        folder.ViaLink = viaLink;
        if (mFolders.empty()) {
            QByteArray real;
            folder.Real = RealPathOf(mRoot, real) == 0 && real == mRoot;
        } else {
            folder.Real = Top().Real && !viaLink;
        }
        folder.Device = makedev(target.stx_dev_major, target.stx_dev_minor);
        folder.Inode = target.stx_ino;
        const int fd = mFolders.empty() ? OpenFolderAt(AT_FDCWD, mRoot, true)
                                        : OpenFolderAt(Top().Fd, name, viaLink);
        if (fd < 0) return errno;
        if (ahead && ahead->Ok && ahead->Device == folder.Device && ahead->Inode == folder.Inode) {
            folder.Entries = std::move(ahead->Entries);
            folder.Types = std::move(ahead->Types);
            folder.Stats = std::move(ahead->Stats);
        } else if (const int err = ListFolder(fd, folder.Entries, folder.Types)) {
            ::close(fd);
            return err;
        }
        mFolders.push_back(std::move(folder));
        Adopt(mFolders.size() - 1, fd);
        return 0;
    }

    void Pop()
    {
        const size_t child = mFolders.size() - 1;
        if (child > 0 && mFolders[child - 1].Fd < 0 && mFolders[child].Fd >= 0) {
            const int fd = OpenFolderAt(mFolders[child].Fd, QByteArrayLiteral(".."), false);
            if (fd >= 0 && IsFolder(fd, mFolders[child - 1])) Adopt(child - 1, fd);
            else if (fd >= 0) ::close(fd);
        }
        Close(child);
        mFolders.pop_back();
    }

    // The top folder's handle, opened again when it was closed; -1 with errno.
    int TopFd(int& err)
    {
        const size_t top = mFolders.size() - 1;
        if (mFolders[top].Fd >= 0) return mFolders[top].Fd;
        size_t from = top;
        while (from > 0 && mFolders[from - 1].Fd < 0) --from;
        int fd = -1;
        for (size_t i = from; i <= top; ++i) {
            const int parent = i == 0 ? AT_FDCWD : (i == from ? mFolders[i - 1].Fd : fd);
            const int next = i == 0 ? OpenFolderAt(AT_FDCWD, mRoot, true)
                                    : OpenFolderAt(parent, mFolders[i].Name, mFolders[i].ViaLink);
            err = next < 0 ? errno : ENOENT; // a folder put in another's place counts as gone
            if (i != from && fd >= 0) ::close(fd);
            fd = next;
            if (fd >= 0 && !IsFolder(fd, mFolders[i])) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0) return -1;
        }
        Adopt(top, fd);
        return fd;
    }

private:
    static bool IsFolder(int fd, const TWalkFolder& folder)
    {
        struct stat st {};
        return fstat(fd, &st) == 0 && st.st_dev == folder.Device && st.st_ino == folder.Inode;
    }

    void Adopt(size_t index, int fd)
    {
        // The shallowest handles go first: they are needed last.
        while (mOpen >= kMaxOpenFolders) {
            while (mFolders[mLowestOpen].Fd < 0) ++mLowestOpen;
            Close(mLowestOpen);
        }
        mFolders[index].Fd = fd;
        ++mOpen;
        mLowestOpen = std::min(mLowestOpen, index);
    }

    void Close(size_t index)
    {
        if (mFolders[index].Fd < 0) return;
        ::close(mFolders[index].Fd);
        mFolders[index].Fd = -1;
        --mOpen;
    }

    QByteArray mRoot;
    std::vector<TWalkFolder> mFolders;
    size_t mOpen = 0;
    size_t mLowestOpen = 0; // no open handle lies above it
};

} // namespace

// Helpers that read folders ahead of the walk, for a disk that serves many reads at once: the
// listing and each name's status, most of the walk's system calls. The walk still decides, in
// its own order, what it enters and what it hands on; a folder that no helper has begun when
// the walk gets there it reads itself, so it never waits for one that may not come.
class TReadAheadPool {
public:
    TReadAheadPool(IWalkControl& owner, int32_t helpers) : mOwner(owner)
    {
        try {
            for (int32_t i = 0; i < helpers; ++i) mThreads.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            // Fewer helpers, or none: the walk reads what they do not.
        }
    }
    TReadAheadPool(const TReadAheadPool&) = delete;
    TReadAheadPool& operator=(const TReadAheadPool&) = delete;
    ~TReadAheadPool()
    {
        {
            const std::lock_guard lock(mMutex);
            mClosed = true;
        }
        mWork.notify_all();
        for (std::thread& thread : mThreads) thread.join();
    }

    size_t Helpers() const { return mThreads.size(); }

    // Folders the walk will enter in this order.
    void Ask(const std::vector<std::shared_ptr<TReadAhead>>& folders)
    {
        if (folders.empty()) return;
        {
            const std::lock_guard lock(mMutex);
            // The first on top: the walk, depth first, needs the latest folder's first one next.
            mQueue.insert(mQueue.end(), folders.rbegin(), folders.rend());
        }
        mWork.notify_all();
    }

    // True when a helper read the folder; false when the walk is to read it itself.
    bool Take(TReadAhead& folder)
    {
        std::unique_lock lock(mMutex);
        if (folder.State == TReadAhead::Waiting) {
            folder.State = TReadAhead::Gone;
            return false;
        }
        if (folder.State == TReadAhead::Reading) {
            // A folder is read in microseconds, less than sleeping and waking up again takes.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kSpinTime;
            while (folder.State == TReadAhead::Reading && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
        }
        // One folder's read: the walk keeps to its pause points meanwhile.
        while (!mDone.wait_for(lock, kPausePollTime, [&] { return folder.State != TReadAhead::Reading; })) {
            lock.unlock();
            mOwner.PausePoint();
            lock.lock();
        }
        if (folder.State != TReadAhead::Done) return false;
        mHeld -= folder.Weight();
        folder.State = TReadAhead::Gone;
        lock.unlock();
        mWork.notify_one();
        return folder.Ok;
    }

    // A folder asked for that the walk does not enter.
    void Drop(TReadAhead& folder)
    {
        {
            const std::lock_guard lock(mMutex);
            if (folder.State == TReadAhead::Reading) {
                folder.Dropped = true;
                return;
            }
            if (folder.State == TReadAhead::Done) mHeld -= folder.Weight();
            folder.State = TReadAhead::Gone;
        }
        mWork.notify_one();
    }

private:
    static constexpr auto kPausePollTime = std::chrono::milliseconds(20);
    static constexpr auto kSpinTime = std::chrono::microseconds(200);
    // Names read and not yet taken, at most: bounds the memory the helpers run ahead with.
    static constexpr size_t kMaxHeld = 16384;

    void Help()
    {
        for (;;) {
            std::shared_ptr<TReadAhead> folder;
            {
                std::unique_lock lock(mMutex);
                mWork.wait(lock, [this] { return mClosed || (mHeld < kMaxHeld && !mQueue.empty()); });
                if (mClosed) return;
                folder = std::move(mQueue.back());
                mQueue.pop_back();
                if (folder->State != TReadAhead::Waiting) continue;
                folder->State = TReadAhead::Reading;
            }
            mOwner.WaitWhilePaused();
            if (!mOwner.Terminated()) folder->Read();
            {
                const std::lock_guard lock(mMutex);
                folder->State = folder->Dropped ? TReadAhead::Gone : TReadAhead::Done;
                if (!folder->Dropped) mHeld += folder->Weight();
            }
            mDone.notify_all();
        }
    }

    IWalkControl& mOwner;
    std::mutex mMutex;
    std::condition_variable mWork; // a folder to read, room to read it, or the end
    std::condition_variable mDone; // a folder read
    std::vector<std::shared_ptr<TReadAhead>> mQueue; // a stack: the next one last
    size_t mHeld = 0;
    bool mClosed = false;
    std::vector<std::thread> mThreads;
};

TWalkState::TWalkState(TWalkOptions options, IWalkControl& control)
    : mOptions(std::move(options)), mControl(control)
{
}

TWalkState::~TWalkState() = default;

void TWalkState::StartHelpers(int32_t helpers, uint32_t meanNames)
{
    mReadAheadMeanNames = meanNames;
    if (helpers <= 0) return;
    auto pool = std::make_unique<TReadAheadPool>(mControl, helpers);
    if (pool->Helpers() > 0) mReadAhead = std::move(pool);
}

void TWalkState::StopHelpers()
{
    mReadAhead.reset();
}

bool TWalkState::OnKernelFileSystem(const QString& path, dev_t device)
{
    const auto known = mKernelDevices.find(device);
    if (known != mKernelDevices.end()) return known->second;
    // A share's type is the mount table's to tell: one that stops answering would hold the walk.
    const TMountEntry* mount = mMounts ? mMounts->OfDevice(major(device), minor(device)) : nullptr;
    const bool kernel =
        !(mount && MayStopAnsweringType(mount->FsType)) && IsOnKernelFileSystem(FileNameToBytes(path), device);
    mKernelDevices.emplace(device, kernel);
    return kernel;
}

QString TWalkState::ShareOf(const QString& path) const
{
    const QString point = mMounts ? mMounts->MountPointOf(path) : QString();
    return IsSharePoint(point) ? point : QString();
}

bool TWalkState::ShareAnswers(const QString& path)
{
    if (!mOptions.ShareAnswers) return true;
    const auto known = mShareAnswered.find(path);
    if (known != mShareAnswered.end()) return known->second;
    const bool answers = mOptions.ShareAnswers(path);
    mShareAnswered.emplace(path, answers);
    return answers;
}

void TWalkState::LookAtMounts()
{
    std::shared_ptr<const TMountTable> mounts = LiveMountTable();
    if (mounts == mMounts) return;
    mMounts = std::move(mounts);
    mSharePoints.clear();
    mShareFolders.clear();
    for (const TMountEntry& entry : mMounts->Entries()) {
        const QString& point = entry.MountPoint;
        // Of mounts over each other, the last is the one seen.
        if (point == QLatin1String("/") || !MayStopAnsweringType(mMounts->At(point)->FsType)) continue;
        mSharePoints.insert(point);
        const qsizetype slash = point.lastIndexOf(QLatin1Char('/'));
        mShareFolders.insert(slash > 0 ? point.left(slash) : QStringLiteral("/"));
    }
}

TFollowedLink FollowPath(const QByteArray& path)
{
    TFollowedLink link;
    link.Error = StatxAt(AT_FDCWD, path, true, link.Target);
    if (!link.Error) link.Error = RealPathOf(path, link.RealPath);
    return link;
}

void FillFromStatx(const struct statx& st, const QString& name, TFindRecord& find)
{
    const TFileTimes times = FileTimesFromStatx(st);
    find.FileName = name;
    find.Attributes = FileAttributesFromMode(st.stx_mode, name);
    find.Size = st.stx_size;
    find.CreationTime = times.Creation;
    find.LastAccessTime = times.LastAccess;
    find.LastWriteTime = times.LastWrite;
    find.ContentTime = ContentTimeFromStatx(st);
    find.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
    find.Inode = st.stx_ino;
}

void TExplicitListing::List(IListingOutput& out)
{
    for (const QString& path : mFiles) {
        if (out.Terminated()) break;
        struct statx st {};
        if (StatxAt(AT_FDCWD, FileNameToBytes(path), false, st) != 0) continue; // gone since it was listed
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) continue;
        TListedFile& entry = out.Next();
        entry.FromExplicitList = true;
        entry.Folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
        entry.Name = path.mid(slash + 1);
        entry.Stat = st;
        if (S_ISLNK(st.stx_mode)) entry.Link = std::make_unique<TFollowedLink>(FollowPath(FileNameToBytes(path)));
        out.Added();
    }
}

// One walk of a checked path: the folders entered, from the root to the deepest one, what the
// helpers read ahead of them, and the files handed on.
class TFolderScan {
public:
    TFolderScan(TWalkState& state, IListingOutput& out) : mState(state), mOut(out) {}
    // The helpers' bound counts what they read: a stop must not leave it spent.
    ~TFolderScan()
    {
        mStack.ForEach([this](TWalkFolder& folder) { DropAhead(folder); });
    }
    TFolderScan(const TFolderScan&) = delete;
    TFolderScan& operator=(const TFolderScan&) = delete;

    void Run(const QString& root)
    {
        if (!Enter(root, nullptr, nullptr, nullptr, nullptr)) return;
        while (!mStack.Empty()) {
            TWalkFolder& folder = mStack.Top();
            if (folder.Next == folder.Entries.size()) {
                if (!Leave()) break;
                continue;
            }
            if (!Step(folder)) continue;
            // Devices, pipes and sockets hold no file contents to compare.
            mOut.PausePoint();
            if (mOut.Terminated()) break;
        }
    }

private:
    void NotOpened(const QString& path, int err)
    {
        ++mState.mFoldersNotOpened;
        if (err == EACCES || err == EPERM) mOut.FolderClosed(path);
        SV_LOG(QStringLiteral("Folder cannot be opened!"), llWarning,
               QStringLiteral("Filename=") + FileNameForDisplay(path), syserr::FromErrno(err));
    }

    // Whether the walk may look at the name of the folder at path: not a share, or one that
    // answered. The share's own status is the first thing asked of it.
    bool MayCross(const QString& path, const char* nameData, qsizetype nameLength)
    {
        const QString sub = JoinPath(path, FileNameFromBytes(nameData, nameLength));
        if (!mState.IsSharePoint(sub)) return true;
        // A mount point is a folder: one that is not walked is not waited for either.
        if (nameData[0] == '.' && !mState.mOptions.ScanHiddenFolders) return false;
        return mState.ShareAnswers(sub);
    }

    // Whether the walk may follow the link of the deepest folder: its target, by its text, lies on
    // no share, or on one that answered. (A link on the way to it is not looked into.)
    bool MayFollow(const TWalkFolder& folder, int fd, const char* nameData)
    {
        char text[PATH_MAX];
        const ssize_t n = readlinkat(fd, nameData, text, sizeof text);
        if (n <= 0 || n == ssize_t(sizeof text)) return true; // what following it finds is told then
        QString target = FileNameFromBytes(text, qsizetype(n));
        if (!target.startsWith(QLatin1Char('/'))) {
            if (!folder.Real) return true;
            target = JoinPath(mCurrent, target);
        }
        const QString point = mState.ShareOf(QDir::cleanPath(target));
        return point.isEmpty() || mState.ShareAnswers(point);
    }

    // Gives the plain sub-folders of the folder just entered to the helpers, if any; never a
    // share, nor a folder that holds one: a helper would wait on it unasked.
    void ReadAhead(TWalkFolder& folder)
    {
        if (!mState.mReadAhead) return;
        // Reached through a link, a folder's path does not say whether it holds a share.
        if (!folder.Real && mState.KnowsShares()) return;
        mNamesListed += folder.Types.size();
        ++mFoldersListed;
        if (mNamesListed < uint64_t(mState.mReadAheadMeanNames) * mFoldersListed) return;
        std::vector<std::shared_ptr<TReadAhead>> asked;
        const char* name = folder.Entries.constData();
        for (size_t i = 0; i < folder.Types.size(); name += strlen(name) + 1, ++i) {
            if (folder.Types[i] != DT_DIR || (name[0] == '.' && !mState.mOptions.ScanHiddenFolders)) continue;
            if (mState.KnowsShares()) {
                const QString sub = JoinPath(mCurrent, FileNameFromBytes(name, qsizetype(strlen(name))));
                if (mState.IsSharePoint(sub) || mState.HoldsSharePoint(sub)) continue;
            }
            if (folder.PathBytes.isNull()) folder.PathBytes = FileNameToBytes(mCurrent);
            auto ahead = std::make_shared<TReadAhead>();
            ahead->Path = folder.PathBytes == "/" ? '/' + QByteArray(name) : folder.PathBytes + '/' + name;
            folder.Ahead.emplace_back(i, ahead);
            asked.push_back(std::move(ahead));
        }
        mState.mReadAhead->Ask(asked);
    }

    // Lets go of what the helpers read of a folder's sub-folders that the walk did not enter.
    void DropAhead(TWalkFolder& folder)
    {
        for (size_t i = folder.AheadNext; i < folder.Ahead.size(); ++i)
            mState.mReadAhead->Drop(*folder.Ahead[i].second);
        folder.Ahead.clear();
        folder.AheadNext = 0;
    }

    // What a helper read of the sub-folder at index, if one was asked to; those before it that
    // the walk passed by are let go.
    std::shared_ptr<TReadAhead> TakeAhead(TWalkFolder& folder, size_t index)
    {
        std::shared_ptr<TReadAhead> ahead;
        if (!mState.mReadAhead) return ahead;
        TReadAheadPool& pool = *mState.mReadAhead;
        while (folder.AheadNext < folder.Ahead.size() && folder.Ahead[folder.AheadNext].first < index)
            pool.Drop(*folder.Ahead[folder.AheadNext++].second);
        if (folder.AheadNext < folder.Ahead.size() && folder.Ahead[folder.AheadNext].first == index) {
            ahead = folder.Ahead[folder.AheadNext++].second;
            if (!pool.Take(*ahead)) ahead.reset();
        }
        return ahead;
    }

    // Enters a folder that is to be walked: the root (no name), a plain sub-folder (its own
    // statx, and what a helper read of it) or a followed link (its own and its target's). True
    // when it was pushed.
    bool Enter(const QString& path, const QByteArray* name, const struct statx* own, const struct statx* linked,
               TReadAhead* ahead)
    {
        const TWalkOptions& options = mState.mOptions;
        if (!options.AppDataDir.isEmpty() && path == options.AppDataDir) return false;
        if (!options.TrashDir.isEmpty() && path == options.TrashDir) return false;
        if (IsInAllUsersFolder(path)) return false;
        mState.LookAtMounts();
        // A checked path on a share: nothing is asked of it before the share answers.
        if (!name && MayStopAnswering(path) && !mState.ShareAnswers(path)) return false;

        bool hidden = true;
        bool link = true;
        struct statx target {};
        if (!name) {
            const QByteArray pathBytes = FileNameToBytes(path);
            struct statx self {};
            if (StatxAt(AT_FDCWD, pathBytes, false, self) == 0) {
                link = S_ISLNK(self.stx_mode);
                // Asked of hidden folders only: it costs two more lookups of the whole path.
                hidden = LastComponent(path).startsWith(QLatin1Char('.')) && !IsVolumeRoot(path);
            }
            if (hidden && !options.ScanHiddenFolders) return false;
            if (StatxAt(AT_FDCWD, pathBytes, true, target) != 0) return false;
        } else if (!linked) {
            link = false;
            hidden = name->startsWith('.');
            if (hidden && !options.ScanHiddenFolders) return false;
            target = *own;
        } else {
            hidden = name->startsWith('.') && !IsVolumeRoot(path);
            if (hidden && !options.ScanHiddenFolders) return false;
            if (!options.FollowJunctionPoints) return false;
            target = *linked;
        }
        if (!S_ISDIR(target.stx_mode)) return false;
        // Asked only where the walk may cross into another file system: at the root, through a
        // link, or at a mount point (its device differs from its parent's).
        const dev_t device = makedev(target.stx_dev_major, target.stx_dev_minor);
        if ((mStack.Empty() || linked || device != mStack.Top().Device) && mState.OnKernelFileSystem(path, device))
            return false;
        // A folder reached twice (through a link, or a link loop) is walked once.
        if (!mState.mVisited.insert({makedev(target.stx_dev_major, target.stx_dev_minor), target.stx_ino}).second)
            return false;
        if (const int err = mStack.Push(path, name ? *name : QByteArray(), link, target, ahead)) {
            NotOpened(path, err);
            return false;
        }
        mCurrent = path;
        mStack.Top().Serial = ++mSerials;
        mStack.Top().HoldsShares = mStack.Top().Real && mState.HoldsSharePoint(name ? path : QDir::cleanPath(path));
        ReadAhead(mStack.Top());
        return true;
    }

    // Leaves the deepest folder, all of whose names are done. False when the walk ends.
    bool Leave()
    {
        if (mState.mReadAhead) DropAhead(mStack.Top());
        mStack.Pop();
        if (mStack.Empty()) return false;
        mCurrent.truncate(mStack.Top().PathLength);
        // The parent's entry that led here is done.
        mOut.PausePoint();
        return !mOut.Terminated();
    }

    // The next name of the deepest folder: a folder is entered, a file handed on. True when the
    // pause point follows; not after a folder entered or left out, a name gone or a folder that
    // could not be read.
    // Only system calls and the walk's own choices here: the rest is the filter's thread's.
    bool Step(TWalkFolder& folder)
    {
        const qsizetype nameAt = folder.Next;
        const char* nameData = folder.Entries.constData() + nameAt;
        const qsizetype nameLength = qsizetype(strlen(nameData));
        folder.Next += nameLength + 1;
        const size_t index = folder.Index++;
        const QString& path = mCurrent;
        int err = 0;
        const int fd = mStack.TopFd(err);
        if (fd < 0) {
            NotOpened(path, err);
            folder.Next = folder.Entries.size();
            return false;
        }
        struct statx st {};
        if (index < folder.Stats.size() && folder.Stats[index].stx_mask != 0) {
            st = folder.Stats[index];
        } else {
            if (folder.HoldsShares && !MayCross(path, nameData, nameLength)) return true;
            if (StatxAt(fd, nameData, false, st) != 0) return false; // gone since it was listed
        }
        bool isFolder = S_ISDIR(st.stx_mode);
        bool isFile = S_ISREG(st.stx_mode);
        struct statx linked {};
        int linkError = 0;
        if (S_ISLNK(st.stx_mode)) {
            if (mState.KnowsShares() && !MayFollow(folder, fd, nameData)) return true;
            linkError = StatxAt(fd, nameData, true, linked);
            isFolder = !linkError && S_ISDIR(linked.stx_mode);
            // A dangling link goes to the filter, which reports it.
            isFile = linkError || S_ISREG(linked.stx_mode);
            const dev_t device = makedev(linked.stx_dev_major, linked.stx_dev_minor);
            if (isFile && !linkError && device != folder.Device &&
                mState.OnKernelFileSystem(JoinPath(path, FileNameFromBytes(nameData, nameLength)), device))
                return true;
        }
        if (isFolder) {
            mOut.ShowFolder(path);
            const QByteArray nameBytes(nameData, nameLength);
            const QString name = FileNameFromBytes(nameBytes);
            // A volume's trash is left out (the root test only for such a name).
            if (IsVolumeTrashName(name) && IsVolumeRoot(path)) return false;
            const std::shared_ptr<TReadAhead> ahead = TakeAhead(folder, index);
            // Once pushed, its end comes back through Leave's pause point.
            if (Enter(JoinPath(path, name), &nameBytes, &st, S_ISDIR(st.stx_mode) ? nullptr : &linked, ahead.get()))
                return false;
        } else if (isFile) {
            HandOnFile(folder, fd, nameAt, nameLength, st, linked, linkError);
        }
        return true;
    }

    void HandOnFile(TWalkFolder& folder, int fd, qsizetype nameAt, qsizetype nameLength, const struct statx& st,
                    const struct statx& linked, int linkError)
    {
        const QString& path = mCurrent;
        const char* nameData = folder.Entries.constData() + nameAt;
        if (mOut.WantsFilePath()) mOut.ShowFile(path, FileNameFromBytes(nameData, nameLength));
        TListedFile& entry = mOut.Next();
        // Once a folder, not once a file: each copy of a shared text costs the threads a cache line.
        if (folder.Serial != mHandedOn) {
            entry.Folder = path;
            entry.Listing = folder.Entries;
            mHandedOn = folder.Serial;
        }
        entry.NameAt = nameAt;
        entry.Stat = st;
        if (S_ISLNK(st.stx_mode)) {
            entry.Link = std::make_unique<TFollowedLink>();
            entry.Link->Target = linked;
            entry.Link->Error = linkError;
            if (!linkError) {
                if (folder.PathBytes.isNull()) folder.PathBytes = FileNameToBytes(path);
                entry.Link->Error = mLinks.RealPath(fd, QByteArray(nameData, nameLength), folder.PathBytes,
                                                    folder.Real, entry.Link->RealPath);
            }
        }
        mOut.Added();
    }

    TWalkState& mState;
    IListingOutput& mOut;
    TFolderStack mStack;
    TLinkResolver mLinks;
    QString mCurrent; // the deepest folder's path
    uint64_t mSerials = 0;
    uint64_t mHandedOn = 0; // the folder whose path and listing the filter has
    uint64_t mNamesListed = 0;
    uint64_t mFoldersListed = 0;
};

void TFolderWalk::ScanDirectory(IListingOutput& out)
{
    TFolderScan(mState, out).Run(mRoot);
}

} // namespace walk
