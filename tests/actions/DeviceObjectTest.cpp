// Objects of a portable device (the in-memory one) as items of a search: their copies below
// Cache/WPD and their deletion by the delete job.
#include "JobRig.h"

#include "../foundation/FakeSevenZip.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibSpec.h"
#include "platform/SysError.h"
#include "scan/DeviceObjects.h"
#include "sources/Wpd.h"
#include "support/WpdFake.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kFolder = QStringLiteral("#Phone/Internal storage/DCIM");
constexpr FILETIME kTaken = kFileTimeUnixEpoch + 1234567890123LL;

// A phone with one folder of objects, and a search made while it is attached.
class TPhoneRig {
public:
    TPhoneRig()
    {
        mDevice = Fake.AddPhone();
    }
    ~TPhoneRig()
    {
        Jobs.reset();
        SetWpdBackend(nullptr);
    }

    // An object of the folder with these bytes; it tells `size` (its bytes' count when < 0).
    void Object(const QString& id, const QString& name, const QByteArray& bytes, int64_t size = -1)
    {
        Fake.Add(mDevice, id, QStringLiteral("DCIM"),
                 TFakeWpdBackend::File(name, wpd::kTypeImage, uint64_t(size < 0 ? bytes.size() : size), kTaken), bytes);
    }
    // The search, once the phone holds its objects.
    void Start()
    {
        SetWpdBackend(&Fake);
        // The search's devices, as the identification makes every search with them.
        TScanServices services;
        services.MakeDeviceObjects = &MakeSearchDevices;
        Jobs = std::make_unique<TJobRig>(services);
    }
    // An item of an object as the walk makes it, with the grid's state.
    TScanItem* Item(const QString& id, const QString& name, uint64_t size, FILETIME time = kTaken,
                    const QString& folder = kFolder)
    {
        TScanItem* item = Jobs->Rig.AddRecord(0, folder, name, size, time);
        TScanItem::CreateGridState(item, false);
        item->WpdObject = std::make_unique<TScanItemWpdObject>();
        item->WpdObject->DeviceId = folder.section(QLatin1Char('/'), 0, 0).mid(1);
        item->WpdObject->ObjectId = id;
        item->WpdObject->ParentPath = folder;
        return item;
    }
    static QString CopyPath(const QString& name, const QString& folder = kFolder)
    {
        return GetCacheDir(QStringLiteral("WPD")) + QLatin1Char('/') + TScanItem::MakeHashName(folder) + QLatin1Char('/') +
               name;
    }
    static QStringList Leftovers(const QString& folder = kFolder)
    {
        return QDir(QFileInfo(CopyPath(QStringLiteral("x"), folder)).path())
            .entryList({QStringLiteral(".extract-*")}, QDir::AllEntries | QDir::Hidden);
    }

    TFakeWpdBackend Fake;
    std::unique_ptr<TJobRig> Jobs;

private:
    size_t mDevice = 0;
};

QByteArray Photo(char seed, int size = 5000)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 13 + i / 97);
    return bytes;
}

} // namespace

TEST(DeviceObjectCopy, MadeOnceBelowTheHashedFolderWhateverTheCallersAndKeptForLaterSearches)
{
    TPhoneRig phone;
    const QByteArray bytes = Photo(1);
    phone.Object(QStringLiteral("P1"), QStringLiteral("photo.jpg"), bytes);
    phone.Start();

    TScanItem* item = phone.Item(QStringLiteral("P1"), QStringLiteral("photo.jpg"), uint64_t(bytes.size()));
    const QString copy = TPhoneRig::CopyPath(QStringLiteral("photo.jpg"));
    EXPECT_EQ(TScanItem::CacheFile4Analysis(item, false, nullptr), copy);
    EXPECT_FALSE(QFileInfo::exists(copy));
    // Threads that ask together get one copy between them.
    std::vector<std::thread> threads;
    std::vector<QString> paths(4);
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] { paths[i] = TScanItem::CacheFile4Analysis(item, true, nullptr); });
    for (std::thread& t : threads) t.join();
    for (const QString& path : paths) EXPECT_EQ(path, copy);
    EXPECT_EQ(phone.Fake.Reads, 1);
    EXPECT_EQ(ReadAll(copy), bytes);
    EXPECT_EQ(QFileInfo(copy).lastModified().toMSecsSinceEpoch(), (kTaken - kFileTimeUnixEpoch) / 10000);
    EXPECT_TRUE(TPhoneRig::Leftovers().isEmpty());

    // Another search's item of the object reads the same copy.
    TScanItem* again = phone.Item(QStringLiteral("P1"), QStringLiteral("photo.jpg"), uint64_t(bytes.size()));
    EXPECT_EQ(TScanItem::CacheFile4Analysis(again, true, nullptr), copy);
    EXPECT_EQ(phone.Fake.Reads, 1);
    // An object rewritten since (another time) is copied again.
    TScanItem* rewritten =
        phone.Item(QStringLiteral("P1"), QStringLiteral("photo.jpg"), uint64_t(bytes.size()), kTaken + 10000000);
    TScanItem::CacheFile4Analysis(rewritten, true, nullptr);
    EXPECT_EQ(phone.Fake.Reads, 2);
}

TEST(DeviceObjectCopy, FailedCopiesLeaveNothingAndNamesNeverLeaveTheirFolder)
{
    TPhoneRig phone;
    // It tells more bytes than it gives: the copy would be cut short.
    phone.Object(QStringLiteral("P1"), QStringLiteral("short.jpg"), Photo(2, 100), 200);
    phone.Start();

    TScanItem* shortened = phone.Item(QStringLiteral("P1"), QStringLiteral("short.jpg"), 200);
    EXPECT_THROW(TScanItem::CacheFile4Analysis(shortened, true, nullptr), ExceptionEx);
    EXPECT_EQ(shortened->State, isFailed);
    EXPECT_EQ(shortened->WpdObject->CacheState.load(), csFailed);
    EXPECT_FALSE(QFileInfo::exists(TPhoneRig::CopyPath(QStringLiteral("short.jpg"))));
    EXPECT_TRUE(TPhoneRig::Leftovers().isEmpty());
    // A failed copy is not tried again in the same search.
    EXPECT_NO_THROW(TScanItem::CacheFile4Analysis(shortened, true, nullptr));
    EXPECT_EQ(phone.Fake.Reads, 1);

    // A device the search does not have: no copy, nothing failed, and a later call may try.
    const QString tablet = QStringLiteral("#Tablet/Card");
    TScanItem* absent = phone.Item(QStringLiteral("P1"), QStringLiteral("a.jpg"), 100, kTaken, tablet);
    EXPECT_EQ(TScanItem::CacheFile4Analysis(absent, true, nullptr), TPhoneRig::CopyPath(QStringLiteral("a.jpg"), tablet));
    EXPECT_FALSE(QFileInfo::exists(TPhoneRig::CopyPath(QStringLiteral("a.jpg"), tablet)));
    EXPECT_EQ(absent->WpdObject->CacheState.load(), csNotMade);
    EXPECT_NE(absent->State, isFailed);

    // A name that would lead out of the hashed folder has no copy.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("a/../../b"), QString()}) {
        TScanItem* hostile = phone.Item(QStringLiteral("P1"), name, 100);
        EXPECT_TRUE(TScanItem::CacheFile4Analysis(hostile, true, nullptr).isEmpty()) << name.toStdString();
    }
    EXPECT_EQ(phone.Fake.Reads, 1);
}

TEST(DeviceObjectDelete, TheJobDeletesWhatIsStillAsFoundAndLeavesTheRest)
{
    TPhoneRig phone;
    const QByteArray bytes = Photo(3);
    phone.Object(QStringLiteral("P1"), QStringLiteral("gone.jpg"), bytes);
    phone.Object(QStringLiteral("P2"), QStringLiteral("resized.jpg"), bytes);
    phone.Object(QStringLiteral("P3"), QStringLiteral("retouched.jpg"), bytes);
    phone.Object(QStringLiteral("P4"), QStringLiteral("refused.jpg"), bytes);
    phone.Fake.Devices[0].Objects[QStringLiteral("P4")].DeleteAnswer = wpd::kFail;
    phone.Start();

    const uint64_t size = uint64_t(bytes.size());
    TScanItem* deleted = phone.Item(QStringLiteral("P1"), QStringLiteral("gone.jpg"), size);
    const QString copy = TScanItem::CacheFile4Analysis(deleted, true, nullptr);
    ASSERT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(TScanItem::FileExists(deleted));
    // The whole-group check asks the device, never the disk, where no such file is.
    EXPECT_EQ(CheckScannedItem(deleted), 0);
    struct TCase {
        TScanItem* Item;
        uint16_t Fault;
    };
    const TCase kept[] = {
        {phone.Item(QStringLiteral("P2"), QStringLiteral("resized.jpg"), size + 1), syserr::kChangedSinceSearch},
        {phone.Item(QStringLiteral("P3"), QStringLiteral("retouched.jpg"), size, kTaken - 1), syserr::kChangedSinceSearch},
        {phone.Item(QStringLiteral("P4"), QStringLiteral("refused.jpg"), size), uint16_t(wpd::kFail)},
        {phone.Item(QStringLiteral("P1"), QStringLiteral("elsewhere.jpg"), size, kTaken, QStringLiteral("#Tablet/Card")),
         syserr::kNotReady},
    };

    TJobParams params;
    params.Items = {deleted};
    for (const TCase& c : kept) params.Items.push_back(c.Item);
    const TFakeJobGrid grid = phone.Jobs->Run(jkDeleteItems, params);
    EXPECT_EQ(StateOf(deleted), fsDeleted);
    EXPECT_EQ(phone.Fake.Find(0, QStringLiteral("P1")), nullptr);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(TScanItem::FileExists(deleted));
    EXPECT_EQ(CheckScannedItem(deleted), syserr::kFileNotFound);
    EXPECT_EQ(grid.Result.Volume, size);
    for (const TCase& c : kept) {
        EXPECT_EQ(StateOf(c.Item), fsFault) << c.Item->FileName->toStdString();
        EXPECT_EQ(FaultOf(c.Item), c.Fault) << c.Item->FileName->toStdString();
    }
    for (const char* id : {"P2", "P3", "P4"}) EXPECT_NE(phone.Fake.Find(0, QString::fromLatin1(id)), nullptr) << id;
    EXPECT_TRUE(TScanItem::FileExists(kept[0].Item));
    EXPECT_FALSE(TScanItem::FileExists(kept[3].Item));
}

TEST(DeviceObjectMove, CopiedOutThenDeletedOnThePhoneOrTheCopyGoesAgain)
{
    TPhoneRig phone;
    const QByteArray bytes = Photo(5);
    phone.Object(QStringLiteral("P1"), QStringLiteral("a.jpg"), bytes);
    phone.Object(QStringLiteral("P2"), QStringLiteral("refused.jpg"), bytes);
    phone.Fake.Devices[0].Objects[QStringLiteral("P2")].DeleteAnswer = wpd::kFail;
    phone.Start();
    const uint64_t size = uint64_t(bytes.size());
    TScanItem* moved = phone.Item(QStringLiteral("P1"), QStringLiteral("a.jpg"), size);
    TScanItem* refused = phone.Item(QStringLiteral("P2"), QStringLiteral("refused.jpg"), size);
    const QString target = phone.Jobs->Rig.Dir.File(QStringLiteral("storage"));
    // A file of that name waits below the storage folder already.
    const QString folder = target + QLatin1Char('/') + kFolder;
    fixtures::MakeTree(folder, {QStringLiteral("a.jpg:3")});

    TJobParams params;
    params.Items = {moved, refused};
    params.TargetFolder = target;
    params.KeepTree = true;
    phone.Jobs->Run(jkMove, params);
    EXPECT_EQ(StateOf(moved), fsMoved);
    EXPECT_EQ(phone.Fake.Find(0, QStringLiteral("P1")), nullptr);
    EXPECT_EQ(ReadAll(folder + QStringLiteral("/a (2).jpg")), bytes);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/a.jpg")).size(), 3);
    EXPECT_EQ(StateOf(refused), fsFault);
    EXPECT_EQ(FaultOf(refused), syserr::kAccessDenied);
    EXPECT_NE(phone.Fake.Find(0, QStringLiteral("P2")), nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/refused.jpg")));
}
