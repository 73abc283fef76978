// The walk of a device over the fake: order, what is handed on, batches, pause and stop.
#include "sources/walk/DeviceWalk.h"

#include "sources/Wpd.h"
#include "support/TempDir.h"
#include "support/WpdFake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using TFake = TFakeWpdBackend;

// Records what the walk hands on; the hooks run at a pause point and at each file.
class TRecordingOutput : public walk::IListingOutput {
public:
    // Filled by Added() in the order the walk hands files on, so the tests can check order as well
    // as content.
    std::vector<walk::TListedFile> Files;
    std::vector<size_t> Pauses; // files handed on at each pause point
    std::function<void()> OnFile;
    // Read by the walk through Terminated(); a test sets it from OnFile to stop in the middle of a
    // batch.
    bool Stop = false;

    void PausePoint() override { Pauses.push_back(Files.size()); }
    void WaitWhilePaused() override {}
    bool Terminated() const override { return Stop; }
    // Next() lends out the one slot mNext, which the walk fills in, and Added() then moves it into
    // Files. The reference is good for one file only.
    walk::TListedFile& Next() override
    {
        // The slot was moved from by the last Added(), so it starts afresh; otherwise a field the
        // walk leaves unset could carry over from an earlier file.
        mNext = walk::TListedFile();
        return mNext;
    }
    void Added() override
    {
        // Stored before the hook runs, so OnFile already counts the current file: at the 13th file
        // it sees a size of 13.
        Files.push_back(std::move(mNext));
        if (OnFile) OnFile();
    }
    void ShowFolder(const QString&) override {}
    bool WantsFilePath() override { return false; }
    void ShowFile(const QString&, const QString&) override {}

    QStringList Paths() const
    {
        QStringList paths;
        for (const walk::TListedFile& f : Files) paths << f.Folder + QLatin1Char('/') + f.Name;
        return paths;
    }

private:
    walk::TListedFile mNext;
};

// A phone: two storages, a folder inside a folder, and objects the walk leaves out.
struct TPhone {
    TFake Fake;
    // Must stay below Fake, which its initializer uses: members are initialized in order of
    // declaration.
    size_t D = Fake.AddDevice(QStringLiteral("1:2:A"), QStringLiteral("Phone"));

    TPhone()
    {
        const auto add = [this](const char* id, const char* parent, const TWpdProperties& p) {
            return &Fake.Add(D, QString::fromLatin1(id), QString::fromLatin1(parent), p);
        };
        add("S1", "DEVICE", TFake::Folder(QStringLiteral("Internal storage"), wpd::kTypeFunctionalObject));
        add("DCIM", "S1", TFake::Folder(QStringLiteral("DCIM")));
        add("CAM", "DCIM", TFake::Folder(QStringLiteral("Camera")));
        add("P1", "CAM", TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, 100, 5000));
        add("P2", "DCIM", TFake::File(QStringLiteral("b.jpg"), wpd::kTypeImage, 200));
        // Hidden objects are still handed on, marked in their attributes; system objects, as P4
        // below, are left out.
        TWpdProperties hidden = TFake::File(QStringLiteral(".c.mp3"), wpd::kTypeAudio, 300);
        hidden.Hidden = true;
        add("P3", "S1", hidden);
        TWpdProperties system = TFake::File(QStringLiteral("sys.bin"), wpd::kTypeGenericFile, 1);
        system.System = true;
        add("P4", "S1", system);
        // Neither this folder nor its child P5 is expected in the listing: a folder of this
        // content type is not entered.
        add("OTHER", "S1", TFake::Folder(QStringLiteral("Contacts"), QStringLiteral("{00000000-0000-0000-0000-000000000000}")));
        add("P5", "OTHER", TFake::File(QStringLiteral("x.jpg"), wpd::kTypeImage, 1));
        // With both name requests failing the folder has no name to build a path from, so it is
        // left out and P6 with it.
        TWpdProperties nameless = TFake::Folder(QString());
        nameless.NameResult = nameless.OriginalNameResult = wpd::kFail;
        add("NONAME", "S1", nameless);
        add("P6", "NONAME", TFake::File(QStringLiteral("y.jpg"), wpd::kTypeImage, 1));
        // Failed type and size requests do not drop a file: it is listed with kUnknownSize, not
        // with the 0 given here. The slash in its name would read as a folder boundary, so the
        // listing has d%e.jpg.
        TWpdProperties unsized = TFake::File(QStringLiteral("d/e.jpg"), wpd::kTypeImage, 0);
        unsized.ContentTypeResult = wpd::kFail;
        unsized.SizeResult = wpd::kFail;
        add("P7", "S1", unsized);
        // The original name fails, so the walk has to fall back on Name.
        TWpdProperties byName = TFake::File(QString(), wpd::kTypeImage, 1);
        byName.OriginalNameResult = wpd::kFail;
        byName.Name = QStringLiteral("by-name.jpg");
        add("P8", "S1", byName);
        add("S2", "DEVICE", TFake::Folder(QStringLiteral("SD card"), wpd::kTypeFunctionalObject));
        // A name of two dots would mean the parent folder in a path; it is expected as %%.
        add("P9", "S2", TFake::File(QStringLiteral(".."), wpd::kTypeImage, 1));
    }
};

} // namespace

TEST(DeviceWalk, HandsOnTheFilesDepthFirstWithWhatTheFilterNeeds)
{
    TPhone phone;
    TWpd wpd(&phone.Fake);
    walk::TDeviceWalk walk(*wpd.GetDevice(0));
    TRecordingOutput out;
    walk.List(out);
    // A folder is entered where it is met among its siblings: Camera comes before b.jpg under
    // DCIM, so a.jpg is first, and the first storage is finished before the SD card.
    EXPECT_EQ(out.Paths(), QStringList({"#Phone/Internal storage/DCIM/Camera/a.jpg", "#Phone/Internal storage/DCIM/b.jpg",
                                        "#Phone/Internal storage/.c.mp3", "#Phone/Internal storage/d%e.jpg",
                                        "#Phone/Internal storage/by-name.jpg", "#Phone/SD card/%%"}));
    struct TExpected {
        uint32_t Attributes;
        uint64_t Size;
        FILETIME Time;
        const char* ObjectId;
    };
    // In the order of the paths above. P3 has 130 where the others have 128, the extra 2 being for
    // hidden; only P1 was given a time, so the others expect 0.
    const TExpected expected[] = {{128, 100, 5000, "P1"}, {128, 200, 0, "P2"},    {130, 300, 0, "P3"},
                                  {128, kUnknownSize, 0, "P7"}, {128, 1, 0, "P8"}, {128, 1, 0, "P9"}};
    // Fatal on a mismatch, since the loop indexes expected by the position in out.Files.
    ASSERT_EQ(out.Files.size(), std::size(expected));
    for (size_t i = 0; i < out.Files.size(); ++i) {
        const walk::TListedFile& f = out.Files[i];
        // Both are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(f.Find && f.Device) << i;
        EXPECT_EQ(f.Find->FileName, f.Name) << i;
        EXPECT_EQ(f.Find->Attributes, expected[i].Attributes) << i;
        EXPECT_EQ(f.Find->Size, expected[i].Size) << i;
        EXPECT_EQ(f.Find->LastWriteTime, expected[i].Time) << i;
        EXPECT_EQ(f.Find->CreationTime, expected[i].Time) << i;
        EXPECT_EQ(f.Device->DeviceName, QStringLiteral("Phone")) << i;
        EXPECT_EQ(f.Device->ObjectId, QString::fromLatin1(expected[i].ObjectId)) << i;
        EXPECT_EQ(f.Device->ParentPath, f.Folder) << i;
    }
}

TEST(DeviceWalk, PausesAfterEachBatchOfTenAndStopsAfterTheCurrentObject)
{
    TFake fake;
    const size_t d = fake.AddDevice(QStringLiteral("1:2:A"), QStringLiteral("Phone"));
    fake.Add(d, QStringLiteral("S1"), wpd::kDeviceObjectId, TFake::Folder(QStringLiteral("Storage"), wpd::kTypeFunctionalObject));
    for (int i = 0; i < 25; ++i)
        fake.Add(d, QStringLiteral("P%1").arg(i), QStringLiteral("S1"),
                 TFake::File(QStringLiteral("%1.jpg").arg(i), wpd::kTypeImage, 1));
    TWpd wpd(&fake);
    {
        walk::TDeviceWalk walk(*wpd.GetDevice(0));
        TRecordingOutput out;
        walk.List(out);
        EXPECT_EQ(out.Files.size(), 25u);
        // The storage's 25 children in three requests, then the root's one.
        EXPECT_EQ(out.Pauses, (std::vector<size_t>{10, 20, 25, 25}));
    }
    {
        walk::TDeviceWalk walk(*wpd.GetDevice(0));
        TRecordingOutput out;
        // File 13 is the third of the second batch: the pause after 10 files has been recorded,
        // the one due after 20 must not come.
        out.OnFile = [&out] {
            if (out.Files.size() == 13) out.Stop = true;
        };
        walk.List(out);
        EXPECT_EQ(out.Files.size(), 13u);
        EXPECT_EQ(out.Pauses, (std::vector<size_t>{10})) << "no pause point once stopped";
    }
}

TEST(DeviceWalk, HoldsTheDeviceLockNeverWhileHandingOn)
{
    TPhone phone;
    TWpd wpd(&phone.Fake);
    TWpdDevice& device = *wpd.GetDevice(0);
    walk::TDeviceWalk walk(device);
    TRecordingOutput out;
    int held = 0;
    out.OnFile = [&] {
        // The lock is tried from another thread because a try from a thread that already holds it
        // tells nothing: it is undefined for a plain mutex and succeeds for a recursive one. The
        // join lets held be a plain int.
        std::thread other([&] {
            if (device.DeviceLock.try_lock())
                device.DeviceLock.unlock();
            else
                ++held;
        });
        other.join();
    };
    walk.List(out);
    EXPECT_EQ(held, 0);
    // Shows that the hook ran for all six files; with none handed on, held would be 0 as well.
    EXPECT_EQ(out.Files.size(), 6u);
}

namespace {

// Stands before the fake as the device's one connection does: a call that comes while another
// is inside fails and is counted, as libmtp, which serves one caller at a time, would go wrong.
class TOneCallerAtATime final : public IWpdBackend {
public:
    explicit TOneCallerAtATime(IWpdBackend& inner) : mInner(inner) {}
    std::atomic<int> Overlaps{0};

    // Passed straight on, as are TickMs and SleepMs: these calls are neither refused nor counted
    // as overlaps.
    std::vector<TWpdDeviceInfo> ListDevices() override { return mInner.ListDevices(); }
    int32_t Open(const QString& id) override
    {
        return Alone([&] { return mInner.Open(id); });
    }
    void Close(const QString& id) override
    {
        // Close has no result to give back, so the 0 only suits Alone; a refused Close shows in
        // Overlaps alone.
        Alone([&] {
            mInner.Close(id);
            return 0;
        });
    }
    int32_t Children(const QString& id, const QString& object, std::vector<QString>& children) override
    {
        return Alone([&] { return mInner.Children(id, object, children); });
    }
    int32_t Properties(const QString& id, const QString& object, TWpdProperties& properties) override
    {
        return Alone([&] { return mInner.Properties(id, object, properties); });
    }
    int32_t Read(const QString& id, const QString& object, const std::function<bool(const char*, size_t)>& write,
                 const std::function<bool()>& stopped) override
    {
        // The device counts as busy for the whole transfer, the write and stopped callbacks
        // included.
        return Alone([&] { return mInner.Read(id, object, write, stopped); });
    }
    int32_t Delete(const QString& id, const QString& object) override
    {
        return Alone([&] { return mInner.Delete(id, object); });
    }
    uint64_t TickMs() override { return mInner.TickMs(); }
    void SleepMs(int32_t ms) override { mInner.SleepMs(ms); }

private:
    int32_t Alone(const std::function<int32_t()>& call)
    {
        // The exchange tests and sets in one step, so of two callers arriving together just one
        // gets in. The refused one leaves the flag set, as it belongs to the caller inside.
        if (mInside.exchange(true)) {
            ++Overlaps;
            return wpd::kFail;
        }
        // Room for another caller to come in while this one is inside.
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        const int32_t result = call();
        mInside = false;
        return result;
    }

    IWpdBackend& mInner;
    std::atomic<bool> mInside{false};
};

} // namespace

// Two searches walk one phone while a grid copies a file from it: each has its own device list,
// and all take turns on the one connection.
TEST(DeviceWalk, TwoSearchesWalksAndAGridCopyTakeTurnsOnOneDevice)
{
    TPhone phone;
    // As many bytes as the size P1 declares, so the copy has content to read.
    phone.Fake.Find(phone.D, QStringLiteral("P1"))->Bytes = QByteArray(100, 'p');
    TOneCallerAtATime device(phone.Fake);
    TWpd first(&device), second(&device), grid(&device);
    ASSERT_EQ(first.GetDeviceCount(), 1);
    ASSERT_EQ(second.GetDeviceCount(), 1);
    // Separate device lists must still share one lock for the same device, or each would guard
    // only its own calls.
    EXPECT_EQ(&first.GetDevice(0)->DeviceLock, &second.GetDevice(0)->DeviceLock);
    constexpr int kRounds = 20;
    const auto walks = [](TWpd& wpd, std::vector<size_t>& found) {
        for (int i = 0; i < kRounds; ++i) {
            walk::TDeviceWalk walk(*wpd.GetDevice(0));
            TRecordingOutput out;
            walk.List(out);
            found.push_back(out.Files.size());
        }
    };
    // Each vector is written by one thread and read after the joins, so none needs a lock.
    std::vector<size_t> firstFound, secondFound;
    std::vector<int32_t> copies;
    TTestDir dir;
    std::thread a([&] { walks(first, firstFound); });
    std::thread b([&] { walks(second, secondFound); });
    std::thread c([&] {
        for (int i = 0; i < kRounds; ++i) {
            TWpdObject object(grid.GetDevice(0), QStringLiteral("P1"), QStringLiteral("#Phone/Internal storage/DCIM/Camera"));
            int32_t result = object.Open(nullptr);
            // Copied only after a successful Open; otherwise the code from Open is recorded, which
            // leaves one entry per round either way. Each round writes a file of its own,
            // copy0.jpg to copy19.jpg.
            if (result == 0) result = object.Copy(dir.File(QStringLiteral("copy%1.jpg").arg(i)), nullptr);
            copies.push_back(result);
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(device.Overlaps.load(), 0);
    // Twenty rounds of six files each: a walk cut short by a refused call would show here as a
    // smaller count.
    EXPECT_EQ(firstFound, std::vector<size_t>(kRounds, 6));
    EXPECT_EQ(secondFound, std::vector<size_t>(kRounds, 6));
    EXPECT_EQ(copies, std::vector<int32_t>(kRounds, 0));
}
