// Archive entries as local files: their paths, and their copies made through a stand-in for
// the archive layer.
#include "ItemRig.h"
#include "foundation/LibSpec.h"
#include "platform/DateTime.h"
#include "scan/ArchiveEntries.h"
#include "scan/GroupPool.h"
#include "support/Patience.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

// Writes the entry's bytes under its name, once let go; counts its calls.
class TFakeExtractor : public IArchiveEntries {
public:
    // A search's services with this extractor as its archive side.
    TScanServices Services()
    {
        // The services keep a bare pointer to this extractor. The tests declare the extractor
        // before the rig, so the rig is destroyed first.
        TScanServices services;
        services.ArchiveEntries = this;
        return services;
    }

    // Returns 0 when the entry was written, Result when a failure was ordered, and 5 when a file
    // could not be written.
    int32_t ExtractEntry(const QString&, const QString& entryPath, const QString& folder,
                         const std::atomic<uint8_t>*) override
    {
        // Counted before the wait below, so a test can see that a call is under way while Go still
        // holds it.
        ++Calls;
        // The wait is bounded: after kHangMs rounds the extraction goes on even if Go was not set,
        // so a broken test ends instead of hanging.
        for (int i = 0; i < kHangMs && !Go; ++i) QThread::msleep(1);
        // An ordered failure returns before anything is written, so it leaves no partial file.
        if (Result != 0) return Result;
        for (const QString& extra : Extra) {
            QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + extra).path());
            QFile more(folder + QLatin1Char('/') + extra);
            if (!more.open(QIODevice::WriteOnly) || more.write(Bytes) != Bytes.size()) return 5;
        }
        // The entry lands directly in the folder, without its inner path: "in/e.txt" becomes
        // "e.txt". For "top.txt" lastIndexOf gives -1, so mid starts at 0 and keeps the whole
        // name.
        QFile file(folder + QLatin1Char('/') + entryPath.mid(entryPath.lastIndexOf(QLatin1Char('/')) + 1));
        return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size() ? 0 : 5;
    }
    // Writes each path's bytes from Batch (those it has) below the folder, after telling each
    // of Steps as its progress and taking Watched's progress after each.
    int32_t ExtractEntries(const QString&, const QStringList& listedPaths, const QString& folder,
                           const std::atomic<uint8_t>*, const std::function<void(int32_t)>& progress) override
    {
        ++BatchCalls;
        Listed << listedPaths;
        for (int32_t step : Steps) {
            progress(step);
            if (!Watched) continue;
            // AddProgress adds to what it is given, so both sums start from zero at each step.
            int64_t done = 0, total = 0;
            Watched->AddProgress(done, total);
            Progress.push_back({done, total});
        }
        for (const QString& path : listedPaths) {
            // A path without bytes is skipped and the run still returns Result. That is how a test
            // gets a run that succeeds but leaves out an entry.
            if (!Batch.contains(path)) continue;
            // Turns a listed "./in/deeper/b.txt" into "in/deeper/b.txt" below the folder; unlike
            // ExtractEntry, the inner folders are kept.
            const QString file = folder + QLatin1Char('/') + QString(path).remove(QStringLiteral("./"));
            QDir().mkpath(QFileInfo(file).path());
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(Batch[path]) != Batch[path].size()) return 5;
        }
        return Result;
    }
    int32_t DeleteEntry(const QString&, const QString&) override { return 0; }
    bool HasEntry(const QString&, const QString&, uint64_t, uint64_t) override { return true; }

    // Calls and Go are atomic because a test reads and sets them while ExtractEntry runs on
    // another thread. The other fields are set before the call that uses them.
    std::atomic<int> Calls{0};
    std::atomic<bool> Go{true};
    QByteArray Bytes = "entry bytes";
    QStringList Extra; // further files the extraction leaves beside the entry, as a folder's would
    // The code both extraction methods return; ExtractEntry writes nothing when it is not 0, while
    // ExtractEntries still writes its files first.
    int32_t Result = 0;
    int BatchCalls = 0;
    QStringList Listed;
    QMap<QString, QByteArray> Batch;
    std::vector<int32_t> Steps;
    // While null, the steps are still reported but Progress stays empty.
    const TGroupPool* Watched = nullptr;
    std::vector<std::pair<int64_t, int64_t>> Progress; // done, total
};

// 2020-01-02 03:04:05.
constexpr FILETIME kListed = kFileTimeUnixEpoch + 1577934245LL * 10000000;

// The file's modification time in whole Unix seconds, or -1 when there is no such file, so a
// missing copy cannot match a listed time.
int64_t WrittenSeconds(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

TSearchCriteria Identical()
{
    TSearchCriteria c;
    c.Mode = smIdentical;
    c.bSameContent = 1;
    return c;
}

} // namespace

// Paths are compared as text, and no archive is needed at /data/Pack.zip: the extractor's count at
// the end shows that nothing was extracted.
TEST(ScanItemArchive, PathsOfAnEntryAndItsCopy)
{
    TFakeExtractor extractor;
    TItemRig rig(Identical(), {}, 1, TRigPools::Test, {}, {}, extractor.Services());
    const QString archive = QStringLiteral("/data/Pack.zip");
    const QString zipFolder = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/');
    TScanItem* deep = rig.AddEntry(0, archive, QStringLiteral("inner folder"), QStringLiteral("a b.txt"), 11, kListed);
    TScanItem* top = rig.AddEntry(0, archive, QString(), QStringLiteral("top.txt"), 11, kListed);
    EXPECT_EQ(TScanItem::GetArchivePath(deep), archive);
    EXPECT_EQ(TScanItem::GetPathInArchive(deep), QStringLiteral("inner folder/a b.txt"));
    EXPECT_EQ(TScanItem::GetPathInArchive(top), QStringLiteral("top.txt"));
    const QString hash = TScanItem::MakeHashName(archive);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(hash).hasMatch()) << hash.toStdString();
    // Only the case of one letter differs: archives whose names differ in case must not share a
    // cache folder.
    EXPECT_NE(TScanItem::MakeHashName(QStringLiteral("/data/pack.zip")), hash);
    // The long form begins with the short one and is twice its length, 32 characters against 16.
    EXPECT_TRUE(TScanItem::MakeHashName(archive, true).startsWith(hash));
    EXPECT_EQ(TScanItem::MakeHashName(archive, true).size(), 32);
    // With false as second argument only the path is worked out. The entry's inner folder is kept
    // below the archive's hash folder, so entries of the same name in different folders do not
    // collide.
    EXPECT_EQ(TScanItem::CacheFile4Analysis(deep, false, nullptr), zipFolder + hash + QStringLiteral("/inner folder/a b.txt"));
    EXPECT_EQ(TScanItem::CacheFile4Analysis(top, false, nullptr), zipFolder + hash + QStringLiteral("/top.txt"));
    // A path that would climb out of its folder names no copy, and none is made.
    TScanItem* climbing = rig.AddEntry(0, archive, QStringLiteral("../../.."), QStringLiteral("x.txt"), 11, kListed);
    // Three steps up from the hash folder would leave the ZIP folder and the cache folder as well.
    // The path is refused even though true asks for the copy to be made.
    EXPECT_EQ(TScanItem::CacheFile4Analysis(climbing, true, nullptr), QString());
    EXPECT_EQ(extractor.Calls, 0);
}

TEST(ScanItemArchive, OneThreadMakesTheCopyTheOthersWaitForIt)
{
    TFakeExtractor extractor;
    TItemRig rig(Identical(), {}, 1, TRigPools::Test, {}, {}, extractor.Services());
    // Holds the first thread inside the extraction; it must be set before that thread starts.
    extractor.Go = false;
    // The listed size has to equal what the extractor writes, or the copy would be rejected as in
    // the size tests below.
    TScanItem* item = rig.AddEntry(0, rig.Dir.File(QStringLiteral("one.zip")), QStringLiteral("in"), QStringLiteral("e.txt"),
                                   uint64_t(extractor.Bytes.size()), kListed);
    QString first, second;
    std::thread a([&] { first = TScanItem::CacheFile4Analysis(item, true, nullptr); });
    // Waits until the first thread is inside ExtractEntry, so the second one cannot be the one
    // that makes the copy.
    for (int i = 0; i < kHangMs && extractor.Calls == 0; ++i) QThread::msleep(1);
    std::thread b([&] { second = TScanItem::CacheFile4Analysis(item, true, nullptr); });
    // The second thread may ask while the extraction still runs or just after it; both orders must
    // give one call and the same path.
    extractor.Go = true;
    a.join();
    b.join();
    EXPECT_EQ(extractor.Calls, 1);
    EXPECT_EQ(first, second);
    QFile copy(first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), extractor.Bytes);
    // The copy carries the entry's listed time, not the time of extraction. FILETIME counts 100 ns
    // units, so dividing by 10000000 gives seconds, here 1577934245.
    EXPECT_EQ(WrittenSeconds(first), (kListed - kFileTimeUnixEpoch) / 10000000);
    // The copy lies in the hash folder's "in", so the parent is searched for leftover private
    // folders. Their names begin with a dot, hence the Hidden filter.
    EXPECT_TRUE(QDir(QFileInfo(first).path() + QStringLiteral("/..")).entryList({QStringLiteral(".extract-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_EQ(item->ArchiveEntry->CacheState, csMade);
}

TEST(ScanItemArchive, ACopyServesOnlyWithTheEntrysSizeAndTime)
{
    TFakeExtractor extractor;
    TItemRig rig(Identical(), {}, 1, TRigPools::Test, {}, {}, extractor.Services());
    const QString archive = rig.Dir.File(QStringLiteral("two.zip"));
    const uint64_t size = uint64_t(extractor.Bytes.size());
    TScanItem* made = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), size, kListed);
    // Makes the copy that each case below finds: 11 bytes, stamped with kListed.
    const QString path = TScanItem::CacheFile4Analysis(made, true, nullptr);
    ASSERT_EQ(extractor.Calls, 1);

    struct TCase {
        const char* Name;
        uint64_t Size;
        FILETIME Time;
        int Calls;
        bool Made; // a copy of the entry's own size came out
    };
    // Calls tells whether the existing copy was taken (0) or extracted again (1). Adding 10000000
    // to the time makes the entry one second newer than the copy. With size + 1 the entry is
    // listed with 12 bytes while 11 come out, so the second extraction fails as well.
    const TCase cases[] = {
        {"same size and time", size, kListed, 0, true},
        {"unknown size", UINT64_MAX, kListed, 0, true},
        {"older copy of the same size", size, kListed + 10000000, 1, true},
        {"other size: extracted again, and what came out is no copy", size + 1, kListed, 1, false},
    };
    for (const TCase& c : cases) {
        // Each case finds the copy as the first search left it.
        TScanItem* again = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), c.Size, c.Time);
        // Clears the count left by the first copy, or by the restore at the end of the previous
        // case.
        extractor.Calls = 0;
        extractor.Bytes = "entry bytes";
        EXPECT_EQ(TScanItem::CacheFile4Analysis(again, true, nullptr), path) << c.Name;
        EXPECT_EQ(extractor.Calls, c.Calls) << c.Name;
        // A separate item with the original size and time, since the state of the copy is kept
        // with each item and again has used up its own.
        TScanItem* restore = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), size, kListed);
        // Removing doubles as a check: remove returns true only if a file was there, so a failed
        // case must have left none.
        EXPECT_EQ(QFile::remove(path), c.Made) << c.Name;
        EXPECT_EQ(again->ArchiveEntry->CacheState, c.Made ? csMade : csFailed) << c.Name;
        // Puts the original copy back. Without it the next case would find no file and extract for
        // that reason, not because of its own size or time.
        TScanItem::CacheFile4Analysis(restore, true, nullptr);
    }

    // A failed extraction marks the item, leaves no copy and is not tried again this search.
    QFile::remove(path);
    extractor.Result = 2;
    extractor.Calls = 0;
    TScanItem* failing = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), size, kListed);
    // The path comes back even when the extraction failed, so a caller has to look at the state or
    // the file, not at the returned string.
    EXPECT_EQ(TScanItem::CacheFile4Analysis(failing, true, nullptr), path);
    // The second request for the same item finds it marked as failed; the count below stays at 1.
    EXPECT_EQ(TScanItem::CacheFile4Analysis(failing, true, nullptr), path);
    EXPECT_EQ(extractor.Calls, 1);
    EXPECT_EQ(failing->State, isFailed);
    EXPECT_EQ(failing->ArchiveEntry->CacheState, csFailed);
    EXPECT_FALSE(QFileInfo::exists(path));
}

namespace {

// An unreadable file gives a marker instead of an empty array, so it cannot pass for an empty copy
// and shows up in a failed comparison.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Also true when the folder does not exist, since its listing is then empty; the tests check the
// copies themselves separately.
bool NoPrivateFolderLeft(const QString& hashFolder)
{
    return QDir(hashFolder).entryList({QStringLiteral(".extract-*")}, QDir::AllEntries | QDir::Hidden).isEmpty();
}

} // namespace

// The copy is of the listed size or it is no copy: another entry's bytes, or a part of them,
// never reach a reader. Whatever else the extraction left goes with the private folder.
TEST(ScanItemArchive, ACopyOfAnotherSizeThanListedIsAFailedCopyAndNothingElseStays)
{
    TFakeExtractor extractor;
    TItemRig rig(Identical(), {}, 1, TRigPools::Test, {}, {}, extractor.Services());
    const QString archive = rig.Dir.File(QStringLiteral("sizes.zip"));
    const QString hashFolder = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/') + TScanItem::MakeHashName(archive);
    struct TCase {
        const char* Name;
        uint64_t Listed;
        QStringList Extra;
        uint8_t State;
    };
    const uint64_t size = uint64_t(extractor.Bytes.size());
    // The extractor writes 11 bytes each time. Listed as 10 or 12 the copy fails, and UINT64_MAX
    // stands for an unknown size, against which nothing is checked. The last case adds further
    // files, which must not make a copy of the right size fail.
    const TCase cases[] = {
        {"the listed size", size, {}, csMade},
        {"unknown size", UINT64_MAX, {}, csMade},
        {"larger than listed", size - 1, {}, csFailed},
        {"smaller than listed", size + 1, {}, csFailed},
        {"a folder's worth besides", size, {"e/x.bin", "e/deep/y.bin", "z.bin"}, csMade},
    };
    int n = 0;
    for (const TCase& c : cases) {
        extractor.Extra = c.Extra;
        // A new name for each case, e1.txt to e5.txt, so no case is served by the copy of an
        // earlier one.
        const QString name = QStringLiteral("e%1.txt").arg(++n);
        TScanItem* item = rig.AddEntry(0, archive, QString(), name, c.Listed, kListed);
        const QString path = TScanItem::CacheFile4Analysis(item, true, nullptr);
        EXPECT_EQ(item->ArchiveEntry->CacheState, c.State) << c.Name;
        // The item itself is marked as failed exactly when its copy is.
        EXPECT_EQ(item->State == isFailed, c.State == csFailed) << c.Name;
        EXPECT_EQ(QFileInfo::exists(path), c.State == csMade) << c.Name;
        EXPECT_TRUE(NoPrivateFolderLeft(hashFolder)) << c.Name;
        EXPECT_EQ(QDir(hashFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter(QStringLiteral("x.bin")),
                  QStringList())
            << c.Name;
    }
}

// The entries a pool will read are copied in one run of the archive program when the first is
// asked for, the pool's progress moving while it runs; what the run did not give is made
// alone, a copy of the wrong size fails.
TEST(ScanItemArchive, TheWantedEntriesOfAnArchiveAreCopiedInOneRun)
{
    TFakeExtractor extractor;
    TItemRig rig(Identical(), {}, 1, TRigPools::Test, {}, {}, extractor.Services());
    const QString archive = rig.Dir.File(QStringLiteral("batch.zip"));
    // Percentages the extractor reports during the run; after each one it reads the watched pool's
    // progress.
    extractor.Steps = {25, 50, 75};
    extractor.Watched = rig.Pools[0];
    const auto origin = std::make_shared<TArchiveOrigin>();
    const auto wanted = std::make_shared<TArchiveBatch>();
    // Ties the run to the pool whose progress is to move while the entries are copied.
    wanted->Pool = rig.Pools[0];
    const QByteArray bytes = extractor.Bytes;
    const uint64_t size = uint64_t(bytes.size());
    // Adds an entry to the pool and to the wanted batch. All share one origin, and the order of
    // these calls is the order in which the run lists them. Without asListed the listed path stays
    // empty, and the path is then built from folder and name, as in "in/c.txt".
    const auto entry = [&](const QString& inside, const QString& name, uint64_t listed, const QString& asListed = QString()) {
        TScanItem* item = rig.AddEntry(0, archive, inside, name, listed, kListed);
        item->ArchiveEntry->Origin = origin;
        item->ArchiveEntry->ListedPath = asListed;
        item->ArchiveEntry->Batch = wanted;
        wanted->Wanted.push_back(item);
        return item;
    };
    TScanItem* top = entry(QString(), QStringLiteral("a.txt"), size);
    TScanItem* deep = entry(QStringLiteral("in/deeper"), QStringLiteral("b.txt"), size, QStringLiteral("./in/deeper/b.txt"));
    TScanItem* missing = entry(QStringLiteral("in"), QStringLiteral("c.txt"), size);
    // Listed with 14 bytes while the run gives 11, so this copy must fail.
    TScanItem* wrong = entry(QStringLiteral("in"), QStringLiteral("d.txt"), size + 3);
    // Shares the archive's origin but belongs to no batch, so the run must not ask for it. It
    // still counts among the pool's items.
    TScanItem* alone = rig.AddEntry(0, archive, QString(), QStringLiteral("alone.txt"), size, kListed);
    alone->ArchiveEntry->Origin = origin;
    // What the run delivers: "in/c.txt" is left out on purpose, and the second key is the path as
    // listed, with its leading "./".
    extractor.Batch = {{QStringLiteral("a.txt"), bytes}, {QStringLiteral("./in/deeper/b.txt"), bytes},
                       {QStringLiteral("in/d.txt"), bytes}};

    // Asks for the second wanted entry, not the first: any one of them sets off the run for the
    // whole batch.
    const QString path = TScanItem::CacheFile4Analysis(deep, true, nullptr);
    EXPECT_EQ(extractor.BatchCalls, 1);
    // The path given as listed is passed on unchanged, since the archive program knows the entry
    // by it.
    EXPECT_EQ(extractor.Listed, (QStringList{"a.txt", "./in/deeper/b.txt", "in/c.txt", "in/d.txt"}));
    EXPECT_EQ(extractor.Calls, 0);
    // Five items, none handed out, and four copies: a quarter of them at each step, all at the end.
    using TProgress = std::vector<std::pair<int64_t, int64_t>>;
    // The total is 5 items plus 4 copies, 9. At 25 percent one of the four copies counts as done,
    // at 50 two, at 75 three.
    EXPECT_EQ(extractor.Progress, (TProgress{{1, 9}, {2, 9}, {3, 9}}));
    int64_t done = 0, total = 0;
    rig.Pools[0]->AddProgress(done, total);
    // After the run all four copies count as done, including the one left out and the one of the
    // wrong size, so the progress does not stop short.
    EXPECT_EQ(std::make_pair(done, total), std::make_pair(int64_t(4), int64_t(9)));
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(WrittenSeconds(path), (kListed - kFileTimeUnixEpoch) / 10000000);
    EXPECT_EQ(top->ArchiveEntry->CacheState, csMade);
    // False only returns the path, so the bytes read here must come from the run.
    EXPECT_EQ(ReadAll(TScanItem::CacheFile4Analysis(top, false, nullptr)), bytes);
    EXPECT_EQ(wrong->ArchiveEntry->CacheState, csFailed);
    EXPECT_EQ(wrong->State, isFailed);
    EXPECT_FALSE(QFileInfo::exists(TScanItem::CacheFile4Analysis(wrong, false, nullptr)));
    // An entry the run left out is not marked as failed, which leaves it free to be made alone
    // below.
    EXPECT_EQ(missing->ArchiveEntry->CacheState, csNotMade);
    // The entry at the top of the archive lies directly in the hash folder, so its parent is where
    // a private folder would be left.
    EXPECT_TRUE(NoPrivateFolderLeft(QFileInfo(TScanItem::CacheFile4Analysis(top, false, nullptr)).path()));

    // Not given by the run, or not wanted: made alone, and the run is not repeated.
    EXPECT_EQ(ReadAll(TScanItem::CacheFile4Analysis(missing, true, nullptr)), bytes);
    EXPECT_EQ(ReadAll(TScanItem::CacheFile4Analysis(alone, true, nullptr)), bytes);
    // One single extraction each for the left-out entry and the one outside the batch.
    EXPECT_EQ(extractor.Calls, 2);
    EXPECT_EQ(extractor.BatchCalls, 1);
}
