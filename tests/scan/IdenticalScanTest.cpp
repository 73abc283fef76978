// First: the crafted pairs read XXH3's published default secret.
#include "CraftedPairs.h"

#include "BatchPage.h"
#include "support/FirstBatchLast.h"
#include "ItemRig.h"

#include "foundation/Logs.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "support/LogReader.h"
#include "scan/ScanFileX.h"
#include "scan/ScanPageInfo.h"
#include "scan/TableItemRowStore.h"
#include "support/MountNamespace.h"
#include "support/OpenFiles.h"
#include "settings/Settings.h"
#include "tablestore/DBLite.h"
#include "tablestore/DBLiteDesc.h"
#include "tablestore/DBLiteSys.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using TNames = std::set<std::string>;

QByteArray Pattern(int size, uint32_t seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = char(seed >> 23);
    }
    return b;
}

class TIdenticalRig {
public:
    explicit TIdenticalRig(TScanParameters parameters = {}, const TScanServices& services = {})
        : Rig([] {
              TSearchCriteria c = RigCriteria(smIdentical);
              c.bSameContent = 1;
              return c;
          }(),
              parameters, 1, TRigPools::IdenticalWorkers, {}, {}, services)
    {
        Rig.Scan->BuildPage(std::make_unique<TBatchPage>(Grid));
    }

    // A file below the test folder (sub-folders made as needed) and its item.
    TScanItem* Add(const QString& relative, const QByteArray& bytes)
    {
        Write(relative, bytes);
        return AddExisting(relative);
    }
    void Write(const QString& relative, const QByteArray& bytes)
    {
        const QString path = Rig.Dir.File(relative);
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    TScanItem* AddExisting(const QString& relative)
    {
        const QString path = Rig.Dir.File(relative);
        return Rig.AddExisting(0, path.section(QLatin1Char('/'), 0, -2), path.section(QLatin1Char('/'), -1));
    }
    QString Name(const TScanItem* item) const
    {
        return TScanItem::FullPath(item).mid(Rig.Dir.Path().size() + 1);
    }

    TGroupPool& Pool() { return *Rig.Pools[0]; }
    bool Running()
    {
        std::lock_guard<std::recursive_mutex> guard(Rig.Scan->Lock);
        return Pool().HasRunningWorkers();
    }
    // Delivers the scan's messages until the pool has no worker left.
    bool WaitForEnd(uint64_t limitMs = kHangMs)
    {
        const uint64_t until = MonotonicMs() + limitMs;
        while (MonotonicMs() < until) {
            QCoreApplication::sendPostedEvents();
            if (Pool().GetStatus() != TScanSStatus::WaitingRun && !Running()) {
                for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    template <class Predicate>
    bool WaitFor(Predicate done, uint64_t limitMs = kHangMs)
    {
        const uint64_t until = MonotonicMs() + limitMs;
        while (MonotonicMs() < until) {
            QCoreApplication::sendPostedEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The pool's groups as sets of names, with the master's name beside each.
    std::vector<TNames> Groups()
    {
        std::vector<TNames> result;
        for (int32_t g = 0; g < Pool().Groups.Count(); ++g) {
            TNames names;
            for (const TScanItem* item : Pool().Groups.Get(g)->Items) names.insert(Name(item).toStdString());
            result.push_back(names);
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    TBatchGrid Grid;
    TItemRig Rig;
};

TEST(IdenticalScan, FindsCopiesAndNothingElse)
{
    TIdenticalRig r;
    const int kBlock = 4096;
    const QByteArray a = Pattern(5000, 1);
    const QByteArray b = Pattern(4 * kBlock + 100, 2);
    QByteArray last = b, middle = b, swapped = b;
    last[last.size() - 1] = char(last[last.size() - 1] ^ 1);
    middle[2 * kBlock + 7] = char(middle[2 * kBlock + 7] ^ 0x80);
    swapped.replace(kBlock, kBlock, b.mid(2 * kBlock, kBlock));
    swapped.replace(2 * kBlock, kBlock, b.mid(kBlock, kBlock));

    r.Add(QStringLiteral("x/same"), a);
    r.Add(QStringLiteral("y/same"), a);
    r.Add(QStringLiteral("x/other name"), a);
    r.Add(QStringLiteral("b"), b);
    r.Add(QStringLiteral("x/b copy"), b);
    r.Add(QStringLiteral("b last byte"), last);
    r.Add(QStringLiteral("b middle block"), middle);
    r.Add(QStringLiteral("b swapped blocks"), swapped);
    r.Add(QStringLiteral("empty 1"), {});
    r.Add(QStringLiteral("x/empty 2"), {});
    r.Add(QStringLiteral("lonely"), Pattern(5000, 3));
    // Gone after it was found, and shorter than found: never a copy of anything.
    r.Add(QStringLiteral("gone"), a);
    ::unlink(FileNameToBytes(r.Rig.Dir.File(QStringLiteral("gone"))).constData());
    r.Add(QStringLiteral("shrunk"), b);
    r.Write(QStringLiteral("shrunk"), b.left(100));
    // Unreadable, where the test does not run with the rights to read anything.
    r.Add(QStringLiteral("locked"), a);
    ::chmod(FileNameToBytes(r.Rig.Dir.File(QStringLiteral("locked"))).constData(), 0);
    const bool lockedReadable = ::access(FileNameToBytes(r.Rig.Dir.File(QStringLiteral("locked"))).constData(), R_OK) == 0;

    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitForEnd());
    std::vector<TNames> expected = {
        {"b", "x/b copy"},
        {"empty 1", "x/empty 2"},
        {"x/other name", "x/same", "y/same"},
    };
    if (lockedReadable) expected[2].insert("locked");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.Groups(), expected);
    EXPECT_EQ(r.Pool().GetStatus(), TScanSStatus::Run) << "a normal end leaves the status";
    // Every group reached the grid, each in a batch.
    std::vector<int> sizes = r.Grid.Sizes;
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{2, 2, lockedReadable ? 4 : 3}));
    // The master is the first of its range: the group lists it first.
    for (int32_t g = 0; g < r.Pool().Groups.Count(); ++g) {
        const TGroupItems* group = r.Pool().Groups.Get(g);
        EXPECT_EQ(group->Items[0]->GridState->Group, group);
        EXPECT_EQ(group->TotalSize, group->Items[0]->Size * uint64_t(group->Count()));
    }
}

// A run of one size: copies interleaved, heads alike with other tails, a pair with one CRC-32,
// two paths of one file, a file gone. Each group holds its copies in the order of the run,
// the groups in the order of their first file, whatever the number of workers. Long runs are
// read with helpers beside the worker when it has more than one.
TEST(IdenticalScan, ARunOfOneSizeGroupsItsCopiesInOrder)
{
    using TOrdered = std::vector<std::vector<std::string>>;
    using TFiles = std::vector<std::pair<std::string, QByteArray>>;
    const QByteArray head = Pattern(4096, 20);
    const auto tail = [&](uint32_t seed) { return head + Pattern(5000, seed); };
    const auto [crcA, crcB] = crafted::CrcPair(true);
    // `count` files, each its own but for those placed, which keep their places.
    const auto longRun = [](int count, const std::function<QByteArray(int)>& unique,
                            const std::map<int, std::pair<std::string, QByteArray>>& placed) {
        TFiles files;
        for (int i = 0; i < count; ++i) {
            const auto found = placed.find(i);
            files.push_back(found != placed.end() ? found->second : std::pair{"u" + std::to_string(i), unique(i)});
        }
        return files;
    };
    constexpr int kLong = 300;
    const struct {
        const char* What;
        int Algorithm;
        // name, content; "=x" is a hard link of x, "-name" a file gone before the search.
        TFiles Files;
        TOrdered Expected;
    } cases[] = {
        {"a long run, heads alike, tails not", 4,
         longRun(kLong, [&](int i) { return tail(uint32_t(1000 + i)); },
                 {{5, {"a", tail(1)}}, {20, {"b", tail(2)}}, {21, {"b2", tail(2)}}, {150, {"a2", tail(1)}},
                  {297, {"a3", tail(1)}}}),
         {{"a", "a2", "a3"}, {"b", "b2"}}},
        {"a long run, checksums alike, bytes not", 1,
         longRun(kLong, [&](int i) { return Pattern(64, uint32_t(5000 + i)); },
                 {{10, {"a", crcA}}, {50, {"b", crcB}}, {60, {"b2", crcB}}, {100, {"a2", crcA}}, {299, {"b3", crcB}}}),
         {{"a", "a2"}, {"b", "b2", "b3"}}},
        {"copies interleaved", 4,
         {{"p1", Pattern(5000, 1)}, {"q1", Pattern(5000, 2)}, {"p2", Pattern(5000, 1)}, {"r", Pattern(5000, 3)},
          {"q2", Pattern(5000, 2)}, {"p3", Pattern(5000, 1)}, {"s", Pattern(5000, 4)}},
         {{"p1", "p2", "p3"}, {"q1", "q2"}}},
        {"heads alike, other tails", 4,
         {{"h1", tail(1)}, {"h2", tail(2)}, {"h1b", tail(1)}, {"h3", tail(3)}, {"h2b", tail(2)}, {"h1c", tail(1)}},
         {{"h1", "h1b", "h1c"}, {"h2", "h2b"}}},
        {"checksums alike, bytes not", 1,
         {{"a", crcA}, {"b", crcB}, {"c", crafted::Filler(64, 9)}, {"a2", crcA}, {"b2", crcB}, {"b3", crcB}},
         {{"a", "a2"}, {"b", "b2", "b3"}}},
        {"two paths of one file first", 4,
         {{"x", Pattern(5000, 5)}, {"=x", {}}, {"-gone", Pattern(5000, 5)}, {"y", Pattern(5000, 5)}},
         {{"x", "y"}}},
        {"the link leads", 4,
         {{"=x", {}}, {"x", Pattern(5000, 6)}, {"y", Pattern(5000, 6)}, {"z", Pattern(5000, 6)}},
         {{"link of x", "y", "z"}}},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 4, 8}) {
            settings::HashAlgo_F = c.Algorithm;
            TScanParameters parameters;
            parameters.NumMaxThread = threads;
            TIdenticalRig r(parameters);
            const auto own = [](const std::string& name) {
                return QString::fromStdString(name[0] == '-' ? name.substr(1) : name);
            };
            for (const auto& [name, bytes] : c.Files)
                if (name[0] != '=') r.Write(own(name), bytes);
            for (const auto& [name, bytes] : c.Files) {
                if (name[0] != '=') {
                    r.AddExisting(own(name));
                    continue;
                }
                const QString link = QStringLiteral("link of ") + QString::fromStdString(name.substr(1));
                ASSERT_EQ(::link(FileNameToBytes(r.Rig.Dir.File(QString::fromStdString(name.substr(1)))).constData(),
                                 FileNameToBytes(r.Rig.Dir.File(link)).constData()),
                          0);
                r.AddExisting(link);
            }
            for (const auto& [name, bytes] : c.Files)
                if (name[0] == '-') ::unlink(FileNameToBytes(r.Rig.Dir.File(own(name))).constData());
            r.Rig.Scan->Start();
            ASSERT_TRUE(r.WaitForEnd());
            TOrdered groups;
            for (int32_t g = 0; g < r.Pool().Groups.Count(); ++g) {
                groups.emplace_back();
                for (const TScanItem* item : r.Pool().Groups.Get(g)->Items)
                    groups.back().push_back(r.Name(item).toStdString());
            }
            EXPECT_EQ(groups, c.Expected) << c.What << ", " << threads << " worker(s)";
            const int64_t alongside = static_cast<TScanFileX&>(r.Pool()).ReadAlongside.load();
            // Whether a helper gets a seat in time on a long run depends on timing: only the
            // cases that must never lend one are checked.
            if (c.Files.size() < size_t(kLong) || threads == 1) {
                EXPECT_EQ(alongside, 0) << c.What;
            }
        }
    }
    settings::HashAlgo_F = 4;
}

TEST(IdenticalScan, ALongRunOnASpinningDiskIsReadByOneThread)
{
    TScanParameters parameters;
    parameters.NumMaxThread = 8;
    TIdenticalRig r(parameters);
    for (int i = 0; i < 300; ++i) r.Add(QStringLiteral("u%1").arg(i), Pattern(64, uint32_t(7000 + i)));
    r.Add(QStringLiteral("copy"), Pattern(64, 7000));
    // A disk group that takes one thread: seeking between files costs more than reading them.
    r.Pool().Devices[0]->ThreadLimit = 1;
    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitForEnd());
    EXPECT_EQ(r.Groups(), (std::vector<TNames>{{"copy", "u0"}}));
    EXPECT_EQ(static_cast<TScanFileX&>(r.Pool()).ReadAlongside.load(), 0);
}

TEST(IdenticalScan, AFileAloneInItsRunIsNeverRead)
{
    TIdenticalRig r;
    TScanItem* lonely = r.Add(QStringLiteral("lonely"), Pattern(777, 1));
    TScanItem* copy = r.Add(QStringLiteral("copy"), Pattern(5000, 2));
    r.Add(QStringLiteral("copy 2"), Pattern(5000, 2));
    r.Add(QStringLiteral("copy 3"), Pattern(5000, 2));
    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitForEnd());
    EXPECT_EQ(r.Pool().Groups.Count(), 1);
    EXPECT_FALSE(TScanItem::HasChecksum(lonely, 1));
    EXPECT_TRUE(TScanItem::HasChecksum(copy, 2));
}

TEST(IdenticalScan, TwoPathsOfOneFileAreNeverDuplicates)
{
    TIdenticalRig r;
    const QByteArray a = Pattern(9000, 4);
    const QString target = r.Rig.Dir.File(QStringLiteral("target"));
    r.Write(QStringLiteral("target"), a);
    ASSERT_EQ(::link(FileNameToBytes(target).constData(),
                     FileNameToBytes(r.Rig.Dir.File(QStringLiteral("hard link"))).constData()),
              0);
    ASSERT_EQ(::symlink(FileNameToBytes(target).constData(),
                        FileNameToBytes(r.Rig.Dir.File(QStringLiteral("symbolic link"))).constData()),
              0);
    // Alone, the paths of one file form no group; beside a true copy, only one of them joins it.
    for (const bool withCopy : {false, true}) {
        TIdenticalRig run;
        // The copy first: it makes the group that the others are offered to.
        if (withCopy) run.Add(QStringLiteral("copy"), a);
        for (const char* name : {"hard link", "target", "symbolic link"})
            run.Rig.AddExisting(0, r.Rig.Dir.Path(), QString::fromLatin1(name));
        run.Rig.Scan->Start();
        ASSERT_TRUE(run.WaitForEnd());
        if (!withCopy) {
            EXPECT_EQ(run.Pool().Groups.Count(), 0);
            continue;
        }
        ASSERT_EQ(run.Pool().Groups.Count(), 1);
        const TGroupItems* group = run.Pool().Groups.Get(0);
        EXPECT_EQ(group->Count(), 2);
        for (const TScanItem* x : group->Items)
            for (const TScanItem* y : group->Items)
                if (x != y) {
                    EXPECT_FALSE(TScanItem::SameIdentity(x, y));
                }
        // The member that stands for the file lists its two other paths for the hint.
        for (const TScanItem* x : group->Items) {
            if (*x->FileName == QStringLiteral("copy")) {
                EXPECT_EQ(x->GridState->OtherNames, nullptr);
                continue;
            }
            ASSERT_NE(x->GridState->OtherNames, nullptr);
            QStringList names{TScanItem::FullPath(x)};
            names += *x->GridState->OtherNames;
            names.sort();
            QStringList expected;
            for (const char* name : {"hard link", "symbolic link", "target"})
                expected << r.Rig.Dir.File(QString::fromLatin1(name));
            EXPECT_EQ(names, expected);
        }
    }
}

// Many pairs over several requests and workers: each pair found once, each file in one group.
TEST(IdenticalScan, ManyWorkersManyRanges)
{
    TScanParameters parameters;
    parameters.NumMaxThread = 8;
    TIdenticalRig r(parameters);
    for (int i = 0; i < 300; ++i) {
        const QByteArray content = Pattern(100 + (i / 2) % 75, uint32_t(i / 2));
        r.Add(QStringLiteral("f%1").arg(i), content);
    }
    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitForEnd());
    const std::vector<TNames> groups = r.Groups();
    int members = 0;
    for (const TNames& names : groups) members += int(names.size());
    // Files 2k and 2k+1 share their content; two pairs share each size.
    EXPECT_EQ(int(groups.size()), 150);
    EXPECT_EQ(members, 300);
    for (const TNames& names : groups) EXPECT_EQ(names.size(), 2u);
    int64_t handedOut = 0, total = 0;
    r.Pool().AddProgress(handedOut, total);
    EXPECT_EQ(handedOut, 300);
}

// A group is shown as soon as its request is through, in its place: behind two pairs of large
// files that are read slowly, every other group is shown at once, the progress names the large
// files, and in the end the groups, their order and masters are those of a run of one worker.
TEST(IdenticalScan, GroupsAreShownAsTheyComeInTheirPlace)
{
    // Large enough that each pair is a request of its own; sparse, so cheap to write and read.
    constexpr qint64 kLarge = (qint64(100) << 20) + 2;
    constexpr int kSmallPairs = 300;
    const auto run = [&](int32_t workers) {
        TScanParameters parameters;
        parameters.NumMaxThread = workers;
        TIdenticalRig r(parameters);
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("large %1#'%").arg(i);
            r.Write(name, {});
            QFile file(r.Rig.Dir.File(name));
            EXPECT_TRUE(file.resize(kLarge - i / 2));
            r.AddExisting(name);
        }
        for (int i = 0; i < 2 * kSmallPairs; ++i)
            r.Add(QStringLiteral("f%1").arg(i), Pattern(100 + i / 2, uint32_t(i / 2)));
        r.Pool().Devices[0]->ThreadLimit = workers;
        auto* pool = dynamic_cast<TScanFileX*>(&r.Pool());
        EXPECT_NE(pool, nullptr);
        TSlowReader slowReader;
        if (pool && workers > 1)
            pool->AfterNewFileRead = [&](const TScanItem* item) {
                if (TScanItem::ContentSize(item) >= uint64_t(kLarge) - 1) slowReader.Pass();
            };
        r.Rig.Scan->Start();
        if (workers > 1) {
            // On a busy machine the second large file may still be on its way to the slow
            // reader when the small groups are all shown: both are waited for.
            const auto shown = [&] { return r.Grid.Groups.size() == size_t(kSmallPairs); };
            EXPECT_TRUE(r.WaitFor([&] { return shown() && slowReader.Waiting() == 2; }))
                << r.Grid.Groups.size() << " groups shown while the large files were read";
            EXPECT_EQ(slowReader.Waiting(), 2);
            TWaitedOn waited;
            r.Pool().AddWaitedOn(waited);
            EXPECT_EQ(WaitedOnText(waited), QStringLiteral("4 large files: large 0#'%…"));
            slowReader.Open();
        }
        EXPECT_TRUE(r.WaitForEnd());
        EXPECT_FALSE(slowReader.TimedOut.load());
        std::vector<std::vector<std::string>> shown;
        for (const TGroupItems* group : r.Grid.Groups) {
            shown.emplace_back();
            for (const TScanItem* item : group->Items) shown.back().push_back(r.Name(item).toStdString());
        }
        TWaitedOn after;
        r.Pool().AddWaitedOn(after);
        EXPECT_EQ(after.Count, 0);
        return shown;
    };
    const auto one = run(1);
    ASSERT_EQ(one.size(), size_t(kSmallPairs + 2));
    EXPECT_EQ(one.front(), (std::vector<std::string>{"large 0#'%", "large 1#'%"}));
    EXPECT_EQ(run(4), one);
}

// With one worker, a large pair read ahead of the small files leaves no worker for them: while
// it is read, the progress names the pair, though the small files are not handed out yet.
TEST(IdenticalScan, OneWorkerNamesTheLargeFilesTheRestWaitsFor)
{
    constexpr qint64 kLarge = (qint64(100) << 20) + 2;
    TScanParameters parameters;
    parameters.NumMaxThread = 1;
    TSlowReader slowReader;
    TIdenticalRig r(parameters);
    const TOpenAtEnd open(slowReader);
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("large %1").arg(i);
        r.Write(name, {});
        QFile file(r.Rig.Dir.File(name));
        EXPECT_TRUE(file.resize(kLarge));
        r.AddExisting(name);
    }
    for (int i = 0; i < 20; ++i) r.Add(QStringLiteral("f%1").arg(i), Pattern(100 + i / 2, uint32_t(i / 2)));
    r.Pool().Devices[0]->ThreadLimit = 1;
    auto* pool = dynamic_cast<TScanFileX*>(&r.Pool());
    ASSERT_NE(pool, nullptr);
    pool->AfterNewFileRead = [&](const TScanItem* item) {
        if (TScanItem::ContentSize(item) == uint64_t(kLarge)) slowReader.Pass();
    };
    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitFor([&] { return slowReader.Waiting() == 1; }));
    EXPECT_TRUE(r.Grid.Groups.empty()) << "the small files wait for the one worker";
    TWaitedOn waited;
    r.Pool().AddWaitedOn(waited);
    EXPECT_EQ(WaitedOnText(waited), QStringLiteral("2 large files: large 0…"));
    EXPECT_EQ(waited.First, r.Rig.Dir.File(QStringLiteral("large 0")));
    slowReader.Open();
    EXPECT_TRUE(r.WaitForEnd());
    EXPECT_EQ(r.Grid.Groups.size(), 11u);
    TWaitedOn after;
    r.Pool().AddWaitedOn(after);
    EXPECT_EQ(after.Count, 0);
}

TEST(IdenticalScan, PauseResumeAndStop)
{
    TScanParameters parameters;
    parameters.NumMaxThread = 4;
    for (const bool stopWhilePaused : {false, true}) {
        TIdenticalRig r(parameters);
        const QByteArray a = Pattern(6000, 5);
        for (int i = 0; i < 6; ++i) r.Add(QStringLiteral("c%1").arg(i), a);
        TGroupPool& pool = r.Pool();
        {
            // No worker gets work before the pause is asked.
            std::lock_guard<std::mutex> hold(pool.Devices[0]->Lock);
            pool.StartScan();
            EXPECT_TRUE(pool.Pause());
        }
        EXPECT_FALSE(pool.Pause()) << "already pausing";
        ASSERT_TRUE(r.WaitFor([&] { return pool.GetStatus() == TScanSStatus::Pause; }));
        EXPECT_FALSE(pool.Pause());
        if (stopWhilePaused) {
            pool.Stop();
            ASSERT_TRUE(r.WaitForEnd());
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted);
            EXPECT_EQ(r.Grid.Sizes, std::vector<int>{}) << "nothing compared after the stop";
            continue;
        }
        EXPECT_TRUE(pool.Resume());
        EXPECT_FALSE(pool.Resume()) << "running again";
        ASSERT_TRUE(r.WaitForEnd());
        EXPECT_EQ(r.Groups().size(), 1u);
        EXPECT_EQ(r.Groups()[0].size(), 6u);
    }
}

// A pause comes within a large file's read: it is reached while the file is open and unread to
// its end, the progress then names only the large files still to read, and after Continue the
// read goes on where it stopped, to the checksum of the whole file and the same groups.
TEST(IdenticalScan, APauseComesWithinALargeFileAndContinueReadsOn)
{
    constexpr qint64 kLarge = (qint64(100) << 20) + 2;
    struct TCase {
        int Files;
        int ReadBefore; // large files read to their end when the read is held
        QString Waited;
    };
    const TCase cases[] = {
        {2, 0, QStringLiteral("2 large files: large 0…")}, // a pair compared: held in its first
        {2, 1, QStringLiteral("1 large file: large 1")},    // held in the second: the first is read
        {3, 1, QStringLiteral("2 large files: large 1…")},  // a run chained by checksums
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Files << " files, " << c.ReadBefore << " read");
        TSlowReader held;
        std::vector<TScanItem*> large;
        std::vector<std::string> paths;
        std::atomic<int> heldIn{-1};
        TScanParameters parameters;
        parameters.NumMaxThread = 1;
        TIdenticalRig r(parameters);
        const TOpenAtEnd open(held);
        for (int i = 0; i < c.Files; ++i) {
            const QString name = QStringLiteral("large %1").arg(i);
            r.Write(name, {});
            QFile file(r.Rig.Dir.File(name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(kLarge));
            // Bytes past the middle, and the third file apart in its last bytes only: the whole
            // file must be read, in order, to tell it.
            file.seek(kLarge / 2);
            file.write(Pattern(4096, 7));
            file.seek(kLarge - 3);
            file.write(i == 2 ? "xyz" : "abc");
            file.close();
            paths.push_back(QFileInfo(r.Rig.Dir.File(name)).canonicalFilePath().toStdString());
            large.push_back(r.AddExisting(name));
        }
        r.Pool().Devices[0]->ThreadLimit = 1;
        auto* pool = dynamic_cast<TScanFileX*>(&r.Pool());
        ASSERT_NE(pool, nullptr);
        // On the reading thread: held once, at a pause point within a large file still open.
        pool->AtReadPause = [&] {
            if (heldIn.load() >= 0) return;
            int read = 0, within = -1;
            for (int i = 0; i < c.Files; ++i) {
                if (TScanItem::HasChecksum(large[size_t(i)], 2)) ++read;
                else if (DescriptorsTo(paths[size_t(i)]) > 0) within = i;
            }
            if (read != c.ReadBefore || within < 0) return;
            heldIn = within;
            held.Pass();
        };
        r.Rig.Scan->Start();
        ASSERT_TRUE(r.WaitFor([&] { return held.Waiting() == 1 || !r.Running(); }));
        ASSERT_EQ(held.Waiting(), 1) << "no read was held within a file";
        ASSERT_TRUE(pool->Pause());
        held.Open();
        ASSERT_TRUE(r.WaitFor([&] { return pool->GetStatus() == TScanSStatus::Pause; }));
        const size_t within = size_t(heldIn.load());
        EXPECT_FALSE(TScanItem::HasChecksum(large[within], 2)) << "paused only once the file was read";
        EXPECT_GT(DescriptorsTo(paths[within]), 0) << "the file is kept open to read on";
        TWaitedOn waited;
        r.Pool().AddWaitedOn(waited);
        EXPECT_EQ(WaitedOnText(waited).toStdString(), c.Waited.toStdString());

        ASSERT_TRUE(pool->Resume());
        ASSERT_TRUE(r.WaitForEnd());
        EXPECT_FALSE(held.TimedOut.load());
        EXPECT_EQ(r.Groups(), (std::vector<TNames>{{"large 0", "large 1"}}));
        for (size_t i = 0; i < large.size(); ++i)
            EXPECT_TRUE(TScanItem::HoldsChecksummedBytes(large[i], r.Rig.Dir.File(r.Name(large[i]))))
                << r.Name(large[i]).toStdString() << ": its checksum is not the whole file's";
    }
}

// Helpers that read a long run beside the worker pause with it, inside their slice: the pool is
// paused only once every one of them stopped, with files of the slice still unread, and after
// Continue every file is read and grouped.
TEST(IdenticalScan, HelpersPauseWithTheWorkerWithinASlice)
{
    constexpr int kPairs = 70; // 140 new files of one size: read with helpers
    constexpr int kThreads = 4;
    TSlowReader held;
    std::atomic<int> read{0};
    TScanParameters parameters;
    parameters.NumMaxThread = 1;
    TIdenticalRig r(parameters);
    const TOpenAtEnd open(held);
    for (int i = 0; i < 2 * kPairs; ++i) r.Add(QStringLiteral("f%1").arg(i), Pattern(6000, uint32_t(i / 2)));
    r.Pool().Devices[0]->ThreadLimit = kThreads;
    auto* pool = dynamic_cast<TScanFileX*>(&r.Pool());
    ASSERT_NE(pool, nullptr);
    // Every thread of the slice is held at its first pause point, until the pause is asked.
    pool->AtReadPause = [&] { held.Pass(); };
    pool->AfterNewFileRead = [&](const TScanItem*) { ++read; };
    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitFor([&] { return held.Waiting() == kThreads || !r.Running(); }));
    ASSERT_EQ(held.Waiting(), kThreads) << "the worker and its helpers at their pause points";
    ASSERT_TRUE(pool->Pause());
    held.Open();
    ASSERT_TRUE(r.WaitFor([&] { return pool->GetStatus() == TScanSStatus::Pause; }));
    EXPECT_LT(read.load(), 2 * kPairs) << "paused only once the slice was read";

    ASSERT_TRUE(pool->Resume());
    ASSERT_TRUE(r.WaitForEnd());
    EXPECT_FALSE(held.TimedOut.load());
    EXPECT_EQ(read.load(), 2 * kPairs);
    EXPECT_EQ(r.Groups().size(), size_t(kPairs));
    for (const TNames& group : r.Groups()) EXPECT_EQ(group.size(), 2u);
}

TEST(IdenticalScan, ExplicitListSkipsRangesWithoutAListedFile)
{
    TScanParameters parameters;
    parameters.SearchFilesMode = 1;
    for (const bool listed : {false, true}) {
        TIdenticalRig r(parameters);
        const QByteArray a = Pattern(3000, 7);
        r.Add(QStringLiteral("a"), a);
        r.Add(QStringLiteral("b"), a)->FromExplicitList = listed;
        r.Rig.Scan->Start();
        ASSERT_TRUE(r.WaitForEnd());
        EXPECT_EQ(r.Pool().Groups.Count(), listed ? 1 : 0);
        int64_t handedOut = 0, total = 0;
        r.Pool().AddProgress(handedOut, total);
        EXPECT_EQ(handedOut, 2) << "skipped or not, the range was handed out";
    }
}

// Capture times within a minute of each other do not make a chain: x ~ z and y ~ z, but x and
// y are 100 s apart. Each item is offered to the groups first, then to the single items.
TEST(IdenticalScan, RepresentativesWhenTheTestIsNotTransitive)
{
    const struct {
        const char* Order;
        const char* Group;
    } cases[] = {{"xyz", "zxy"}, {"zxy", "xzy"}, {"xzy", "zxy"}};
    for (const auto& c : cases) {
        TSearchCriteria criteria = RigCriteria(smMediaNotSimilarContent);
        criteria.bImages = 1;
        criteria.ImageSameTime = 60;
        TItemRig rig(criteria, {}, 1, TRigPools::IdenticalWorkersForAll);
        TGroupPool& pool = *rig.Pools[1];
        ASSERT_TRUE(pool.NonTransitive);
        const std::map<char, int32_t> times = {{'x', 1000}, {'y', 1100}, {'z', 1050}};
        for (const char* name = c.Order; *name; ++name) {
            TScanItem* item = rig.AddRecord(1, QStringLiteral("/d"), QString(QLatin1Char(*name)), 10);
            item->MediaInfo = std::make_unique<TMediaInfoRow>();
            item->MediaInfo->CaptureTime = times.at(*name);
        }
        pool.StartScan();
        const uint64_t until = MonotonicMs() + kHangMs;
        for (;;) {
            {
                std::lock_guard<std::recursive_mutex> guard(rig.Scan->Lock);
                if (!pool.HasRunningWorkers()) break;
            }
            ASSERT_LT(MonotonicMs(), until);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(pool.Groups.Count(), 1) << c.Order;
        std::string order;
        for (const TScanItem* item : pool.Groups.Get(0)->Items) order += item->FileName->toStdString();
        EXPECT_EQ(order, c.Group) << c.Order;
    }
}

namespace {

// The levels the pool's workers take, through the threads' priority seam.
std::mutex gLevelsLock;
std::multiset<int32_t> gWorkerLevels;

int RecordWorkerLevel(const TThread& thread, int32_t level)
{
    if (dynamic_cast<const TScanFileXTh*>(&thread)) {
        std::lock_guard<std::mutex> guard(gLevelsLock);
        gWorkerLevels.insert(level);
    }
    return 0;
}

} // namespace

// Every worker takes the priority the setting names, on its own thread.
TEST(IdenticalScan, WorkersTakeTheConfiguredPriority)
{
    struct TRestore {
        uint8_t Setting = settings::STP_F.load();
        ~TRestore()
        {
            SetPriorityTaker(nullptr);
            settings::STP_F = Setting;
        }
    } restore;
    SetPriorityTaker(RecordWorkerLevel);
    for (const uint8_t setting : {0, 1, 2, 3, 6}) {
        settings::STP_F = setting;
        {
            std::lock_guard<std::mutex> guard(gLevelsLock);
            gWorkerLevels.clear();
        }
        TScanParameters parameters;
        parameters.NumMaxThread = 3;
        TIdenticalRig r(parameters);
        const QByteArray a = Pattern(3000, 9);
        for (const char* name : {"a", "b", "c", "d"}) r.Add(QString::fromLatin1(name), a);
        r.Rig.Scan->Start();
        ASSERT_TRUE(r.WaitForEnd());
        EXPECT_EQ(r.Groups().size(), 1u);
        std::lock_guard<std::mutex> guard(gLevelsLock);
        EXPECT_FALSE(gWorkerLevels.empty()) << int(setting);
        EXPECT_EQ(gWorkerLevels.count(setting), gWorkerLevels.size()) << int(setting);
    }
}

TEST(IdenticalScan, ADeadWorkerIsReplaced)
{
    TTestDir logs;
    SetLogs(std::make_shared<TLogs>(3, logs.Path()));
    TScanParameters parameters;
    parameters.NumMaxThread = 1;
    TIdenticalRig r(parameters);
    const QByteArray a = Pattern(3000, 8);
    r.Add(QStringLiteral("a"), a);
    r.Add(QStringLiteral("b"), a);
    r.Rig.Store.FailRegistrations = 2;
    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitForEnd());
    EXPECT_EQ(r.Pool().Groups.Count(), 1) << "the third worker did the work";
    FreeLogs();
    const QStringList records = ReadLogFolder(logs.Path()).Records;
    EXPECT_EQ(records.filter(QStringLiteral("Thread crash!")).size(), 2);
    const QStringList restarts = records.filter(QStringLiteral("Restarting new thread to replace thread crash"));
    ASSERT_EQ(restarts.size(), 2);
    EXPECT_TRUE(restarts[0].contains(QStringLiteral("ThreadIndex:0 CrashThreadId:0x")));
}

TEST(IdenticalScan, DestroyingARunningPoolStopsItsWorkers)
{
    TIdenticalRig r;
    const QByteArray a = Pattern(6000, 6);
    for (int i = 0; i < 20; ++i) r.Add(QStringLiteral("c%1").arg(i), a);
    r.Pool().StartScan();
    r.Rig.Scan.reset(); // pools with it, workers still running or not
    SUCCEED();
}

// ---- over the table store: a store without room, a row held by another thread ----

using TFileRow = std::array<uint8_t, kFileRowSize>;

// The five item tables in a data folder, open at level 2, and the store over them.
struct TStoreTables {
    explicit TStoreTables(const QString& folder)
    {
        for (size_t i = 0; i < Tables.size(); ++i) {
            const TDBTableSchema* schema = GetTableSchema(QLatin1String(kNames[i]));
            Tables[i] = std::make_unique<TDBTable>(folder, QLatin1String(kNames[i]), schema->Columns,
                                                   schema->ColumnCount, schema->Version, schema->Reuse);
            const int32_t created = Tables[i]->Create(TDBOverwrite::No);
            EXPECT_TRUE(created == 0 || created == 8) << kNames[i] << " " << created; // 8: there already
            EXPECT_EQ(Tables[i]->Open(2), 0) << kNames[i];
        }
        Store = std::make_unique<TTableItemRowStore>(*Tables[0], *Tables[1], *Tables[2], *Tables[3], *Tables[4]);
        EXPECT_TRUE(MakeChecksumKey(Key));
    }
    TDBTable& TF() { return *Tables[0]; }

    static constexpr const char* kNames[] = {"TF", "TISH", "TVSH", "TASH", "TM"};
    std::array<std::unique_ptr<TDBTable>, 5> Tables;
    std::unique_ptr<TTableItemRowStore> Store;
    // The key its checksums hold under, which the searches over it are handed.
    TChecksumKey Key;
};

// A row of an earlier run; its key cannot be a path's of the test.
TFileRow EarlierRow(uint64_t n)
{
    TFileRow row{};
    std::memcpy(row.data(), &n, 8);
    std::memset(row.data() + 8, 0xEE, 8);
    std::memcpy(row.data() + kFileRowColumns[1].Offset, &n, 8);
    return row;
}

// Rows of an earlier run until the table takes no more; answers how many went in.
uint64_t FillFileTable(IItemRowStore& store)
{
    TRowBracket bracket(store, TItemTable::TF, true);
    uint64_t n = 0;
    while (store.InsertFileRow(EarlierRow(n + 1).data(), false) != 0) ++n;
    return n;
}

// Whether each of the earlier run's rows reads back as it was written (its file id aside).
bool EarlierRowsIntact(IItemRowStore& store, uint64_t count)
{
    TRowBracket bracket(store, TItemTable::TF, false);
    for (uint64_t n = 1; n <= count; ++n) {
        const TFileRow expected = EarlierRow(n);
        TPathHash key;
        std::memcpy(key.data(), expected.data(), key.size());
        const uint64_t rowId = store.FindFileRow(key);
        if (rowId == 0) return false;
        TFileRow stored{};
        store.ReadFileRow(rowId, stored.data());
        if (std::memcmp(stored.data(), expected.data(), kFileRowColumns[24].Offset) != 0) return false;
    }
    return true;
}

// Pairs of equal files, each pair its own content.
void WritePairs(const TTestDir& dir, int pairs)
{
    for (int i = 0; i < 2 * pairs; ++i) {
        QFile file(dir.File(QStringLiteral("f%1").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Pattern(3000 + i / 2, uint32_t(i / 2)));
    }
}

struct TSearchOutcome {
    size_t Groups;
    int32_t NotStored;
};

// One identical search of the pairs over the store.
TSearchOutcome SearchPairs(IItemRowStore& store, const TTestDir& dir, int pairs)
{
    TIdenticalRig r;
    r.Rig.Rows->Set(&store);
    for (int i = 0; i < 2 * pairs; ++i) r.Rig.AddExisting(0, dir.Path(), QStringLiteral("f%1").arg(i));
    r.Rig.Scan->Start();
    EXPECT_TRUE(r.WaitForEnd());
    return {r.Groups().size(), r.Rig.Scan->ItemsNotStored.load()};
}

// A search over a store whose file table cannot grow leaves every file out and counts them,
// without harm to the rows already there; once there is room, the same search is complete.
void SearchWithoutRoomThenWithRoom(const QString& dataFolder, const std::function<void()>& takeRoom,
                                   const std::function<void()>& makeRoom)
{
    constexpr int kPairs = 6;
    TTestDir files;
    WritePairs(files, kPairs);
    uint64_t earlier = 0;
    {
        TStoreTables t(dataFolder);
        takeRoom();
        earlier = FillFileTable(*t.Store);
        EXPECT_GT(earlier, 900u) << "the table is full before the search";
        const TSearchOutcome full = SearchPairs(*t.Store, files, kPairs);
        EXPECT_EQ(full.Groups, 0u);
        EXPECT_EQ(full.NotStored, 2 * kPairs);
        EXPECT_TRUE(EarlierRowsIntact(*t.Store, earlier));
        EXPECT_EQ(t.TF().File.pHeader->ReadWrite & 0xFF, dblite::kReadWriteIdle);

        makeRoom();
        const TSearchOutcome roomy = SearchPairs(*t.Store, files, kPairs);
        EXPECT_EQ(roomy.Groups, size_t(kPairs));
        EXPECT_EQ(roomy.NotStored, 0);
        EXPECT_TRUE(EarlierRowsIntact(*t.Store, earlier));
    }
    // Closed and opened again, the file passes its check with every row.
    TStoreTables again(dataFolder);
    EXPECT_EQ(again.TF().File.pHeader->iRowCount, earlier + 2 * kPairs);
}

// What the table holds of an item: its row's checksums, their flags and its file id.
struct TStoredChecksums {
    bool Found = false;
    uint64_t Checksum1 = 0, Checksum2 = 0;
    uint8_t Has1 = 0, Has2 = 0;
    uint32_t FileId = 0;
};

TStoredChecksums ReadStored(IItemRowStore& store, const TScanItem* item)
{
    TStoredChecksums out;
    TRowBracket bracket(store, TItemTable::TF, false);
    const uint64_t rowId = store.FindFileRow(item->PathHash);
    if (rowId == 0) return out;
    TFileRow row{};
    store.ReadFileRow(rowId, row.data());
    out.Found = true;
    std::memcpy(&out.Checksum1, row.data() + kFileRowColumns[3].Offset, 8);
    std::memcpy(&out.Checksum2, row.data() + kFileRowColumns[4].Offset, 8);
    out.Has1 = row[kFileRowColumns[8].Offset];
    out.Has2 = row[kFileRowColumns[9].Offset];
    std::memcpy(&out.FileId, row.data() + kFileRowColumns[24].Offset, 4);
    return out;
}

// Every stored checksum is the file's, read one checksum at a time: the head, then the
// head continued over the rest.
void ExpectStoredChecksumsOfTheFile(TScanItem* item, const TStoredChecksums& stored)
{
    const std::string name = TScanItem::FullPath(item).toStdString();
    uint64_t head = 0;
    TScanItem::ChecksumRange(item, head, 0, 4096, 100, nullptr);
    if (stored.Has1) {
        EXPECT_EQ(stored.Checksum1, head) << name;
    }
    if (stored.Has2) {
        uint64_t whole = head;
        TScanItem::ChecksumRange(item, whole, 4096, 0, 100, nullptr);
        EXPECT_EQ(stored.Checksum2, whole) << name;
    }
    // What the item holds in memory is what its row holds.
    EXPECT_TRUE(!item->HasChecksum1 || (stored.Has1 && stored.Checksum1 == item->Checksum1)) << name;
    EXPECT_TRUE(!item->HasChecksum2 || (stored.Has2 && stored.Checksum2 == item->Checksum2)) << name;
}

TEST(IdenticalScan, NewRowsAreStoredWithTheirChecksumsWhateverTheWorkers)
{
    // Runs of one size: copies, heads alike with other tails, small files whose both checksums
    // come from one open, and files large enough to read their rest apart.
    const QByteArray head = Pattern(4096, 30);
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 40; ++i) files.push_back({QStringLiteral("small/s%1").arg(i), Pattern(900, uint32_t(i % 13))});
    for (int i = 0; i < 30; ++i) files.push_back({QStringLiteral("mid/m%1").arg(i), head + Pattern(2000, uint32_t(i % 7))});
    for (int i = 0; i < 6; ++i) files.push_back({QStringLiteral("big/b%1").arg(i), head + Pattern(30000, uint32_t(i % 2))});
    files.push_back({QStringLiteral("alone"), Pattern(777, 1)});
    std::vector<TNames> expected;
    {
        std::map<QByteArray, TNames> byContent;
        for (const auto& [name, bytes] : files) byContent[bytes].insert(name.toStdString());
        for (const auto& [bytes, names] : byContent)
            if (names.size() > 1) expected.push_back(names);
        std::sort(expected.begin(), expected.end());
    }
    TTestDir tree;
    for (const auto& [name, bytes] : files) {
        const QString path = tree.File(name);
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto nameOf = [&](const TScanItem* item) { return TScanItem::FullPath(item).mid(tree.Path().size() + 1); };
    // Each algorithm continues its checksum 1 into checksum 2 on one open file.
    for (const auto& [algorithm, threads] : {std::pair{4, 1}, {4, 8}, {1, 8}, {2, 1}, {3, 8}}) {
        settings::HashAlgo_F = algorithm;
        TTestDir data;
        TStoreTables t(data.Path());
        // The second search finds every checksum in the rows the first one stored.
        for (const bool second : {false, true}) {
            TScanParameters parameters;
            parameters.NumMaxThread = threads;
            TScanServices services;
            services.ChecksumKey = t.Key;
            TIdenticalRig r(parameters, services);
            r.Rig.Rows->Set(t.Store.get());
            for (const auto& [name, bytes] : files) {
                const QString path = tree.File(name);
                r.Rig.AddExisting(0, path.section(QLatin1Char('/'), 0, -2), path.section(QLatin1Char('/'), -1));
            }
            r.Rig.Scan->Start();
            ASSERT_TRUE(r.WaitForEnd());
            std::vector<TNames> groups;
            for (int32_t g = 0; g < r.Pool().Groups.Count(); ++g) {
                TNames names;
                for (const TScanItem* item : r.Pool().Groups.Get(g)->Items) names.insert(nameOf(item).toStdString());
                groups.push_back(names);
            }
            std::sort(groups.begin(), groups.end());
            EXPECT_EQ(groups, expected) << "algorithm " << algorithm << ", " << threads << " worker(s), search "
                                        << (second ? 2 : 1);
            std::vector<TScanItem*> items;
            r.Pool().GetAllItems(items, false);
            std::set<uint32_t> fileIds;
            for (TScanItem* item : items) {
                const TStoredChecksums stored = ReadStored(*t.Store, item);
                const std::string name = nameOf(item).toStdString();
                if (name == "alone") {
                    EXPECT_FALSE(stored.Found) << "a file alone in its size is never read";
                    continue;
                }
                ASSERT_TRUE(stored.Found) << name;
                EXPECT_TRUE(stored.Has1) << name;
                // Heads alike: only checksum 2 tells these apart.
                EXPECT_TRUE(name[0] == 's' || stored.Has2) << name;
                EXPECT_NE(stored.FileId, 0u) << name;
                fileIds.insert(stored.FileId);
                ExpectStoredChecksumsOfTheFile(item, stored);
            }
            EXPECT_EQ(fileIds.size(), files.size() - 1) << "one row, one file id per file";
        }
    }
    settings::HashAlgo_F = 4;
}

// The table store's item rows, with a count of the row locks waited for and a call before each
// bracket is entered.
class TLockSpyStore final : public IItemRowStore {
public:
    explicit TLockSpyStore(IItemRowStore& store) : S(store) {}
    void RegisterThread() override { S.RegisterThread(); }
    void UnregisterThread() override { S.UnregisterThread(); }
    void Enter(TItemTable table, bool write) override
    {
        if (BeforeEnter) BeforeEnter(table, write);
        S.Enter(table, write);
    }
    void Leave(TItemTable table, bool write) override { S.Leave(table, write); }
    uint64_t FindFileRow(const TPathHash& key) override { return S.FindFileRow(key); }
    bool IsFileRowHeldByOther(uint64_t rowId) override { return S.IsFileRowHeldByOther(rowId); }
    void ReadFileRow(uint64_t rowId, void* data) override { S.ReadFileRow(rowId, data); }
    uint64_t InsertFileRow(const void* data, bool lock) override { return S.InsertFileRow(data, lock); }
    void WriteFileRow(uint64_t rowId, const void* data) override { S.WriteFileRow(rowId, data); }
    void WriteFileColumn(uint64_t rowId, int32_t column, const void* value, uint32_t width) override
    {
        S.WriteFileColumn(rowId, column, value, width);
    }
    std::vector<uint64_t> FindFileRowsByChecksum2(uint64_t c) override { return S.FindFileRowsByChecksum2(c); }
    void LockFileRow(uint64_t rowId) override { S.LockFileRow(rowId); }
    void UnlockFileRow(uint64_t rowId) override { S.UnlockFileRow(rowId); }
    bool LockFileRowOrStop(uint64_t rowId, const std::atomic<uint8_t>* stop) override
    {
        ++Waits;
        return S.LockFileRowOrStop(rowId, stop);
    }
    std::vector<TDependentRow> ReadDependentRows(TItemTable table, uint32_t fileId, int32_t limit) override
    {
        return S.ReadDependentRows(table, fileId, limit);
    }
    void InsertDependentRows(TItemTable table, uint32_t fileId, const std::vector<TDependentRow>& rows) override
    {
        S.InsertDependentRows(table, fileId, rows);
    }
    void DeleteDependentRows(TItemTable table, uint32_t fileId) override { S.DeleteDependentRows(table, fileId); }
    bool ReadMediaInfoRow(uint32_t fileId, TMediaInfoRow& row) override { return S.ReadMediaInfoRow(fileId, row); }
    bool InsertMediaInfoRow(const TMediaInfoRow& row) override { return S.InsertMediaInfoRow(row); }
    void DeleteMediaInfoRow(uint32_t fileId) override { S.DeleteMediaInfoRow(fileId); }

    IItemRowStore& S;
    std::atomic<int> Waits{0};
    std::function<void(TItemTable table, bool write)> BeforeEnter; // set before any worker runs
};

// A stop in the middle of a long run leaves each file either without a row or with a row
// that holds what was read of it; a checksum read is never kept from the table.
TEST(IdenticalScan, AStopLeavesNoRowHalfWrittenAndNoChecksumUnstored)
{
    // One size, more files than one slice reads: the worker is held at the first file it reads
    // once the first slice is stored, the stop is asked, and then the worker goes on.
    TTestDir files;
    constexpr int kFiles = 6000;
    for (int i = 0; i < kFiles; ++i) {
        QFile file(files.File(QStringLiteral("f%1").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Pattern(64, uint32_t(i % 3000)));
    }
    TTestDir data;
    TStoreTables t(data.Path());
    TLockSpyStore spy(*t.Store);
    std::atomic<bool> sliceStored{false};
    spy.BeforeEnter = [&](TItemTable table, bool write) {
        if (table == TItemTable::TF && write) sliceStored = true;
    };
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    const auto release = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    };
    TScanParameters parameters;
    parameters.NumMaxThread = 1;
    TIdenticalRig r(parameters);
    r.Rig.Rows->Set(&spy);
    auto* pool = dynamic_cast<TScanFileX*>(&r.Pool());
    ASSERT_NE(pool, nullptr);
    // Every thread that reads, helpers too, waits there until the stop has been asked.
    pool->AfterNewFileRead = [&](const TScanItem*) {
        if (!sliceStored) return;
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    };
    for (int i = 0; i < kFiles; ++i) r.Rig.AddExisting(0, files.Path(), QStringLiteral("f%1").arg(i));
    const auto rows = [&] {
        TRowBracket bracket(*t.Store, TItemTable::TF, false);
        return int64_t(t.TF().File.pHeader->iRowCount);
    };
    r.Rig.Scan->Start();
    const bool reached = r.WaitFor([&] {
        const std::lock_guard<std::mutex> guard(lock);
        return held;
    });
    if (!reached) release();
    ASSERT_TRUE(reached) << "the worker read nothing after its first slice was stored";
    const int64_t stored = rows();
    r.Pool().Stop();
    release();
    ASSERT_TRUE(r.WaitForEnd());
    std::vector<TScanItem*> items;
    r.Pool().GetAllItems(items, false);
    // Files were read after the stop was asked, and not all of them.
    const auto read = std::count_if(items.begin(), items.end(), [](const TScanItem* item) { return item->HasChecksum1 != 0; });
    EXPECT_GT(read, stored);
    EXPECT_LT(read, kFiles);
    for (TScanItem* item : items) {
        const TStoredChecksums stored = ReadStored(*t.Store, item);
        if (!stored.Found) {
            EXPECT_FALSE(item->HasChecksum1) << "read but not stored";
            continue;
        }
        ExpectStoredChecksumsOfTheFile(item, stored);
    }
}

int RefuseSpace(int, off_t, off_t) { return ENOSPC; }

TEST(IdenticalScan, AStoreRefusingToGrowLeavesFilesOutAndCountsThem)
{
    TTestDir data;
    const TDBLiteSysCalls saved = DBLiteSys();
    SearchWithoutRoomThenWithRoom(
        data.Path(), [] { DBLiteSys().Fallocate = &RefuseSpace; }, [&] { DBLiteSys() = saved; });
    DBLiteSys() = saved;
}

// The same on a small file system of its own, when the test may mount one: the search runs in
// a test program started inside the mount namespace, so that all its threads see the mount.
TEST(IdenticalScan, ASearchOnAFullDiskLeavesFilesOutAndCountsThem)
{
    TTestDir dir;
    const QString data = dir.File(QStringLiteral("data"));
    const QString mark = dir.File(QStringLiteral("ran"));
    ASSERT_TRUE(QDir().mkpath(data));
    QString skip;
    const QByteArray report = RunTestOnSmallDisk("IdenticalScan.DISABLED_SearchOnTheMountedDisk",
                                                 FileNameToBytes(data), "2m", FileNameToBytes(mark), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report, QByteArray("exit 0"));
    EXPECT_TRUE(QFileInfo::exists(mark)) << "the search on the small disk did not run to its end";
}

TEST(IdenticalScan, DISABLED_SearchOnTheMountedDisk)
{
    const QString data = qEnvironmentVariable("SORVANE_TINY_DISK");
    if (data.isEmpty()) GTEST_SKIP() << "run by ASearchOnAFullDiskLeavesFilesOutAndCountsThem";
    const QByteArray point = FileNameToBytes(data);
    SearchWithoutRoomThenWithRoom(data, [] {}, [&] {
        ASSERT_EQ(mount(nullptr, point.constData(), nullptr, MS_REMOUNT, "size=64m"), 0) << strerror(errno);
    });
    if (!HasFailure()) QFile(qEnvironmentVariable("SORVANE_TINY_DISK_MARK")).open(QIODevice::WriteOnly);
}

// Another thread holds the rows of both copies for good: the worker waits for one of them
// until the search is stopped, and the pair is not called identical.
TEST(IdenticalScan, StopReachesAWorkerWaitingForARow)
{
    TTestDir data;
    TStoreTables t(data.Path());
    TLockSpyStore spy(*t.Store);
    TIdenticalRig r;
    r.Rig.Rows->Set(&spy);
    const QByteArray a = Pattern(6000, 7);
    TScanItem* first = r.Add(QStringLiteral("a"), a);
    TScanItem* second = r.Add(QStringLiteral("b"), a);
    std::thread holder([&] {
        spy.RegisterThread();
        TScanItem::InsertFileRow(first, true, false);
        TScanItem::InsertFileRow(second, true, false);
        spy.UnregisterThread();
    });
    holder.join();
    ASSERT_NE(first->RowId, 0u);
    ASSERT_NE(second->RowId, 0u);

    r.Rig.Scan->Start();
    ASSERT_TRUE(r.WaitFor([&] { return spy.Waits.load() > 0; }));
    r.Pool().Stop();
    ASSERT_TRUE(r.WaitForEnd());
    EXPECT_EQ(r.Pool().GetStatus(), TScanSStatus::Aboarted);
    EXPECT_EQ(r.Pool().Groups.Count(), 0);
}

// From its creation to its end a search keeps the store's tables from being emptied: its
// items, and the grid that shows them, keep RowIDs.
TEST(IdenticalScan, ASearchKeepsTheTablesFromBeingEmptied)
{
    TTestDir data;
    TTestDir settings;
    TStoreTables t(data.Path());
    TScanServices services;
    services.RowStore = std::make_shared<TItemRowStoreLink>(t.Store.get());
    TRigMainWindow mainWindow;
    {
        TScan scan(TScanParameters{}, RigCriteria(smIdentical), {}, mainWindow,
                   [](TScan&, uint8_t) { return std::unique_ptr<IGroupPool>(); }, MonotonicMs, settings.Path(),
                   services);
        for (auto& table : t.Tables) EXPECT_EQ(table->Clear(), 7) << table->Name.toStdString();
    }
    for (auto& table : t.Tables) EXPECT_EQ(table->Clear(), 0) << table->Name.toStdString();
}

} // namespace
