// A search over a phone (the in-memory device) and a folder of the disk: its duplicates across
// both, read from copies of the phone's objects, and deleted on the phone.
#include "JobRig.h"

#include "../foundation/FakeSevenZip.h"
#include "../sources/SearchRig.h"
#include "foundation/LibSpec.h"
#include "scan/DeviceObjects.h"
#include "sources/Wpd.h"
#include "support/WpdFake.h"

#include <QFileInfo>

namespace {

QByteArray Photo(char seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 11 + i / 89);
    return bytes;
}

// Puts the device layer back as it was once the search is gone.
struct TDevicesInstalled {
    explicit TDevicesInstalled(IWpdBackend& backend) { SetWpdBackend(&backend); }
    ~TDevicesInstalled() { SetWpdBackend(nullptr); }
};

} // namespace

TEST(DeviceSearch, APhotoOnThePhoneAndItsCopyOnDiskAreAGroupAndThePhonesGoesFromThePhone)
{
    const QByteArray photo = Photo(1, 6000);
    TFakeWpdBackend fake;
    const size_t phone = fake.AddPhone();
    fake.Add(phone, QStringLiteral("P1"), QStringLiteral("DCIM"),
             TFakeWpdBackend::File(QStringLiteral("IMG_1.jpg"), wpd::kTypeImage, uint64_t(photo.size()), kFileTimeUnixEpoch + 1),
             photo);
    // As large as the photo, other bytes: read, and no duplicate.
    const QByteArray other = Photo(2, photo.size());
    fake.Add(phone, QStringLiteral("P2"), QStringLiteral("DCIM"),
             TFakeWpdBackend::File(QStringLiteral("IMG_2.jpg"), wpd::kTypeImage, uint64_t(other.size()), kFileTimeUnixEpoch + 2),
             other);
    TDevicesInstalled installed(fake);

    TSearchRig rig;
    ASSERT_TRUE(WriteAll(rig.Tree.Path() + QStringLiteral("/saved.jpg"), photo));
    ASSERT_TRUE(WriteAll(rig.Tree.Path() + QStringLiteral("/lone.jpg"), Photo(3, 100)));
    rig.Adjust = [](TPrepareSetup& setup) { setup.Paths.append(QStringLiteral("#Phone")); };
    TScan* scan = rig.Search();
    const QString onPhone = QStringLiteral("#Phone/Internal storage/DCIM/IMG_1.jpg");
    ASSERT_EQ(rig.Groups(scan), (TGroups{{QDir(rig.Tree.Path()).relativeFilePath(onPhone), QStringLiteral("saved.jpg")}}));
    EXPECT_EQ(fake.Reads, 2); // each object of the photo's size once

    auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
    ASSERT_NE(pool, nullptr);
    TScanItem* item = nullptr;
    for (TScanItem* member : pool->Groups.Get(0)->Items)
        if (member->WpdObject) item = member;
    ASSERT_NE(item, nullptr);
    const QString copy = TScanItem::CacheFile4Analysis(item, false, nullptr);
    EXPECT_EQ(copy, GetCacheDir(QStringLiteral("WPD")) + QLatin1Char('/') +
                        TScanItem::MakeHashName(QStringLiteral("#Phone/Internal storage/DCIM")) +
                        QStringLiteral("/IMG_1.jpg"));
    EXPECT_EQ(ReadAll(copy), photo);

    if (!item->GridState) TScanItem::CreateGridState(item, false);
    TFakeJobGrid grid;
    {
        TJobParams params;
        params.Items = {item};
        TJobTh::Start(jkDeleteItems, &params, &grid);
    }
    ServeSynchronize([&] { return grid.Ended > 0; });
    EXPECT_EQ(item->GridState->FileState.load(), fsDeleted);
    EXPECT_EQ(fake.Find(phone, QStringLiteral("P1")), nullptr);
    EXPECT_NE(fake.Find(phone, QStringLiteral("P2")), nullptr);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(grid.Result.Volume, uint64_t(photo.size()));
    EXPECT_TRUE(QFileInfo::exists(rig.Tree.Path() + QStringLiteral("/saved.jpg")));
}
