/*
 * Drives the device layer (TWpd, its TWpdDevice entries and TWpdObject) against an in-memory fake
 * backend, so that listing, naming, locking, copying, deleting and busy retries can be checked
 * without a phone. A test fills the fake with devices and objects, builds a TWpd on it, opens a
 * TWpdObject by its id and then looks at the answer, the fake's state and the captured log. The
 * fake is declared before the manager that holds a pointer to it, so it is destroyed after it.
 * Busy answers and counters are set only once the manager exists, which keeps the requests made
 * for listing out of the results. The retry length is a global setting, so tests that change it
 * use the WpdSettings fixture.
 */
#include "sources/Wpd.h"

#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WpdFake.h"

#include <QFile>

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

namespace {

using TFake = TFakeWpdBackend;

// Keeps the manager's index order, so comparing with an expected list checks the order of the
// devices as well as their names.
QStringList Names(const TWpd& wpd)
{
    QStringList names;
    for (int32_t i = 0; i < wpd.GetDeviceCount(); ++i) names << wpd.GetDevice(i)->DeviceName;
    return names;
}

// Matches a case-sensitive part of an entry, so callers can give just the fixed start of a
// message. An empty log gives false, which is what the tests for silence rely on.
bool Logged(const QStringList& entries, const QString& text)
{
    for (const QString& entry : entries)
        if (entry.contains(text)) return true;
    return false;
}

// Whether another thread could take the device's lock now.
bool LockFreeForOthers(TWpdDevice& device)
{
    // A thread of its own is needed: try_lock from the thread that already holds the lock would
    // succeed on a recursive mutex and is undefined on a plain one. get() waits for the answer, so
    // the probe is over when the function returns.
    return std::async(std::launch::async, [&device] {
               const bool free = device.DeviceLock.try_lock();
               // Given back by the thread that took it; otherwise the probe itself would leave the
               // device locked for the rest of the test.
               if (free) device.DeviceLock.unlock();
               return free;
           }).get();
}

// The busy retries' length, put back after each test.
class WpdSettings : public ::testing::Test {
protected:
    // The setting outlives a test, and TearDown runs even after a failed ASSERT, so a short retry
    // length cannot leak into later tests.
    void SetUp() override { mSaved = settings::WPDRetryDurationOnBusy.load(); }
    void TearDown() override { settings::WPDRetryDurationOnBusy = mSaved; }

private:
    int32_t mSaved = 0;
};

} // namespace

// The mark counts only as the very first character: a lone "#" is a device path, while the "#" in
// "/home/#x" or "a#" is part of an ordinary name.
TEST(Wpd, OnlyALeadingPrefixMarksADevicePath)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("#Phone/DCIM"), true},  {QStringLiteral("#"), true},
        {QString(), false},                     {QStringLiteral("/home/#x"), false},
        {QStringLiteral("//server/#share"), false}, {QStringLiteral("a#"), false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(IsWpdPath(path), expected) << path.toStdString();
}

// Each slash or NUL becomes "%", and a name that is nothing but "." or ".." has its dots replaced
// too. "../../x" turns into "..%..%x": the dots may stay, because without slashes they are no
// longer parts of their own. An empty name becomes "%", so a path never gets an empty part. The
// NUL case passes its length, 3, since the literal would otherwise end after "a".
TEST(Wpd, NamesFromADeviceNeverActAsPathParts)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a.jpg"), QStringLiteral("a.jpg")},   {QStringLiteral("../../x"), QStringLiteral("..%..%x")},
        {QStringLiteral("."), QStringLiteral("%")},           {QStringLiteral(".."), QStringLiteral("%%")},
        {QString(), QStringLiteral("%")},                     {QStringLiteral("...x"), QStringLiteral("...x")},
        {QString::fromLatin1("a\0b", 3), QStringLiteral("a%b")},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(WpdPathName(name), expected) << name.toStdString();
}

// The device list: which devices are kept, under which names.
TEST(Wpd, ListsEachUsableDeviceOnceByItsName)
{
    struct TCase {
        const char* What;
        std::function<void(TFake&)> Setup;
        QStringList Expected;
    };
    // Each setup runs before the manager is built, because the list is checked straight after
    // construction. A device that is left out must not take its neighbours with it: with "Phone"
    // busy, "Camera" is still listed.
    const TCase cases[] = {
        {"no device", [](TFake&) {}, {}},
        {"friendly name", [](TFake& f) { f.AddDevice("1:2:A", "Phone", "Acme X1"); }, {"Phone"}},
        {"description when no friendly name", [](TFake& f) { f.AddDevice("1:2:A", "", "Acme X1"); }, {"Acme X1"}},
        {"empty when both are", [](TFake& f) { f.AddDevice("1:2:A", "", ""); }, {""}},
        {"a slash shown as %", [](TFake& f) { f.AddDevice("1:2:A", "My/Phone"); }, {"My%Phone"}},
        {"the first of two of one name",
         [](TFake& f) {
             // Ids differ but names repeat. Paths address a device by name, so a second "Phone"
             // could not be told apart; the list keeps 1:2:A, drops 1:3:B and goes on to "Camera".
             f.AddDevice("1:2:A", "Phone");
             f.AddDevice("1:3:B", "Phone");
             f.AddDevice("1:4:C", "Camera");
         },
         {"Phone", "Camera"}},
        {"hidden root left out",
         [](TFake& f) { f.Find(f.AddDevice("1:2:A", "Phone"), wpd::kDeviceObjectId)->Properties.Hidden = true; },
         {}},
        {"unreadable root left out",
         [](TFake& f) { f.Devices[f.AddDevice("1:2:A", "Phone")].Objects.clear(); },
         {}},
        {"held by another program left out",
         [](TFake& f) {
             f.Devices[f.AddDevice("1:2:A", "Phone")].OpenAnswer = wpd::kBusy;
             f.AddDevice("1:3:B", "Camera");
         },
         {"Camera"}},
    };
    for (const TCase& c : cases) {
        TFake fake;
        c.Setup(fake);
        TLogCapture log;
        {
            // The inner scope destroys the manager before the users are counted below, while the
            // fake and the log live on to be examined.
            TWpd wpd(&fake);
            EXPECT_EQ(Names(wpd), c.Expected) << c.What;
            // The count is one past the last index, and must give null instead of a device. With
            // an empty list this asks for index 0.
            EXPECT_EQ(wpd.GetDevice(wpd.GetDeviceCount()), nullptr) << c.What;
        }
        // Goes over the fake's devices, not the manager's, so those left out of the list are
        // checked for a leftover open as well.
        for (const TFake::TDevice& d : fake.Devices) EXPECT_EQ(d.Users, 0) << c.What << ": closed with the manager";
        // Silence is required only where there was no device at all; the other cases leave open
        // what is logged.
        if (fake.Devices.empty()) {
            EXPECT_FALSE(Logged(log.Entries(), "WPD")) << c.What;
        }
    }
}

// The prefix is optional, but the rest must be the whole name in the same case: a path below the
// root finds nothing, nor does "#phone" for "Phone".
TEST(Wpd, FindsADeviceByItsRootPathOrBareName)
{
    TFake fake;
    fake.AddDevice("1:2:A", "Phone");
    TWpd wpd(&fake);
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("#Phone"), true},       {QStringLiteral("Phone"), true},
        {QStringLiteral("#Phone/DCIM"), false}, {QStringLiteral("#phone"), false},
    };
    for (const auto& [text, found] : cases) EXPECT_EQ(wpd.FindDevice(text) != nullptr, found) << text.toStdString();
}

// Runs on the real MTP backend, not the fake, so the result depends on the machine: an MTP device
// attached during the run can make it fail.
TEST(Wpd, WithoutAnAttachedDeviceMtpListsNothingAndLogsNothing)
{
    TLogCapture log;
    {
        TWpd wpd(&MtpWpdBackend());
        EXPECT_EQ(wpd.GetDeviceCount(), 0);
    }
    EXPECT_FALSE(Logged(log.Entries(), "WPD"));
}

// One object's properties as Open reads them.
TEST(Wpd, ObjectKindsAndNamesFromItsProperties)
{
    // NamesRead tells which names could be read: 1 for OriginalName, 2 for Name, 3 for both, 0 for
    // neither. Only 0 brings the placeholder name and the warning.
    struct TCase {
        const char* What;
        std::function<void(TWpdProperties&)> Change;
        int32_t Kind;
        QString Name;
        int32_t NamesRead;
        bool Warned;
    };
    // Gives a change that leaves the type unspecified, so that the kind has to come from the
    // original name's extension. The lambda keeps only the pointer, which is fine for the string
    // literals passed here.
    const auto original = [](const char* name) {
        return [name](TWpdProperties& p) {
            p.ContentType = wpd::kTypeUnspecified;
            p.OriginalName = QString::fromUtf8(name);
        };
    };
    // Two cases show the limits of the kind. Without an original name, "f.jpg" is used as the name
    // but not for the kind, which stays wctOther. A lower-case type id is not recognised either,
    // and as it is not the unspecified type, the .jpg extension does not help.
    const TCase cases[] = {
        {"image", [](TWpdProperties&) {}, wctImage, "a.jpg", 3, false},
        {"unspecified .JPG", original("b.JPG"), wctImage, "b.JPG", 3, false},
        {"unspecified .mp4", original("c.mp4"), wctVideo, "c.mp4", 3, false},
        {"unspecified .mp3", original("d.mp3"), wctAudio, "d.mp3", 3, false},
        {"unspecified .txt", original("e.txt"), wctOther, "e.txt", 3, false},
        {"unspecified without original name",
         [](TWpdProperties& p) {
             p.ContentType = wpd::kTypeUnspecified;
             p.OriginalNameResult = wpd::kFail;
             p.Name = QStringLiteral("f.jpg");
         },
         wctOther, "f.jpg", 2, false},
        {"lower-case type", [](TWpdProperties& p) { p.ContentType = wpd::kTypeImage.toLower(); }, wctOther, "a.jpg", 3,
         false},
        {"unreadable type", [](TWpdProperties& p) { p.ContentTypeResult = wpd::kFail; }, wctUnreadable, "a.jpg", 3,
         false},
        {"functional object", [](TWpdProperties& p) { p.ContentType = wpd::kTypeFunctionalObject; },
         wctFunctionalObject, "a.jpg", 3, false},
        {"object name only", [](TWpdProperties& p) { p.NameResult = wpd::kFail; }, wctImage, "a.jpg", 1, false},
        {"no name at all",
         [](TWpdProperties& p) { p.NameResult = p.OriginalNameResult = static_cast<int32_t>(0x80070005); },
         wctImage, wpd::kUnknownName, 0, true},
    };
    const TFileExtType types(std::vector<TRegisteredExt>{}, QString::fromLatin1(settings::kImageRawExt), QString(),
                             QString(), QString(), QString());
    for (const TCase& c : cases) {
        TFake fake;
        const size_t d = fake.AddDevice("1:2:A", "Phone");
        // Starts as a fully readable image, so each case differs from it only in what its change
        // sets.
        TWpdProperties p = TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, 10);
        c.Change(p);
        fake.Add(d, "O1", wpd::kDeviceObjectId, p);
        TLogCapture log;
        {
            TWpd wpd(&fake);
            TWpdObject object(wpd.GetDevice(0), QStringLiteral("O1"), QStringLiteral("#Phone"), &types);
            ASSERT_EQ(object.Open(nullptr), 0) << c.What;
            EXPECT_EQ(object.eContentType, c.Kind) << c.What;
            EXPECT_EQ(object.Name(), c.Name) << c.What;
            EXPECT_EQ(object.iNamesRead, c.NamesRead) << c.What;
        }
        EXPECT_EQ(Logged(log.Entries(), "WPD unrecovered ObjectNames!"), c.Warned) << c.What;
    }
}

// A failed Open must give the lock back itself, while a successful one keeps it until it is
// released. A lock left behind would block every other thread that uses the device.
TEST(Wpd, AFailedOpenLeavesTheDeviceLockFree)
{
    TFake fake;
    fake.AddDevice("1:2:A", "Phone");
    TWpd wpd(&fake);
    TWpdDevice* device = wpd.GetDevice(0);
    {
        // The lock is probed while this object still exists, which shows that Open released it and
        // not the destructor.
        TWpdObject missing(device, QStringLiteral("gone"), QStringLiteral("#Phone"));
        EXPECT_EQ(missing.Open(nullptr), wpd::kNotFound);
        EXPECT_TRUE(LockFreeForOthers(*device));
    }
    TWpdObject root(device, wpd::kDeviceObjectId, QString());
    ASSERT_EQ(root.Open(nullptr), 0);
    EXPECT_FALSE(LockFreeForOthers(*device)) << "held by an open object";
    // The object stays alive here, so the lock is freed by this call alone.
    root.ReleaseLock();
    EXPECT_TRUE(LockFreeForOthers(*device));
}

// Copies: what is left at the local path after each way a copy can end.
TEST_F(WpdSettings, ACopyLeavesAFileOnlyWhenWhole)
{
    struct TCase {
        const char* What;
        int64_t Size;        // the object's size as read; -1 unknown
        bool Busy;           // the device answers busy throughout
        bool Stop;
        int32_t Result;
        bool Kept;
    };
    // Not a multiple of the block size of 3000 set below: in full blocks the copy takes 9000 bytes
    // and ends with a short one of 1000.
    const QByteArray bytes(10000, 'x');
    const TCase cases[] = {
        {"whole", 10000, false, false, 0, true},
        {"fewer bytes than its size", 10001, false, false, wpd::kFail, false},
        {"size unknown", -1, false, false, wpd::kFail, false},
        {"stopped", 10000, false, true, wpd::kFail, false},
        {"busy", 10000, true, false, wpd::kFail, false},
    };
    for (const TCase& c : cases) {
        TFake fake;
        fake.BlockSize = 3000;
        const size_t d = fake.AddDevice("1:2:A", "Phone");
        TWpdProperties p = TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, static_cast<uint64_t>(c.Size));
        // The cast above turns -1 into the largest uint64_t, so the size must also be marked
        // unreadable to count as unknown.
        if (c.Size < 0) p.SizeResult = wpd::kFail;
        fake.Add(d, "O1", wpd::kDeviceObjectId, p, bytes);
        TTestDir dir;
        const QString target = dir.File(QStringLiteral("sub/a.jpg"));
        TLogCapture log;
        TWpd wpd(&fake);
        TWpdObject object(wpd.GetDevice(0), QStringLiteral("O1"), QStringLiteral("#Phone"));
        ASSERT_EQ(object.Open(nullptr), 0);
        const std::atomic<uint8_t> stop{static_cast<uint8_t>(c.Stop ? 1 : 0)};
        // Set only after Open has succeeded, so that the copy is what meets the busy device. With
        // the retry length at 0 it does not wait, and Copy reports kFail here where Open would
        // report kBusy.
        if (c.Busy) fake.BusyRequests = -1;
        settings::WPDRetryDurationOnBusy = 0;
        EXPECT_EQ(object.Copy(target, &stop), c.Result) << c.What;
        EXPECT_EQ(QFile::exists(target), c.Kept) << c.What;
        if (c.Kept) {
            EXPECT_EQ(QFileInfo(target).size(), 10000) << c.What;
        }
        // All 10000 bytes arrive in these two cases, yet the copy fails because the size does not
        // confirm them: the log shows (10000/10001) and (10000/-1).
        if (c.Size != 10000 && !c.Stop) {
            EXPECT_TRUE(Logged(log.Entries(), QStringLiteral("WPD failed! All bytes not read! (10000/%1)").arg(c.Size)))
                << c.What;
        }
    }
}

// The object's size and its bytes agree, so the byte count cannot be what fails; only the writing
// is left. On Linux /dev/full answers each write with "no space left".
TEST(Wpd, AFailedWriteFailsTheCopy)
{
    TFake fake;
    const size_t d = fake.AddDevice("1:2:A", "Phone");
    fake.Add(d, "O1", wpd::kDeviceObjectId, TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, 10000),
             QByteArray(10000, 'x'));
    TWpd wpd(&fake);
    TWpdObject object(wpd.GetDevice(0), QStringLiteral("O1"), QStringLiteral("#Phone"));
    ASSERT_EQ(object.Open(nullptr), 0);
    // A full disk: every write fails. The device node itself is never removed.
    EXPECT_EQ(object.Copy(QStringLiteral("/dev/full"), nullptr), wpd::kFail);
    EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/full")));
}

// The target name is already a link to another file. Opening it in the usual way would follow the
// link and replace "keep" with "abc", so the copy has to fail and leave the linked file as it was.
TEST(Wpd, ACopyNeverWritesThroughALink)
{
    TFake fake;
    const size_t d = fake.AddDevice("1:2:A", "Phone");
    fake.Add(d, "O1", wpd::kDeviceObjectId, TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, 3), "abc");
    TTestDir dir;
    QFile victim(dir.File(QStringLiteral("victim")));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    // The relative link target is resolved from the link's own folder, so it leads to the file
    // written above.
    ASSERT_EQ(::symlink("victim", dir.File(QStringLiteral("a.jpg")).toLocal8Bit().constData()), 0);
    TWpd wpd(&fake);
    TWpdObject object(wpd.GetDevice(0), QStringLiteral("O1"), QStringLiteral("#Phone"));
    ASSERT_EQ(object.Open(nullptr), 0);
    EXPECT_EQ(object.Copy(dir.File(QStringLiteral("a.jpg")), nullptr), wpd::kFail);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep"));
}

// The refused object is tried first: its own error code must come back and it must still be on the
// device. The second deletion then succeeds, so the refusal does not carry over to another object.
TEST(Wpd, ADeletionAnswersTheObjectsOwnStatus)
{
    TFake fake;
    const size_t d = fake.AddDevice("1:2:A", "Phone");
    fake.Add(d, "O1", wpd::kDeviceObjectId, TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, 3));
    // The literal is larger than int32_t can hold; the cast makes it the negative value that the
    // signed status is compared with.
    fake.Add(d, "O2", wpd::kDeviceObjectId, TFake::File(QStringLiteral("b.jpg"), wpd::kTypeImage, 3)).DeleteAnswer =
        static_cast<int32_t>(0x80070005);
    TWpd wpd(&fake);
    TWpdObject refused(wpd.GetDevice(0), QStringLiteral("O2"), QStringLiteral("#Phone"));
    ASSERT_EQ(refused.Open(nullptr), 0);
    EXPECT_EQ(refused.DeleteObject(nullptr), static_cast<int32_t>(0x80070005));
    EXPECT_NE(fake.Find(d, "O2"), nullptr);
    TWpdObject object(wpd.GetDevice(0), QStringLiteral("O1"), QStringLiteral("#Phone"));
    ASSERT_EQ(object.Open(nullptr), 0);
    EXPECT_EQ(object.DeleteObject(nullptr), 0);
    EXPECT_EQ(fake.Find(d, "O1"), nullptr);
}

// The busy rule on the fake's clock: how many requests, how far apart, with what answer.
TEST_F(WpdSettings, ABusyDeviceIsAskedAgainEvery200MsUpToTheSetting)
{
    // Requests counts the first try too. With 2 seconds and a pause of 200 ms there are 10 pauses,
    // hence 11 requests; with 0 seconds the first answer is final. BusyRequests is the number of
    // busy answers before the device is free, and -1 means it never is.
    struct TCase {
        const char* What;
        int32_t Seconds;
        int32_t BusyRequests;
        bool Stop;
        int32_t Result;
        int32_t Requests;
        bool LoggedBusy;
    };
    const TCase cases[] = {
        {"free at the third", 2, 2, false, 0, 3, false},
        {"busy beyond 2 s", 2, -1, false, wpd::kBusy, 11, true},
        {"setting 0: one try", 0, -1, false, wpd::kBusy, 1, true},
        {"stopped after one pause", 2, -1, true, wpd::kBusy, 1, false},
    };
    for (const TCase& c : cases) {
        TFake fake;
        const size_t d = fake.AddDevice("1:2:A", "Phone");
        fake.Add(d, "O1", wpd::kDeviceObjectId, TFake::File(QStringLiteral("a.jpg"), wpd::kTypeImage, 3));
        TLogCapture log;
        {
            TWpd wpd(&fake);
            // Set after the manager is built, so listing the device neither uses up busy answers
            // nor counts as a request or a pause.
            settings::WPDRetryDurationOnBusy = c.Seconds;
            fake.BusyRequests = c.BusyRequests;
            fake.Requests = 0;
            fake.Sleeps.clear();
            const uint64_t start = fake.Now;
            // Already set before Open, yet one request and one pause still take place: the stop
            // takes effect after the pause and prevents the second request.
            const std::atomic<uint8_t> stop{static_cast<uint8_t>(c.Stop ? 1 : 0)};
            TWpdObject object(wpd.GetDevice(0), QStringLiteral("O1"), QStringLiteral("#Phone"));
            EXPECT_EQ(object.Open(&stop), c.Result) << c.What;
            EXPECT_EQ(fake.Requests, c.Requests) << c.What;
            // A pause lies between two requests, so there is one fewer of them, except when
            // stopped: there the single request is followed by a pause. This must hold before the
            // times are compared. They are the moments at which the pauses begin: start, start +
            // 200, and so on up to start + 1800 for 11 requests.
            ASSERT_EQ(fake.Sleeps.size(), static_cast<size_t>(c.Stop ? 1 : c.Requests - 1)) << c.What;
            for (size_t i = 0; i < fake.Sleeps.size(); ++i)
                EXPECT_EQ(fake.Sleeps[i], start + 200 * i) << c.What << ": pause " << i;
        }
        // The shorter text is also the start of the busy message, so the second check covers any
        // failure. The stopped case tells them apart: it logs a failure, but not the busy one.
        const QStringList entries = log.Entries();
        EXPECT_EQ(Logged(entries, "WPD failed! Ressource busy!"), c.LoggedBusy) << c.What;
        EXPECT_EQ(Logged(entries, "WPD failed!"), c.Result != 0) << c.What;
    }
}
