// Archive entries as local files: their paths, and their copies made through a stand-in for
// the archive layer.
#include "ItemRig.h"
#include "foundation/LibSpec.h"
#include "platform/DateTime.h"
#include "scan/ArchiveEntries.h"
#include "support/Patience.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    TFakeExtractor() { SetArchiveEntries(this); }
    ~TFakeExtractor() override { SetArchiveEntries(nullptr); }

    int32_t ExtractEntry(const QString&, const QString& entryPath, const QString& folder,
                         const std::atomic<uint8_t>*) override
    {
        ++Calls;
        for (int i = 0; i < kHangMs && !Go; ++i) QThread::msleep(1);
        if (Result != 0) return Result;
        QFile file(folder + QLatin1Char('/') + entryPath.mid(entryPath.lastIndexOf(QLatin1Char('/')) + 1));
        return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size() ? 0 : 5;
    }
    int32_t DeleteEntry(const QString&, const QString&) override { return 0; }
    bool HasEntry(const QString&, const QString&) override { return true; }

    std::atomic<int> Calls{0};
    std::atomic<bool> Go{true};
    QByteArray Bytes = "entry bytes";
    int32_t Result = 0;
};

// 2020-01-02 03:04:05.
constexpr FILETIME kListed = kFileTimeUnixEpoch + 1577934245LL * 10000000;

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

TEST(ScanItemArchive, PathsOfAnEntryAndItsCopy)
{
    TItemRig rig(Identical());
    const QString archive = QStringLiteral("/data/Pack.zip");
    const QString zipFolder = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/');
    TScanItem* deep = rig.AddEntry(0, archive, QStringLiteral("inner folder"), QStringLiteral("a b.txt"), 11, kListed);
    TScanItem* top = rig.AddEntry(0, archive, QString(), QStringLiteral("top.txt"), 11, kListed);
    EXPECT_EQ(TScanItem::GetArchivePath(deep), archive);
    EXPECT_EQ(TScanItem::GetPathInArchive(deep), QStringLiteral("inner folder/a b.txt"));
    EXPECT_EQ(TScanItem::GetPathInArchive(top), QStringLiteral("top.txt"));
    const QString hash = TScanItem::MakeHashName(archive);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(hash).hasMatch()) << hash.toStdString();
    EXPECT_NE(TScanItem::MakeHashName(QStringLiteral("/data/pack.zip")), hash);
    EXPECT_TRUE(TScanItem::MakeHashName(archive, true).startsWith(hash));
    EXPECT_EQ(TScanItem::MakeHashName(archive, true).size(), 32);
    EXPECT_EQ(TScanItem::CacheFile4Analysis(deep, false, nullptr), zipFolder + hash + QStringLiteral("/inner folder/a b.txt"));
    EXPECT_EQ(TScanItem::CacheFile4Analysis(top, false, nullptr), zipFolder + hash + QStringLiteral("/top.txt"));
    // A path that would climb out of its folder names no copy, and none is made.
    TFakeExtractor extractor;
    TScanItem* climbing = rig.AddEntry(0, archive, QStringLiteral("../../.."), QStringLiteral("x.txt"), 11, kListed);
    EXPECT_EQ(TScanItem::CacheFile4Analysis(climbing, true, nullptr), QString());
    EXPECT_EQ(extractor.Calls, 0);
}

TEST(ScanItemArchive, OneThreadMakesTheCopyTheOthersWaitForIt)
{
    TItemRig rig(Identical());
    TFakeExtractor extractor;
    extractor.Go = false;
    TScanItem* item = rig.AddEntry(0, rig.Dir.File(QStringLiteral("one.zip")), QStringLiteral("in"), QStringLiteral("e.txt"),
                                   uint64_t(extractor.Bytes.size()), kListed);
    QString first, second;
    std::thread a([&] { first = TScanItem::CacheFile4Analysis(item, true, nullptr); });
    for (int i = 0; i < kHangMs && extractor.Calls == 0; ++i) QThread::msleep(1);
    std::thread b([&] { second = TScanItem::CacheFile4Analysis(item, true, nullptr); });
    extractor.Go = true;
    a.join();
    b.join();
    EXPECT_EQ(extractor.Calls, 1);
    EXPECT_EQ(first, second);
    QFile copy(first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), extractor.Bytes);
    EXPECT_EQ(WrittenSeconds(first), (kListed - kFileTimeUnixEpoch) / 10000000);
    EXPECT_TRUE(QDir(QFileInfo(first).path() + QStringLiteral("/..")).entryList({QStringLiteral(".extract-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_EQ(item->ArchiveEntry->CacheState, csMade);
}

TEST(ScanItemArchive, ACopyServesOnlyWithTheEntrysSizeAndTime)
{
    TItemRig rig(Identical());
    const QString archive = rig.Dir.File(QStringLiteral("two.zip"));
    TFakeExtractor extractor;
    const uint64_t size = uint64_t(extractor.Bytes.size());
    TScanItem* made = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), size, kListed);
    const QString path = TScanItem::CacheFile4Analysis(made, true, nullptr);
    ASSERT_EQ(extractor.Calls, 1);

    struct TCase {
        const char* Name;
        uint64_t Size;
        FILETIME Time;
        int Calls;
    };
    const TCase cases[] = {
        {"same size and time", size, kListed, 0},
        {"unknown size", UINT64_MAX, kListed, 0},
        {"older copy of the same size", size, kListed + 10000000, 1},
        {"other size", size + 1, kListed, 1},
    };
    for (const TCase& c : cases) {
        // Each case finds the copy as the first search left it.
        TScanItem* again = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), c.Size, c.Time);
        extractor.Calls = 0;
        extractor.Bytes = "entry bytes";
        EXPECT_EQ(TScanItem::CacheFile4Analysis(again, true, nullptr), path) << c.Name;
        EXPECT_EQ(extractor.Calls, c.Calls) << c.Name;
        TScanItem* restore = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), size, kListed);
        ASSERT_EQ(QFile::remove(path), true);
        TScanItem::CacheFile4Analysis(restore, true, nullptr);
    }

    // A failed extraction marks the item, leaves no copy and is not tried again this search.
    QFile::remove(path);
    extractor.Result = 2;
    extractor.Calls = 0;
    TScanItem* failing = rig.AddEntry(0, archive, QString(), QStringLiteral("e.txt"), size, kListed);
    EXPECT_EQ(TScanItem::CacheFile4Analysis(failing, true, nullptr), path);
    EXPECT_EQ(TScanItem::CacheFile4Analysis(failing, true, nullptr), path);
    EXPECT_EQ(extractor.Calls, 1);
    EXPECT_EQ(failing->State, isFailed);
    EXPECT_EQ(failing->ArchiveEntry->CacheState, csFailed);
    EXPECT_FALSE(QFileInfo::exists(path));
}
