#include "sources/PrepareGroupPool.h"

#include "IdentificationFixtures.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibClass.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "sources/Fileexttype.h"
#include "sources/walk/Listing.h"
#include "sources/Wpd.h"
#include "support/WpdFake.h"
#include "foundation/Logs.h"
#include "support/FsFixtures.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

class TCountingProgress : public IIdentificationProgress {
public:
    void UpdateProgress(int32_t files, int32_t items, const QString&, const QString&) override
    {
        Files += files;
        Items += items;
    }
    void OnThreadsEnded() override { ++Ended; }
    int32_t Files = 0;
    int32_t Items = 0;
    int Ended = 0;
};

// Everything a walk hands on, in order: each item with its target and identity, and each folder end.
class TFolderEvents : public IIdentifiedSink {
public:
    bool AddItem(uint8_t mediaType, int32_t, TIdentifiedFile& file) override
    {
        Events << QStringLiteral("%1 %2 %3 %4:%5 %6")
                      .arg(JoinPath(file.Folder, file.FindData.FileName), file.LinkTarget)
                      .arg(file.Size)
                      .arg(file.FindData.Device)
                      .arg(file.FindData.Inode)
                      .arg(mediaType);
        return true;
    }
    void EndOfFolder(int32_t) override { Events << QStringLiteral("end"); }
    QStringList Events;
};

struct TWalkResult {
    QStringList Paths; // relative to the root, sorted
    std::vector<TRecordedItem> Items;
    TCountingProgress Form;
    int32_t NotOpened = 0;
};

// Helpers that read ahead, as on a disk that is not rotational.
constexpr int32_t kHelpers = 3;

// Helpers read ahead however few names the folders hold.
void SetHelpers(TDevicePathsTh& thread, int32_t helpers)
{
    thread.WalkHelpers = helpers;
    thread.ReadAheadMeanNames = 0;
}

void WalkInto(TWalkResult& result, const QString& root, TIdentificationJob job, const QStringList& paths,
              bool takesList = false, int32_t helpers = 0)
{
    TRecordingSink sink;
    job.Sink = &sink;
    job.ExtTypes = &ExtTable();
    {
        TDevicePathsTh thread(0, job, &result.Form);
        thread.Paths = paths;
        thread.TakesExplicitList = takesList;
        SetHelpers(thread, helpers);
        thread.Start();
        thread.WaitFor();
        result.NotOpened = thread.FoldersNotOpened();
    }
    for (const TRecordedItem& item : sink.Items) {
        QString path = JoinPath(item.File.Folder, item.File.FindData.FileName);
        result.Paths.append(path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path);
    }
    result.Paths.sort();
    result.Items = std::move(sink.Items);
}

TIdentificationJob IdenticalJob()
{
    TIdentificationJob job;
    job.TypeIncluded = {true, false, false, false};
    return job;
}

// Into a sink, system folders walked too: temporary folders may lie below one.
TIdentificationJob SinkJob(IIdentifiedSink& sink)
{
    TIdentificationJob job = IdenticalJob();
    job.Parameters.ScanSystemFolders = 1;
    job.Sink = &sink;
    return job;
}

TIdentificationJob MediaJob(bool image, bool video, bool audio)
{
    TIdentificationJob job;
    job.TypeIncluded = {false, image, video, audio};
    return job;
}

// A tree with something for every filter.
class DevicePathsTh : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.Path();
        fixtures::MakeTree(root, {"a.jpg:200", "small.jpg:127", "edge.jpg:128", "empty.jpg", "notes.txt:50",
                                  "song.mp3:20000", "tiny.mp3:10239", "clip.mp4:10240", ".hidden.jpg:200",
                                  ".hdir/in.jpg:200", "sub/b.png:300", "sub/deep/c.JPG:400",
                                  "q\"<>|.jpg:200", "ctl\x01\t.jpg:200"});
        ASSERT_TRUE(fixtures::Link(root + "/a.jpg", root + "/sub/link.jpg"));
        ASSERT_TRUE(fixtures::Link(root, root + "/loop"));          // a link back to the root
        ASSERT_TRUE(fixtures::Link(root + "/sub", root + "/again")); // the same folder twice
        ASSERT_TRUE(fixtures::Link(root + "/gone", root + "/dangling.jpg"));
        // A name that is not UTF-8.
        const QByteArray raw = FileNameToBytes(root) + "/raw\xff\xfe.jpg";
        const int fd = open(raw.constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, QByteArray(200, 'r').constData(), 200), 200);
        close(fd);
        rawName = FileNameFromBytes(QByteArray("raw\xff\xfe.jpg"));
    }

    void TearDown() override
    {
        // Qt cannot name the non-UTF-8 file to remove it.
        unlink((FileNameToBytes(root) + "/raw\xff\xfe.jpg").constData());
    }

    QStringList Walk(const TIdentificationJob& job)
    {
        TWalkResult result;
        WalkInto(result, root, job, {root});
        return result.Paths;
    }

    TTestDir dir;
    QString root;
    QString rawName;
};

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

TEST_F(DevicePathsTh, IdenticalModeTakesEveryVisibleFileOnce)
{
    // Links to folders are not followed; a file link becomes an item with its target's size.
    const QStringList all = Sorted({"a.jpg", "small.jpg", "edge.jpg", "empty.jpg", "notes.txt", "song.mp3",
                                    "tiny.mp3", "clip.mp4", "sub/b.png", "sub/deep/c.JPG", "sub/link.jpg",
                                    "q\"<>|.jpg", "ctl\x01\t.jpg", rawName});
    EXPECT_EQ(Walk(IdenticalJob()), all);

    // Followed links neither loop nor show a folder twice.
    TIdentificationJob follow = IdenticalJob();
    follow.Parameters.FollowJunctionPoints = 1;
    const QStringList followed = Walk(follow);
    EXPECT_EQ(followed.size(), all.size()) << followed.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(followed.filter(QStringLiteral("b.png")).size(), 1);

    TIdentificationJob hidden = IdenticalJob();
    hidden.Parameters.ScanHiddenFiles = 1;
    hidden.Parameters.ScanHiddenFolders = 1;
    EXPECT_EQ(Walk(hidden), Sorted(all + QStringList{".hidden.jpg", ".hdir/in.jpg"}));

    TIdentificationJob filesOnly = IdenticalJob();
    filesOnly.Parameters.ScanHiddenFiles = 1;
    EXPECT_EQ(Walk(filesOnly), Sorted(all + QStringList{".hidden.jpg"}));
}

TEST_F(DevicePathsTh, NamesReachThePoolsWithoutLoss)
{
    TWalkResult result;
    WalkInto(result, root, IdenticalJob(), {root});
    bool sawRaw = false;
    for (const TRecordedItem& item : result.Items) {
        const QByteArray bytes = FileNameToBytes(JoinPath(item.File.Folder, item.File.FindData.FileName));
        EXPECT_EQ(access(bytes.constData(), F_OK), 0) << bytes.toStdString();
        EXPECT_EQ(item.SubPool, 0);
        EXPECT_NE(item.File.FindData.Inode, 0u);
        sawRaw |= item.File.FindData.FileName == rawName;
    }
    EXPECT_TRUE(sawRaw);
    // The link carries its target, and the target's identity and size.
    const auto link = std::find_if(result.Items.begin(), result.Items.end(),
                                   [](const TRecordedItem& i) { return i.File.FindData.FileName == "link.jpg"; });
    const auto target = std::find_if(result.Items.begin(), result.Items.end(),
                                     [](const TRecordedItem& i) { return i.File.FindData.FileName == "a.jpg"; });
    ASSERT_NE(link, result.Items.end());
    ASSERT_NE(target, result.Items.end());
    EXPECT_EQ(link->File.LinkTarget, QFileInfo(root + "/a.jpg").canonicalFilePath());
    EXPECT_EQ(link->File.Size, 200u);
    EXPECT_EQ(link->File.FindData.Inode, target->File.FindData.Inode);
    // Its row is judged by the target's times: the later of its last-write and change times.
    EXPECT_EQ(link->File.FindData.ContentTime, target->File.FindData.ContentTime);
    EXPECT_GE(target->File.FindData.ContentTime, target->File.FindData.LastWriteTime);
    EXPECT_EQ(target->File.MediaType, media::kImage);
    EXPECT_EQ(target->File.FormatCode, 2);
    // Every file counted, and the window heard of the end once.
    EXPECT_EQ(result.Form.Files, static_cast<int32_t>(result.Items.size()));
    EXPECT_EQ(result.Form.Items, static_cast<int32_t>(result.Items.size()));
    EXPECT_EQ(result.Form.Ended, 1);
}

TEST_F(DevicePathsTh, HelpersReadingAheadChangeNothingTheWalkHandsOn)
{
    // Sub-folders enough that the helpers run ahead of the walk, beside links to folders, a
    // link loop, a folder reached twice and a hidden one.
    QStringList more;
    for (int i = 0; i < 12; ++i)
        for (const char* below : {"", "x/", "x/y/"}) more << QStringLiteral("many/m%1/%2f.bin:%1").arg(i).arg(below);
    more << QStringLiteral("many/m3/.h/in.bin:5") << QStringLiteral("many/empty/");
    fixtures::MakeTree(root, more);
    ASSERT_TRUE(fixtures::Link(root + "/many/m1", root + "/many/m7/back"));

    // What reaches the pools, in order: each file's path, target and identity, and folder ends.
    const auto handed = [&](const TIdentificationJob& job, int32_t helpers) {
        TFolderEvents sink;
        TIdentificationJob own = job;
        own.Sink = &sink;
        TCountingProgress form;
        TDevicePathsTh thread(0, own, &form);
        thread.Paths = {root};
        SetHelpers(thread, helpers);
        thread.Start();
        thread.WaitFor();
        return sink.Events;
    };
    for (const bool follow : {false, true}) {
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(testing::Message() << "follow " << follow << " hidden " << hidden);
            TIdentificationJob job = IdenticalJob();
            job.Parameters.FollowJunctionPoints = follow;
            job.Parameters.ScanHiddenFolders = hidden;
            job.Parameters.ScanHiddenFiles = hidden;
            const QStringList alone = handed(job, 0);
            ASSERT_GE(alone.filter(QStringLiteral("f.bin")).size(), 36);
            for (int round = 0; round < 3; ++round) EXPECT_EQ(handed(job, kHelpers), alone);
        }
    }
}

TEST(DevicePathsThWalk, ALinkCarriesTheRealPathOfItsTarget)
{
    TTestDir dir;
    const QString top = dir.Path();
    const QString root = top + "/root";
    fixtures::MakeTree(root, {"a/file.bin:200", "b/t.bin:300", "c/d/deep.bin:400"});
    ASSERT_TRUE(fixtures::Link("b", root + "/lb"));
    ASSERT_TRUE(fixtures::Link(root, top + "/viaroot"));
    // Link name -> link text; each must name the real file, whatever way it takes there.
    const std::vector<std::pair<QString, QString>> links = {
        {"same", "file.bin"},
        {"up", "../b/t.bin"},
        {"absolute", root + "/b/t.bin"},
        {"dots", "./.././a//file.bin"},
        {"chain", "same"},                 // a link to a link
        {"through", "../lb/t.bin"},        // a link on the way
        {"deep", "../c/d/../d/deep.bin"},
        {"above", "../../root/c/d/deep.bin"},
        {"dangling", "missing.bin"},
    };
    for (const auto& [name, text] : links) ASSERT_TRUE(fixtures::Link(text, root + "/a/" + name));

    for (const QString& start : {root, top + "/viaroot"}) {
        SCOPED_TRACE(start.toStdString());
        TWalkResult result;
        WalkInto(result, start, IdenticalJob(), {start});
        int seen = 0;
        for (const TRecordedItem& item : result.Items) {
            const QString path = JoinPath(item.File.Folder, item.File.FindData.FileName);
            if (!QFileInfo(path).isSymLink()) {
                EXPECT_TRUE(item.File.LinkTarget.isEmpty()) << path.toStdString();
                continue;
            }
            ++seen;
            EXPECT_EQ(item.File.LinkTarget, QFileInfo(path).canonicalFilePath()) << path.toStdString();
        }
        // Every link but the dangling one.
        EXPECT_EQ(seen, int(links.size()) - 1);
    }
}

TEST_F(DevicePathsTh, RootsAndPlacesThatAreNeverWalked)
{
    TIdentificationJob job = IdenticalJob();
    // A root that is a link is walked even when links are not followed.
    TWalkResult viaLink;
    WalkInto(viaLink, root + "/again", job, {root + "/again"});
    EXPECT_EQ(viaLink.Paths, Sorted({"b.png", "deep/c.JPG", "link.jpg"}));

    // A hidden root is walked only with hidden folders.
    TWalkResult hiddenRoot;
    WalkInto(hiddenRoot, root + "/.hdir", job, {root + "/.hdir"});
    EXPECT_TRUE(hiddenRoot.Paths.isEmpty());

    // The program's data folder and the user's trash are left alone.
    fixtures::MakeTree(root, {"data/own.jpg:10", "Trash/files/t.jpg:10"});
    job.AppDataDir = root + "/data";
    job.TrashDir = root + "/Trash";
    const QStringList walked = Walk(job);
    EXPECT_FALSE(walked.contains("data/own.jpg"));
    EXPECT_FALSE(walked.contains("Trash/files/t.jpg"));
}

TEST_F(DevicePathsTh, ExplicitListIsExaminedOnceByItsThread)
{
    TIdentificationJob job = IdenticalJob();
    job.Parameters.SearchFilesMode = 1;
    job.ExplicitFiles = {root + "/a.jpg", root + "/sub/b.png", root + "/gone.jpg"};
    TWalkResult taker, other;
    WalkInto(taker, root, job, {root + "/sub"}, true);
    WalkInto(other, root, job, {root + "/sub"}, false);
    EXPECT_EQ(taker.Paths, Sorted({"a.jpg", "sub/b.png", "sub/deep/c.JPG", "sub/link.jpg"}));
    EXPECT_EQ(other.Paths, Sorted({"sub/deep/c.JPG", "sub/link.jpg"}));
    int fromList = 0;
    for (const TRecordedItem& item : taker.Items) fromList += item.File.FromExplicitList;
    EXPECT_EQ(fromList, 2);
}

TEST_F(DevicePathsTh, AFailingPoolCostsOneFileAndTheThreadStillEnds)
{
    class TThrowingSink : public IIdentifiedSink {
    public:
        bool AddItem(uint8_t, int32_t, TIdentifiedFile& file) override
        {
            if (file.FindData.FileName.contains(QLatin1Char('"'))) throw std::runtime_error("unexpected");
            if (file.FindData.FileName.contains(QLatin1Char('<'))) throw ExceptionEx("t", 1, "f", "bad", 4, "", -1);
            ++Added;
            return true;
        }
        std::atomic<int> Added{0};
    } sink;
    TIdentificationJob job = IdenticalJob();
    job.Sink = &sink;
    TCountingProgress form;
    fixtures::MakeTree(root, {"z<.jpg:5"});
    {
        TDevicePathsTh thread(3, job, &form);
        thread.Paths = {root};
        thread.Start();
        thread.WaitFor();
    }
    EXPECT_EQ(form.Ended, 1);
    EXPECT_EQ(sink.Added.load(), 13); // every other visible file
}

namespace {

// A chain of folders "d" too deep for any path: each level holds a file "f", every seventh one
// also "e/g". Made and removed through handles, one level at a time. Returns the files made.
int MakeChain(const QString& root, int depth)
{
    int fd = open(FileNameToBytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int files = 0;
    const auto file = [&](int dir, const char* name) {
        // Empty: a file without blocks is quickly removed.
        const int f = openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        files += f >= 0;
        close(f);
    };
    for (int level = 0; fd >= 0; ++level) {
        file(fd, "f");
        if (level % 7 == 3 && mkdirat(fd, "e", 0755) == 0) {
            const int e = openat(fd, "e", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            file(e, "g");
            close(e);
        }
        const int next = level < depth && mkdirat(fd, "d", 0755) == 0
                             ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        close(fd);
        fd = next;
    }
    return files;
}

void RemoveChain(const QString& root)
{
    int fd = open(FileNameToBytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (int next; fd >= 0; fd = next, ++depth) {
        unlinkat(fd, "f", 0);
        if (const int e = openat(fd, "e", O_RDONLY | O_DIRECTORY | O_CLOEXEC); e >= 0) {
            unlinkat(e, "g", 0);
            close(e);
            unlinkat(fd, "e", AT_REMOVEDIR);
        }
        next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) break;
        close(fd);
    }
    for (; fd >= 0 && depth > 0; --depth) {
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        unlinkat(fd, "d", AT_REMOVEDIR);
    }
    close(fd);
}

// Lowers the soft limit of open handles for the test's span.
class TFileLimit {
public:
    explicit TFileLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &mSaved);
        rlimit low = mSaved;
        low.rlim_cur = std::min(limit, mSaved.rlim_cur);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~TFileLimit() { setrlimit(RLIMIT_NOFILE, &mSaved); }

private:
    rlimit mSaved{};
};

// Counts what it is handed and keeps no path: a deep tree's paths are long.
class TCountingSink : public IIdentifiedSink {
public:
    bool AddItem(uint8_t, int32_t, TIdentifiedFile& file) override
    {
        ++Count;
        Longest = std::max(Longest, file.Folder.size());
        return true;
    }
    int Count = 0;
    qsizetype Longest = 0;
};

// The order of a recursive walk of plain folders: what a folder lists, in the order of the
// names' bytes, sub-folders walked where they stand.
void ListDepthFirst(const QByteArray& folder, QStringList& out)
{
    DIR* dir = opendir(folder.constData());
    ASSERT_NE(dir, nullptr);
    QByteArrayList names;
    while (dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names << name;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        ASSERT_EQ(lstat(path.constData(), &st), 0);
        if (S_ISDIR(st.st_mode)) ListDepthFirst(path, out);
        else out << FileNameFromBytes(path);
    }
}

// Files given in advance: a pause point after each, as a walk keeps.
class TVectorListing : public walk::IListing {
public:
    struct TFile {
        QString Folder;
        TFindRecord Find;
        int16_t ArchivePathLength = 0;
        bool FromExplicitList = false;
    };
    explicit TVectorListing(std::vector<TFile> files) : mFiles(std::move(files)) {}

    void List(walk::IListingOutput& out) override
    {
        for (const TFile& file : mFiles) {
            if (out.Terminated()) return;
            if (out.WantsFilePath()) out.ShowFile(file.Folder, file.Find.FileName);
            walk::TListedFile& listed = out.Next();
            listed.Folder = file.Folder;
            listed.Find = std::make_unique<TFindRecord>(file.Find);
            listed.ArchivePathLength = file.ArchivePathLength;
            listed.FromExplicitList = file.FromExplicitList;
            out.Added();
            out.PausePoint();
        }
    }
    QString Path() const override { return QString(); }
    const char* Function() const override { return "Run"; }

private:
    std::vector<TFile> mFiles;
};

// Files given in advance, by their paths: each a find record of one byte.
std::unique_ptr<walk::IListing> ListingOf(const QStringList& paths, uint64_t size = 1)
{
    std::vector<TVectorListing::TFile> files;
    for (const QString& path : paths) {
        TVectorListing::TFile& file = files.emplace_back();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        file.Folder = path.left(slash);
        file.Find.FileName = path.mid(slash + 1);
        file.Find.Size = size;
        file.Find.Attributes = FILE_ATTRIBUTE_NORMAL;
    }
    return std::make_unique<TVectorListing>(std::move(files));
}

// What a thread lists: the files of a tree given in advance, or the tree's walk with helpers.
struct TSource {
    bool Listed = false;
    int32_t Helpers = 0;
};

void Give(TDevicePathsTh& thread, const TSource& source, const QString& root, const QStringList& walked)
{
    if (source.Listed) {
        thread.Listings.push_back(ListingOf(walked));
        return;
    }
    thread.Paths = {root};
    SetHelpers(thread, source.Helpers);
}

} // namespace

TEST(DevicePathsThWalk, DeepTreeIsWalkedWholeWithFewHandles)
{
    // In memory where there is room: removing 10,000 folders from a disk can take seconds.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir dir(QFileInfo(shm).isWritable() ? shm + QStringLiteral("/deep-XXXXXX") : QString());
    ASSERT_TRUE(dir.isValid());
    // Either way far more levels than handles, and paths far beyond PATH_MAX.
    constexpr int kDepth = kSanitized ? 3000 : 10000;
    const int files = MakeChain(dir.path(), kDepth);
    ASSERT_GT(files, kDepth);
    // Helpers read ahead until the paths grow too long for them; the walk goes on alone.
    for (const int32_t helpers : {0, kHelpers}) {
        SCOPED_TRACE(helpers);
        TCountingSink sink;
        TCountingProgress form;
        const TIdentificationJob job = SinkJob(sink); // /dev/shm lies below a system folder
        int32_t notOpened = -1;
        {
            // Far fewer handles than levels: a walk that holds one a level is cut short.
            TFileLimit limit(64);
            TDevicePathsTh thread(0, job, &form);
            thread.Paths = {dir.path()};
            SetHelpers(thread, helpers);
            thread.Start();
            thread.WaitFor();
            notOpened = thread.FoldersNotOpened();
        }
        EXPECT_EQ(sink.Count, files);
        EXPECT_EQ(sink.Longest, dir.path().size() + 2 * kDepth);
        EXPECT_EQ(notOpened, 0);
        EXPECT_EQ(form.Ended, 1);
    }
    RemoveChain(dir.path());
}

TEST(DevicePathsThWalk, ItemsComeInTheOrderOfADepthFirstWalk)
{
    // The groups are made in the order items arrive: it must not change, nor follow the order a
    // file system keeps a folder's names in (made here in neither that order nor its reverse).
    TTestDir dir;
    QStringList entries;
    for (const char* folder : {"", "a/", "a/b/", "a/b/c/", "m/", "m/n/", "z/"})
        for (const int i : {3, 0, 5, 1, 4, 2}) entries << QString::fromLatin1(folder) + QStringLiteral("f%1:3").arg(i);
    entries << QStringLiteral("empty/");
    fixtures::MakeTree(dir.Path(), entries);
    QStringList expected;
    ListDepthFirst(FileNameToBytes(dir.Path()), expected);

    // Whatever the helpers read first.
    for (const int32_t helpers : {0, kHelpers}) {
        SCOPED_TRACE(helpers);
        TWalkResult result;
        WalkInto(result, dir.Path(), IdenticalJob(), {dir.Path()}, false, helpers);
        QStringList handed;
        for (const TRecordedItem& item : result.Items)
            handed << JoinPath(item.File.Folder, item.File.FindData.FileName);
        EXPECT_EQ(handed, expected);
    }
}

// Keeps the folder of each item handed and each end of a folder, in order.
class TFolderEndSink : public IIdentifiedSink {
public:
    bool AddItem(uint8_t, int32_t, TIdentifiedFile& file) override
    {
        Events << file.Folder;
        return true;
    }
    void EndOfFolder(int32_t) override { Events << QStringLiteral("end"); }
    QStringList Events;
};

TEST(DevicePathsThWalk, EveryFolderEndsBeforeAnotherFoldersItems)
{
    // The pools read the rows of a folder's items at its end: none may be left unread.
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"f1:3", "a/f2:3", "a/f3:3", "a/b/f4:3", "a/g5:3", "z/f6:3", "y/"});
    TFolderEndSink sink;
    TCountingProgress form;
    const TIdentificationJob job = SinkJob(sink);
    {
        TDevicePathsTh thread(0, job, &form);
        thread.Paths = {dir.Path()};
        thread.Start();
        thread.WaitFor();
    }
    ASSERT_FALSE(sink.Events.isEmpty());
    EXPECT_EQ(sink.Events.last(), QStringLiteral("end"));
    EXPECT_GE(sink.Events.count(QStringLiteral("end")), 4) << sink.Events.join(' ').toStdString();
    QString open;
    for (const QString& event : sink.Events) {
        if (event == QStringLiteral("end")) open.clear();
        else if (open.isEmpty()) open = event;
        else EXPECT_EQ(event, open) << "an item of another folder before the end of " << open.toStdString();
    }
}

namespace {

// A folder every user may pass through to reach a fixture: the temp folder, unless one of its
// parents is closed to others (TMPDIR=/tmp/user/0), then /tmp.
QString OpenToEveryone()
{
    for (QString at = QDir::tempPath(); !at.isEmpty() && at != QStringLiteral("/"); at = QFileInfo(at).path()) {
        struct stat st {};
        if (stat(FileNameToBytes(at).constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return QStringLiteral("/tmp");
    }
    return QDir::tempPath();
}

} // namespace

TEST(DevicePathsThWalk, AFolderThatCannotBeOpenedIsLoggedAndCounted)
{
    // The walking thread gives up the rights that pass over permissions (it may run as root):
    // the fixture and its parents have modes of their own, whatever the umask.
    TTestDir dir(OpenToEveryone());
    TTestDir logs;
    const QString root = dir.Path();
    fixtures::MakeTree(root, {"a.txt:3", "open/b.txt:3", "locked/c.txt:3", "locked/inner/d.txt:3"});
    for (const char* folder : {"", "/open"}) ASSERT_EQ(chmod(FileNameToBytes(root + folder).constData(), 0755), 0);
    for (const char* file : {"/a.txt", "/open/b.txt"}) ASSERT_EQ(chmod(FileNameToBytes(root + file).constData(), 0644), 0);
    ASSERT_EQ(chmod(FileNameToBytes(root + "/locked").constData(), 0), 0);

    TIdentificationJob job = IdenticalJob();
    std::atomic<bool> blocked{false}; // each thread that reads rows registers
    const QByteArray locked = FileNameToBytes(root + "/locked");
    job.RegisterThread = [&] {
        setfsuid(65534);
        const int fd = open(locked.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        blocked = fd < 0;
        if (fd >= 0) close(fd);
    };
    job.UnregisterThread = [] { setfsuid(0); };

    // The helpers keep their rights: what they read of a folder the walk cannot open is not used.
    for (const int32_t helpers : {0, kHelpers}) {
        SCOPED_TRACE(helpers);
        const QString logFolder = logs.File(QStringLiteral("logs%1").arg(helpers));
        SetLogs(std::make_shared<TLogs>(2, logFolder));
        TWalkResult result;
        WalkInto(result, root, job, {root}, false, helpers);
        FreeLogs();
        if (!blocked) break;

        EXPECT_EQ(result.Paths, Sorted({"a.txt", "open/b.txt"}));
        EXPECT_EQ(result.NotOpened, 1);
        const TLogContent log = ReadLogFolder(logFolder);
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QStringList told = log.Records.filter(QStringLiteral("Folder cannot be opened!"));
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains(QStringLiteral("locked"))) << told[0].toStdString();
    }
    chmod(locked.constData(), 0700);
    if (!blocked) GTEST_SKIP() << "this process may open any folder";
}

namespace {

// Keeps each item's path and each folder end in order; stops the thread at the item asked for,
// and holds the first one a moment so that the walk runs ahead of it.
class TStoppingSink : public IIdentifiedSink {
public:
    bool AddItem(uint8_t, int32_t, TIdentifiedFile& file) override
    {
        if (Items == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Events << JoinPath(file.Folder, file.FindData.FileName);
        if (++Items == StopAt) Thread->Terminate();
        return true;
    }
    void EndOfFolder(int32_t) override { Events << QString(); }
    TThread* Thread = nullptr;
    int StopAt = 0;
    int Items = 0;
    QStringList Events; // a null text for a folder end
};

} // namespace

TEST(DevicePathsThStages, ItemsReachTheSinkInListedOrderUpToAStop)
{
    // More items than the listing may hold ahead of the sink: it waits for room on the way.
    TTestDir dir;
    QStringList entries;
    for (const char* folder : {"", "a/", "a/b/", "m/", "z/"})
        for (int i = 0; i < 300; ++i) entries << QString::fromLatin1(folder) + QStringLiteral("f%1:1").arg(i);
    fixtures::MakeTree(dir.Path(), entries);
    QStringList walked;
    ListDepthFirst(FileNameToBytes(dir.Path()), walked);

    // The stages over files given in advance, and the walk's own pause points with its helpers.
    const TSource sources[] = {{true, 0}, {true, 0}, {true, 0}, {false, kHelpers}, {false, kHelpers}};
    const int stops[] = {0, 1, 700, 0, 700};
    for (size_t c = 0; c < std::size(stops); ++c) {
        const int stopAt = stops[c];
        SCOPED_TRACE(testing::Message() << stopAt << " listed " << sources[c].Listed);
        TStoppingSink sink;
        sink.StopAt = stopAt;
        TCountingProgress form;
        const TIdentificationJob job = SinkJob(sink);
        int32_t added = -1;
        {
            TDevicePathsTh thread(0, job, &form);
            sink.Thread = &thread;
            Give(thread, sources[c], dir.Path(), walked);
            thread.Start();
            thread.WaitFor();
            added = thread.ItemsAdded();
        }
        const qsizetype expected = stopAt ? stopAt : walked.size();
        QStringList items = sink.Events;
        items.removeAll(QString());
        EXPECT_EQ(items, walked.mid(0, expected));
        // Nothing after the stop but the end that lets the items handed on read their rows.
        ASSERT_FALSE(sink.Events.isEmpty());
        EXPECT_TRUE(sink.Events.last().isNull());
        if (stopAt) {
            EXPECT_EQ(sink.Events.indexOf(walked[stopAt - 1]), sink.Events.size() - 2);
        }
        EXPECT_EQ(added, expected);
        EXPECT_EQ(form.Items, expected);
        EXPECT_EQ(form.Ended, 1);
    }
}

namespace {

// Takes each folder's items as one batch to be read later, as the search's pools take their
// rows; can stop the thread at the item asked for.
class TBatchSink : public IIdentifiedSink {
public:
    bool AddItem(uint8_t, int32_t, TIdentifiedFile& file) override
    {
        mBatch << JoinPath(file.Folder, file.FindData.FileName);
        if (++mItems == StopAt) Thread->Terminate();
        return true;
    }
    std::function<void()> TakeEndOfFolder(int32_t) override
    {
        if (mBatch.isEmpty()) return {};
        Taken << mBatch;
        Adder = std::this_thread::get_id();
        return [this, batch = std::exchange(mBatch, {})] {
            // Slower than the adding: batches wait to be read when the walk ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::lock_guard lock(mMutex);
            Read << batch;
            Readers.insert(std::this_thread::get_id());
        };
    }
    TThread* Thread = nullptr;
    int StopAt = 0;
    QList<QStringList> Taken;
    QList<QStringList> Read;
    std::thread::id Adder;
    std::set<std::thread::id> Readers;

private:
    QStringList mBatch;
    int mItems = 0;
    std::mutex mMutex;
};

} // namespace

TEST(DevicePathsThStages, EveryBatchTakenIsReadInItsOrderBeforeTheEndUpToAStop)
{
    // The items of a search that was stopped may still be compared: their rows are read.
    QStringList entries;
    for (int folder = 0; folder < 40; ++folder)
        for (int i = 0; i < 5; ++i) entries << QStringLiteral("/data/d%1/f%2").arg(folder).arg(i);
    for (const int stopAt : {0, 1, 103}) {
        SCOPED_TRACE(stopAt);
        TBatchSink sink;
        sink.StopAt = stopAt;
        TCountingProgress form;
        const TIdentificationJob job = SinkJob(sink);
        {
            TDevicePathsTh thread(0, job, &form);
            sink.Thread = &thread;
            thread.Listings.push_back(ListingOf(entries));
            thread.Start();
            thread.WaitFor();
            EXPECT_EQ(form.Ended, 1);
        }
        qsizetype items = 0;
        for (const QStringList& batch : sink.Taken) items += batch.size();
        EXPECT_EQ(items, stopAt ? stopAt : entries.size());
        EXPECT_EQ(sink.Read, sink.Taken);
        EXPECT_EQ(sink.Readers.size(), 1u);
        EXPECT_EQ(sink.Readers.count(sink.Adder), 0u) << "read on the thread that adds";
    }
}

namespace {

class TPausingSink : public IIdentifiedSink {
public:
    bool AddItem(uint8_t, int32_t, TIdentifiedFile& file) override
    {
        Events << JoinPath(file.Folder, file.FindData.FileName);
        if (++Items == PauseAt) Thread->Pause();
        return true;
    }
    TThreadPause* Thread = nullptr;
    int PauseAt = 0;
    std::atomic<int> Items{0};
    QStringList Events;
};

} // namespace

TEST(DevicePathsThStages, APauseHoldsEveryStage)
{
    TTestDir dir;
    QStringList entries;
    for (const char* folder : {"", "a/", "b/"})
        for (int i = 0; i < 400; ++i) entries << QString::fromLatin1(folder) + QStringLiteral("f%1:1").arg(i);
    fixtures::MakeTree(dir.Path(), entries);
    QStringList walked;
    ListDepthFirst(FileNameToBytes(dir.Path()), walked);

    // The stages over files given in advance, and the walk's own pause points with its helpers.
    for (const TSource& source : {TSource{true, 0}, TSource{false, kHelpers}}) {
        SCOPED_TRACE(source.Listed);
        TPausingSink sink;
        sink.PauseAt = 300;
        TCountingProgress form;
        const TIdentificationJob job = SinkJob(sink);
        TDevicePathsTh thread(0, job, &form);
        sink.Thread = &thread;
        Give(thread, source, dir.Path(), walked);
        thread.Start();
        // The main thread serves the walk's progress calls while it waits.
        ASSERT_TRUE(PumpUntil([&] { return sink.Items.load() >= sink.PauseAt; }));
        ASSERT_EQ(sink.Items.load(), sink.PauseAt);
        // Held: once the walk stands at its pause point, the items it made meanwhile wait in the
        // pipes, however long the pause lasts.
        ASSERT_TRUE(PumpUntil([&] { return thread.PauseState.load() == 2; }));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
        EXPECT_EQ(sink.Items.load(), sink.PauseAt);
        thread.Resume();
        thread.WaitFor();
        EXPECT_EQ(sink.Events, walked);
        EXPECT_EQ(form.Ended, 1);
    }
}

TEST(DevicePathsThStages, CountsWhatTheFilterCountsAndAddsWhatItAccepts)
{
    TRecordingSink sink;
    TIdentificationJob job = MediaJob(true, false, false);
    job.Sink = &sink;
    job.ExtTypes = &ExtTable();
    TCountingProgress form;
    {
        TDevicePathsTh thread(0, job, &form);
        thread.Listings.push_back(ListingOf({"/data/a.jpg", "/data/t.txt", "/data/s.mp3"}, 300));
        thread.Listings.push_back(ListingOf({"/data/e.jpg"}, 0));
        thread.Start();
        thread.WaitFor();
    }
    ASSERT_EQ(sink.Items.size(), 1u);
    EXPECT_EQ(sink.Items[0].File.FindData.FileName, QStringLiteral("a.jpg"));
    EXPECT_EQ(sink.Items[0].MediaType, media::kImage);
    EXPECT_EQ(form.Files, 3); // the text and the sound of a type left out too; the empty file not
    EXPECT_EQ(form.Items, 1);
    EXPECT_EQ(form.Ended, 1);
}

namespace {

// Notes the nice value of the thread that lists it.
class TNiceListing : public walk::IListing {
public:
    explicit TNiceListing(int* nice) : mNice(nice) {}
    void List(walk::IListingOutput&) override
    {
        errno = 0;
        *mNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    }
    QString Path() const override { return QStringLiteral("nice"); }
    const char* Function() const override { return "List"; }

private:
    int* mNice;
};

} // namespace

TEST(DevicePathsThStages, TheWalkRunsAtTheLowestPriority)
{
    // The tests raise it; the program's own is the lowest.
    const int32_t raised = identification::ThreadPriority;
    identification::ThreadPriority = 1;
    TIdentificationJob job = IdenticalJob();
    TCountingProgress form;
    int nice = -100;
    {
        TDevicePathsTh thread(0, job, &form);
        thread.Listings.push_back(std::make_unique<TNiceListing>(&nice));
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(thread.PriorityError(), 0);
    }
    identification::ThreadPriority = raised;
    EXPECT_EQ(nice, 19);
}

// A device path walks the device the search found: its files become items that know where they
// lie on it, beside the disk's; a device the search does not have yields nothing.
TEST(DevicePathsThDevice, ADevicePathWalksItsDeviceBesideTheDisks)
{
    TFakeWpdBackend fake;
    const size_t d = fake.AddPhone();
    fake.Add(d, QStringLiteral("P1"), QStringLiteral("DCIM"),
             TFakeWpdBackend::File(QStringLiteral("photo.jpg"), wpd::kTypeImage, 300, kFileTimeUnixEpoch));
    TWpdProperties hidden = TFakeWpdBackend::File(QStringLiteral(".thumb.jpg"), wpd::kTypeImage, 300);
    hidden.Hidden = true;
    fake.Add(d, QStringLiteral("P2"), QStringLiteral("DCIM"), hidden);
    TWpd wpd(&fake);
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"disk.jpg:300"});

    TIdentificationJob job = IdenticalJob();
    job.Parameters.ScanSystemFolders = 1;
    job.Devices = &wpd;
    TWalkResult result;
    TLogCapture log;
    WalkInto(result, dir.Path(), job, {QStringLiteral("#Phone"), dir.Path(), QStringLiteral("#Tablet")});
    EXPECT_EQ(result.Paths, QStringList({"#Phone/Internal storage/DCIM/photo.jpg", "disk.jpg"}));
    // With the log at its most detailed level, the found files' text names the device's files too.
    const QStringList found = log.Entries().filter(QStringLiteral("Device visible filenames"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].contains(QStringLiteral("\r\n#Phone/Internal storage/DCIM/photo.jpg\r\n"))) << found[0].toStdString();
    EXPECT_TRUE(found[0].contains(QStringLiteral("/disk.jpg\r\n"))) << found[0].toStdString();
    for (const TRecordedItem& item : result.Items) {
        if (!IsWpdPath(item.File.Folder)) {
            EXPECT_EQ(item.File.WpdObject, nullptr);
            continue;
        }
        ASSERT_NE(item.File.WpdObject, nullptr);
        EXPECT_EQ(item.File.WpdObject->DeviceId, QStringLiteral("Phone"));
        EXPECT_EQ(item.File.WpdObject->ObjectId, QStringLiteral("P1"));
        EXPECT_EQ(item.File.WpdObject->ParentPath, QStringLiteral("#Phone/Internal storage/DCIM"));
        EXPECT_EQ(item.File.Size, 300u);
        EXPECT_EQ(item.File.FindData.LastWriteTime, kFileTimeUnixEpoch);
    }

    // Without the search's devices a device path is left out.
    TWalkResult without;
    WalkInto(without, dir.Path(), IdenticalJob(), {QStringLiteral("#Phone")});
    EXPECT_TRUE(without.Paths.isEmpty());
}
