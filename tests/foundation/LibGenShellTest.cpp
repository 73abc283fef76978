/*
 * Checks moving files to the trash, deleting, moving and copying lists and trees, starting
 * programs, telling the user why a file would not open or show, and finding mount points. The
 * trash tests hand MoveToTrash a TTrashSystem whose home, device and mount-point answers come from
 * a fake rooted in a temporary folder, so one disk can pass for several; two tests use real mounts
 * in a private mount namespace instead. Outcomes are read back from the disk, mostly as file
 * sizes, which tell which source ended up where. Most tests build their own temporary folder, so
 * they need no order among themselves.
 */
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibGenShell.h"
#include "foundation/LibSpec.h"
#include "platform/PrivateNames.h"
#include "platform/SysError.h"
#include "support/KillAtSyscall.h"
#include "support/MountNamespace.h"
#include "support/TempDir.h"

#include "support/FsFixtures.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// What ReadInfo found in one .trashinfo file. Ok stays false unless the header, a path that is not
// empty and a valid date were all there, so a test should check it before relying on the other
// fields.
struct TTrashInfo {
    bool Ok = false;
    // The bytes as they stand in the file, still percent-encoded, so that tests can compare the
    // encoding itself.
    QByteArray Path;
    QDateTime Deleted;
};

// Parses by splitting into lines and picking out the two keys wherever they stand after the
// header. A missing file reads as empty, which splits into a single empty piece, fails the size
// check and comes back with Ok false.
TTrashInfo ReadInfo(const QString& file)
{
    TTrashInfo info;
    const QList<QByteArray> lines = Read(file).split('\n');
    // Three pieces are the least a complete file can give: the header, the path and the date. A
    // caller that has seen Ok true may therefore index the split text up to 2.
    if (lines.size() < 3 || lines[0] != "[Trash Info]") return info;
    for (const QByteArray& line : lines) {
        // The offsets skip the key with its equals sign: 5 bytes for "Path=" here and 13 for
        // "DeletionDate=" below.
        if (line.startsWith("Path=")) info.Path = line.mid(5);
        // The text carries no zone, so Qt reads it as local time, which is what the tests compare
        // it with. Text in another format gives an invalid date and so leaves Ok false.
        if (line.startsWith("DeletionDate="))
            info.Deleted = QDateTime::fromString(QString::fromLatin1(line.mid(13)), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    }
    info.Ok = !info.Path.isEmpty() && info.Deleted.isValid();
    return info;
}

// A trash in the test's folder. Paths below `Mount` count as another file system mounted
// there; with `OddTrashDevice` the trash folders of that mount claim a third device.
struct TFakeSystem {
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the paths of Mount and Home are built from it.
    TTestDir Dir;
    QString Mount = Dir.File(QStringLiteral("mnt"));
    QString Home = Dir.File(QStringLiteral("home/Trash"));
    QString Uid = QString::number(getuid());
    bool OddTrashDevice = false;
    bool KnownMount = true;

    // Only the mount point is made. The home trash is left out on purpose of the tests' set-up, so
    // that MoveToTrash has to create its folders, unless a test puts something there beforehand.
    TFakeSystem() { QDir().mkpath(Mount); }

    // The functions handed out capture this object, so they must not be used after it is gone.
    // They read the two switches at each call, so a test may set these after construction and
    // still have them count.
    TTrashSystem System()
    {
        TTrashSystem sys;
        sys.HomeTrash = Home;
        sys.Uid = getuid();
        // Devices are told by path alone: 1 outside the mount, 2 below it, 3 for its trash folders
        // when OddTrashDevice is set. For example mnt/sub/file.txt is on 2, and mnt/.Trash-1000 is
        // on 2 or, with the switch, on 3. Mount itself counts as 1, since the prefix needs the
        // slash after it. A path that does not exist answers ENOENT, an errno value, with the
        // device left untouched.
        sys.DeviceOf = [this](const QString& path, uint64_t& device) {
            if (!Exists(path)) return ENOENT;
            const bool below = path.startsWith(Mount + QLatin1Char('/'));
            device = below ? (OddTrashDevice && path.contains(QStringLiteral("/.Trash")) ? 3 : 2) : 1;
            return 0;
        };
        // An empty answer means that the mount point cannot be told, the same answer
        // MountPointFromMountInfo gives for an empty table.
        sys.MountPointOf = [this](const QString& path) {
            if (!KnownMount) return QString();
            return path.startsWith(Mount + QLatin1Char('/')) ? Mount : QStringLiteral("/");
        };
        return sys;
    }
};

// Anchored at both ends, so a zone, a fraction of a second or a one-digit month in the date would
// fail the match.
const QRegularExpression kDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));

} // namespace

TEST(LibGenShell, TrashedFilesGetAnInfoFileWithTheirEncodedPath)
{
    TFakeSystem fake;
    const QString folder = fake.Dir.File(QStringLiteral("my docs"));
    // In these tree lists a number after the colon is the file's size in bytes, a name without one
    // makes an empty file, and a trailing slash makes a folder. The name here holds a space, a
    // percent sign, a hash and a letter outside ASCII, each of which has to be encoded in the info
    // file.
    MakeTree(folder, {QStringLiteral("a b%c#ü.txt:4")});
    const QString file = folder + QStringLiteral("/a b%c#ü.txt");
    QString trashedAs;
    // One second of slack, because the info file keeps whole seconds: a move at 12:00:00.9 is
    // written as 12:00:00, which would lie before a start taken at 12:00:00.8.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_EQ(MoveToTrash(file, fake.System(), &trashedAs), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(trashedAs, fake.Home + QStringLiteral("/files/a b%c#ü.txt"));
    EXPECT_EQ(Read(trashedAs).size(), 4);

    const QString infoFile = fake.Home + QStringLiteral("/info/a b%c#ü.txt.trashinfo");
    const TTrashInfo info = ReadInfo(infoFile);
    ASSERT_TRUE(info.Ok) << Read(infoFile).toStdString();
    // The slashes are left as they are; everything else that needs it is encoded from the bytes of
    // the file name, not from its characters.
    EXPECT_EQ(info.Path, QFile::encodeName(file).toPercentEncoding("/"));
    // Spelled out by hand so that the check does not rest on Qt's encoder alone: space becomes
    // %20, the percent sign %25, the hash %23 and the two UTF-8 bytes of ü become %C3%BC.
    EXPECT_TRUE(info.Path.contains("/my%20docs/a%20b%25c%23%C3%BC.txt"));
    EXPECT_EQ(QByteArray::fromPercentEncoding(info.Path), QFile::encodeName(file));
    EXPECT_TRUE(info.Deleted >= before && info.Deleted <= QDateTime::currentDateTime().addSecs(1));
    // Index 2 exists because Ok was asserted above. It also pins the order of the lines: the date
    // has to come third, after the header and the path.
    const QString date = QString::fromLatin1(Read(infoFile).split('\n')[2].mid(13));
    EXPECT_TRUE(kDate.match(date).hasMatch()) << date.toStdString();
}

TEST(LibGenShell, NameClashesInTheTrashGetDistinctNames)
{
    TFakeSystem fake;
    // The sizes 1, 2 and 3 tell the three files of the same name apart once they are in the trash,
    // while the empty "x (2).txt" occupies a name there before anything is moved.
    MakeTree(fake.Dir.Path(), {QStringLiteral("one/x.txt:1"), QStringLiteral("two/x.txt:2"),
                               QStringLiteral("three/x.txt:3"), QStringLiteral("home/Trash/files/x (2).txt")});
    // An orphan in files/ without its info file must not be replaced either.
    for (const char* folder : {"one", "two", "three"})
        ASSERT_EQ(MoveToTrash(fake.Dir.File(QString::fromLatin1(folder) + QStringLiteral("/x.txt")), fake.System()), 0);
    // The first file finds x.txt free. The second finds x.txt taken and x (2).txt held by the
    // orphan, and so becomes x (3).txt. The third goes on to x (4).txt.
    const std::pair<const char*, const char*> expected[] = {
        {"x.txt", "one"}, {"x (3).txt", "two"}, {"x (4).txt", "three"}};
    int size = 1;
    for (const auto& [name, from] : expected) {
        const QString trashed = QString::fromLatin1(name);
        EXPECT_EQ(Read(fake.Home + QStringLiteral("/files/") + trashed).size(), size++) << name;
        const TTrashInfo info = ReadInfo(fake.Home + QStringLiteral("/info/") + trashed + QStringLiteral(".trashinfo"));
        EXPECT_TRUE(info.Path.endsWith(QByteArray("/") + from + "/x.txt")) << name;
    }
    EXPECT_EQ(Read(fake.Home + QStringLiteral("/files/x (2).txt")).size(), 0);
    // Passing over the taken name must leave nothing behind: an info file for it would claim the
    // orphan as a file trashed from one of these folders.
    EXPECT_FALSE(Exists(fake.Home + QStringLiteral("/info/x (2).txt.trashinfo")));
}

TEST(LibGenShell, FoldersAndLinksGoToTheTrashWhole)
{
    TFakeSystem fake;
    MakeTree(fake.Dir.Path(), {QStringLiteral("folder/a/b.txt:2"), QStringLiteral("target.txt:9")});
    // The target's 9 bytes have to be still in place after the link is trashed. Following the link
    // would have moved the target, or put a copy of it in the trash.
    Link(fake.Dir.File(QStringLiteral("target.txt")), fake.Dir.File(QStringLiteral("link")));
    EXPECT_EQ(MoveToTrash(fake.Dir.File(QStringLiteral("folder")), fake.System()), 0);
    EXPECT_EQ(MoveToTrash(fake.Dir.File(QStringLiteral("link")), fake.System()), 0);
    EXPECT_EQ(Read(fake.Home + QStringLiteral("/files/folder/a/b.txt")).size(), 2);
    EXPECT_TRUE(QFileInfo(fake.Home + QStringLiteral("/files/link")).isSymLink());
    EXPECT_EQ(Read(fake.Dir.File(QStringLiteral("target.txt"))).size(), 9);
    EXPECT_EQ(MoveToTrash(fake.Dir.File(QStringLiteral("none")), fake.System()), syserr::kFileNotFound);
}

TEST(LibGenShell, FilesOnAnotherMountUseThatMountsTrashOrStay)
{
    struct TCase {
        const char* Name;
        std::function<void(TFakeSystem&)> Prepare;
        QString ExpectedTrash; // below the mount; empty: not trashed
        // Compared only when ExpectedTrash is empty; the other cases expect 0.
        int32_t ExpectedError;
    };
    const QString uid = QString::number(getuid());
    const TCase cases[] = {
        {"own trash folder", [](TFakeSystem&) {}, QStringLiteral(".Trash-") + uid, 0},
        {"shared sticky trash",
         [](TFakeSystem& f) {
             // The mode is set in a second step because folders made by mkpath are subject to the
             // umask and come without the sticky bit, which is what makes a shared .Trash
             // acceptable here.
             QDir().mkpath(f.Mount + QStringLiteral("/.Trash"));
             chmod(QFile::encodeName(f.Mount + QStringLiteral("/.Trash")).constData(), 01777);
         },
         QStringLiteral(".Trash/") + uid, 0},
        {"shared trash without the sticky bit",
         [](TFakeSystem& f) { QDir().mkpath(f.Mount + QStringLiteral("/.Trash")); }, QStringLiteral(".Trash-") + uid,
         0},
        {"shared trash that is a link",
         [](TFakeSystem& f) {
             // The folder behind the link gets the very mode that passes in the sticky case, so
             // nothing but its being a link can rule it out. The file then goes to the user's own
             // .Trash folder of the mount.
             QDir().mkpath(f.Dir.File(QStringLiteral("elsewhere")));
             chmod(QFile::encodeName(f.Dir.File(QStringLiteral("elsewhere"))).constData(), 01777);
             Link(f.Dir.File(QStringLiteral("elsewhere")), f.Mount + QStringLiteral("/.Trash"));
         },
         QStringLiteral(".Trash-") + uid, 0},
        {"own trash folder that is a planted link",
         [uid](TFakeSystem& f) {
             // With no shared .Trash, the user's own folder is the last choice. A link in its
             // place is refused rather than followed, so the move fails and the folder behind the
             // link has to stay empty.
             QDir().mkpath(f.Dir.File(QStringLiteral("elsewhere")));
             Link(f.Dir.File(QStringLiteral("elsewhere")), f.Mount + QStringLiteral("/.Trash-") + uid);
         },
         QString(), syserr::kPathNotFound},
        {"trash folder on yet another device", [](TFakeSystem& f) { f.OddTrashDevice = true; }, QString(),
         syserr::kNotSameDevice},
        {"mount point unknown", [](TFakeSystem& f) { f.KnownMount = false; }, QString(), syserr::kNotSupported},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh fake, because Prepare changes its folders and switches.
        TFakeSystem fake;
        MakeTree(fake.Mount, {QStringLiteral("sub/file.txt:6")});
        c.Prepare(fake);
        const QString file = fake.Mount + QStringLiteral("/sub/file.txt");
        const int32_t result = MoveToTrash(file, fake.System());
        if (c.ExpectedTrash.isEmpty()) {
            EXPECT_EQ(result, c.ExpectedError) << c.Name;
            EXPECT_EQ(Read(file).size(), 6) << c.Name; // never deleted for good
            // In the cases that never make this folder, a missing folder lists as empty too, so
            // the check holds for them without a branch.
            EXPECT_TRUE(Names(fake.Dir.File(QStringLiteral("elsewhere"))).isEmpty()) << c.Name;
            continue;
        }
        EXPECT_EQ(result, 0) << c.Name;
        const QString trash = fake.Mount + QLatin1Char('/') + c.ExpectedTrash;
        EXPECT_EQ(Read(trash + QStringLiteral("/files/file.txt")).size(), 6) << c.Name;
        // Below a mount the original place is kept relative to it.
        EXPECT_EQ(ReadInfo(trash + QStringLiteral("/info/file.txt.trashinfo")).Path, QByteArray("sub/file.txt"))
            << c.Name;
        // lstat looks at the trash folder itself, so a link standing in its place would not pass
        // with the mode of its target.
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(trash).constData(), &st), 0) << c.Name;
        // The user's folder must be closed to group and others whatever the umask, even when it
        // lies inside a shared .Trash that anybody may write in.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.Name;
    }
}

// A bind mount of a folder of the home's disk has the home's device number but is a mount of
// its own: no rename leads from it into the home trash, so its files go to its own trash,
// chosen by the mount point, or where the home's mount cannot be told, after the home trash
// refused the rename. A file beside the home trash goes there.
TEST(LibGenShell, FilesOnABindMountGoToThatMountsTrash)
{
    TTestDir dir;
    // The folder names of a mount's trash carry the real user id, the same one the fake system
    // hands out.
    const QString uid = QString::number(getuid());
    const QString home = dir.File(QStringLiteral("home/Trash")), point = dir.File(QStringLiteral("bind"));
    QDir().mkpath(point);
    const struct {
        const char* Name;
        QString File;
        bool HomeMountKnown;
        QString Trash; // where the file goes
    } cases[] = {
        {"by its mount point", point + QStringLiteral("/sub/a.txt"), true, point + QStringLiteral("/.Trash-") + uid},
        {"the home's mount unknown", point + QStringLiteral("/sub/b.txt"), false,
         point + QStringLiteral("/.Trash-") + uid},
        {"a file on the home's mount", dir.File(QStringLiteral("src/c.txt")), true, home},
    };
    QString skip;
    // The body uses no test macros: it gathers what went wrong as lines of text, and the check
    // outside compares the report with "ok", so one run shows every failing case. Without the
    // right to mount, the test is skipped.
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            // Made in the source before the bind mount, so that it shows up as bind/sub, the
            // folder the first two cases write their file in.
            QDir().mkpath(dir.File(QStringLiteral("src/sub")));
            const QByteArray source = QFile::encodeName(dir.File(QStringLiteral("src")));
            if (mount(source.constData(), QFile::encodeName(point).constData(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP no bind mount here: " + QByteArray(strerror(errno));
            QByteArray wrong;
            for (const auto& c : cases) {
                Write(c.File, "12345");
                // The real system's answers are kept for devices and mount points and only the
                // home trash is moved into the test's folder. The shared device number of the bind
                // mount is therefore the kernel's own.
                TTrashSystem sys = SystemTrash();
                sys.HomeTrash = home;
                // Blanks the answer for the home trash alone; the file's own mount point is still
                // found, so its trash can be chosen once the rename has been refused.
                if (!c.HomeMountKnown)
                    sys.MountPointOf = [&](const QString& path) {
                        return path == home ? QString() : GetMountPointOf(path);
                    };
                QString trashedAs;
                const QByteArray at = c.Name + QByteArray(": ");
                const QString name = QFileInfo(c.File).fileName();
                const int32_t code = MoveToTrash(c.File, sys, &trashedAs);
                if (code != 0) wrong += at + QByteArray::number(code) + '\n';
                if (trashedAs != c.Trash + QStringLiteral("/files/") + name || Read(trashedAs) != "12345" ||
                    Exists(c.File))
                    wrong += at + "trashed as " + trashedAs.toUtf8() + '\n';
                // Below a mount the original place is kept relative to it.
                const QString info = c.Trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
                const QByteArray path = ReadInfo(info).Path;
                // The home trash keeps the full, encoded path, a mount's trash the path from its
                // top, here "sub/a.txt" or "sub/b.txt". These names need no encoding.
                const QByteArray kept =
                    c.Trash == home ? QFile::encodeName(c.File).toPercentEncoding("/") : "sub/" + name.toUtf8();
                if (path != kept) wrong += at + "info " + path + '\n';
            }
            return wrong.isEmpty() ? "ok" : wrong;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// A volume whose top folder is not the user's to write in has no trash of the user's unless one
// is there already: the file stays, the answer says so, and nothing is made at the top. The
// superuser's right to write anywhere is not used for a trash: as root the top is another
// user's folder, as a user a folder of root's, or one's own without the write bit; a tmpfs and
// a bind mount show the same.
TEST(LibGenShell, AVolumeWhoseTopIsNotTheUsersToWriteInHasNoTrash)
{
    TTestDir dir;
    // Decides which kind of closed top can be built: a plain user cannot give a folder away, and
    // for root a missing write bit stops nothing.
    const bool root = geteuid() == 0;
    const QString uid = QString::number(getuid()), home = dir.File(QStringLiteral("home/Trash"));
    const QString trashName = QStringLiteral(".Trash-") + uid;
    // The top's listing and the answer, "ok" when the file stayed and nothing was made.
    auto attempt = [&](const QString& top, const QString& file, TTrashSystem sys) -> QByteArray {
        // Taken before the file is written. The files in these cases lie a level below the top, or
        // elsewhere, so writing them does not change the listing, and any difference afterwards
        // comes from the trashing.
        const QStringList before = Names(top);
        Write(file, "12345");
        sys.HomeTrash = home;
        const int32_t code = MoveToTrash(file, sys);
        if (code != syserr::kNoTrashOnVolume) return "answer " + QByteArray::number(code);
        if (Read(file) != "12345") return "the file moved";
        return Names(top) == before ? "ok" : "made " + Names(top).join(QLatin1Char(' ')).toUtf8();
    };
    // The files below `below` on a mount of their own whose top is `top`.
    auto onTop = [&](const QString& top, const QString& below) {
        TTrashSystem sys = SystemTrash();
        // The paths are captured by value because the system is returned and used after the
        // parameters are gone. Files below the folder are on device 2 and the home trash on 1, so
        // the home trash is ruled out and the mount's top has to be looked at.
        sys.DeviceOf = [below](const QString& path, uint64_t& device) {
            device = path.startsWith(below + QLatin1Char('/')) ? 2 : 1;
            return 0;
        };
        sys.MountPointOf = [top, below](const QString& path) {
            return path.startsWith(below + QLatin1Char('/')) ? top : QStringLiteral("/");
        };
        return sys;
    };
    const QString own = dir.File(QStringLiteral("own")), files = dir.File(QStringLiteral("files/d"));
    // The inner folder is made while the top can still be written in; after the chmod below a
    // plain user could not create it.
    QDir().mkpath(own + QStringLiteral("/d"));
    QDir().mkpath(files);
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0555), 0);
    EXPECT_EQ(attempt(own, own + QStringLiteral("/d/a.txt"), onTop(own, own)), "ok") << "one's own without the write bit";
    if (root) {
        const QString theirs = dir.File(QStringLiteral("theirs"));
        QDir().mkpath(theirs + QStringLiteral("/d"));
        ASSERT_EQ(chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        EXPECT_EQ(attempt(theirs, theirs + QStringLiteral("/d/a.txt"), onTop(theirs, theirs)), "ok") << "another user's";
    } else {
        // The file lies elsewhere; only its mount's top is root's.
        EXPECT_EQ(attempt(QStringLiteral("/"), files + QStringLiteral("/a.txt"), onTop(QStringLiteral("/"), files)), "ok") << "root's";
    }
    // A trash folder of the user's already there is used.
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0755), 0);
    QDir().mkpath(own + QLatin1Char('/') + trashName);
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0555), 0);
    Write(own + QStringLiteral("/d/b.txt"), "12345");
    EXPECT_EQ(MoveToTrash(own + QStringLiteral("/d/b.txt"), onTop(own, own)), 0);
    EXPECT_EQ(Read(own + QLatin1Char('/') + trashName + QStringLiteral("/files/b.txt")), "12345");
    // A plain user cannot remove entries from a folder without its write bit, so it is given back
    // before the temporary folder has to be cleared.
    chmod(QFile::encodeName(own).constData(), 0755);

    const QString point = dir.File(QStringLiteral("point")), bound = dir.File(QStringLiteral("bound"));
    QDir().mkpath(point);
    QDir().mkpath(bound + QStringLiteral("/d"));
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            QByteArray wrong;
            // Another user's top as root, one's own without the write bit as a user.
            auto closeTop = [&](const QString& top) {
                const QByteArray bytes = QFile::encodeName(top);
                return root ? chown(bytes.constData(), 65534, 65534) == 0 && chmod(bytes.constData(), 0755) == 0
                            : chmod(bytes.constData(), 0555) == 0;
            };
            const QByteArray pointBytes = QFile::encodeName(point);
            if (mount("tmpfs", pointBytes.constData(), "tmpfs", 0, "size=1m") != 0)
                return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            // The subfolder has to come first here too, as the closed top would refuse it to a
            // plain user.
            if (!QDir().mkpath(point + QStringLiteral("/d")) || !closeTop(point)) return "the tmpfs top cannot be set";
            if (const QByteArray said = attempt(point, point + QStringLiteral("/d/a.txt"), SystemTrash()); said != "ok")
                wrong += "tmpfs: " + said + '\n';
            // Frees the mount point for the bind mount that follows; detaching works even if
            // something still holds the tmpfs open.
            umount2(pointBytes.constData(), MNT_DETACH);
            if (mount(QFile::encodeName(bound).constData(), pointBytes.constData(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP no bind mount here: " + QByteArray(strerror(errno));
            // A bind mount shows the same folder under a second path, so this changes bound itself
            // and the change outlives the mount. That is why its mode is set back after the
            // namespace is done with.
            if (!closeTop(point)) return "the bound folder cannot be set";
            if (const QByteArray said = attempt(point, point + QStringLiteral("/d/a.txt"), SystemTrash()); said != "ok")
                wrong += "bind mount: " + said + '\n';
            return wrong.isEmpty() ? "ok" : wrong;
        },
        skip);
    chmod(QFile::encodeName(bound).constData(), 0755);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// A move into the trash killed at any call loses nothing, and once the next start has run, no
// info file is left without its file nor a record of the trashing.
TEST(LibGenShell, ATrashingKilledAtAnyCallLeavesNoInfoFileWithoutItsFile)
{
    const QString records = GetPrivateNamesDir();
    // Runs the same trashing again and again, killed at the first system call, then the second and
    // so on, until a run gets through to its end. Each round starts from a fresh tree, since the
    // previous one may have stopped at any stage.
    for (int n = 1;; ++n) {
        // A bound against looping forever, should the job never be reported as finished.
        ASSERT_LT(n, 2000) << "the trashing never ended";
        TFakeSystem fake;
        MakeTree(fake.Dir.Path(), {QStringLiteral("d/a.txt:5")});
        const QString file = fake.Dir.File(QStringLiteral("d/a.txt"));
        const QByteArray bytes = Read(file);
        // The job returns 1 for success, so the exit code checked in the last round shows that the
        // trashing worked and not merely that the child ended.
        const TKillRun run = RunKilledAtSyscall([&] { return MoveToTrash(file, fake.System()) == 0 ? 1 : 0; }, {}, n);
        if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
        // Does what the next start of the program would do with the records left by the killed
        // run. It has to come before the checks, because until then an info file without its file
        // is allowed.
        privnames::RecoverPrivateNames(records, [](const privnames::TRecovered&) {});
        const QString trashed = fake.Home + QStringLiteral("/files/a.txt");
        // Either place will do, but the bytes must be complete in one of them.
        EXPECT_TRUE(Read(file) == bytes || Read(trashed) == bytes) << "lost at call " << n;
        // Both or neither: an info file without its file and a trashed file without its info file
        // both fail here.
        EXPECT_EQ(Exists(fake.Home + QStringLiteral("/info/a.txt.trashinfo")), Exists(trashed)) << "at call " << n;
        for (const QString& record : QDir(records).entryList(QDir::Files))
            EXPECT_FALSE(Read(records + QLatin1Char('/') + record).startsWith("trash ")) << "at call " << n;
        // The run outlasted its limit of n calls, so each earlier call has had its turn and the
        // loop can end.
        if (run.Outcome == TKillRun::Finished) {
            EXPECT_EQ(run.ExitCode, 1);
            break;
        }
    }
}

TEST(LibGenShell, DeletingAListReportsEveryFile)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("a.txt:1"), QStringLiteral("ro.txt:1"), QStringLiteral("tree/x/y.txt:1"),
                          QStringLiteral("outside/keep.txt:1")});
    chmod(QFile::encodeName(dir.File(QStringLiteral("ro.txt"))).constData(), 0444);
    // A link inside a tree that gets deleted. Only the link may go; following it would take
    // outside/keep.txt along.
    Link(dir.File(QStringLiteral("outside")), dir.File(QStringLiteral("tree/link")));
    const QStringList files = {dir.File(QStringLiteral("a.txt")), dir.File(QStringLiteral("ro.txt")),
                               dir.File(QStringLiteral("none")), dir.File(QStringLiteral("tree")), QString()};
    // The first of the two switches lets read-only files be deleted, the second sends files to the
    // trash instead. The results line up with the list, one code for each entry.
    QList<int32_t> results;
    // The first real failure fails the call; a read-only file left alone and a file already
    // gone do not.
    EXPECT_EQ(ShellDeleteFiles(files, false, false, FOF_NOCONFIRMATION, &results), syserr::kInvalidParameter);
    // The read-only and the missing file come before the empty name in the list, yet the call
    // answered with the code of the empty name: the two others are reported only here. The tree
    // after the missing file shows that the work goes on past such entries.
    EXPECT_EQ(results, (QList<int32_t>{0, syserr::kAccessDenied, syserr::kFileNotFound, 0,
                                       syserr::kInvalidParameter}));
    EXPECT_EQ(Names(dir.Path()), (QStringList{QStringLiteral("outside"), QStringLiteral("ro.txt")}));
    EXPECT_TRUE(Exists(dir.File(QStringLiteral("outside/keep.txt"))));

    EXPECT_EQ(ShellDeleteFiles({dir.File(QStringLiteral("ro.txt"))}, false, false, 0, &results), 0);
    EXPECT_TRUE(Exists(dir.File(QStringLiteral("ro.txt"))));
    EXPECT_EQ(ShellDeleteFiles({dir.File(QStringLiteral("ro.txt"))}, true, false, 0, &results), 0);
    EXPECT_EQ(results, QList<int32_t>{0});
    EXPECT_FALSE(Exists(dir.File(QStringLiteral("ro.txt"))));
    // The second path goes through a regular file as if it were a folder, which is told apart from
    // a name that is simply missing. Neither code fails the call.
    EXPECT_EQ(ShellDeleteFiles({dir.File(QStringLiteral("none")), dir.File(QStringLiteral("outside/keep.txt/x")),
                                dir.File(QStringLiteral("outside"))},
                               true, false, 0, &results),
              0);
    EXPECT_EQ(results, (QList<int32_t>{syserr::kFileNotFound, syserr::kPathNotFound, 0}));
    EXPECT_FALSE(Exists(dir.File(QStringLiteral("outside"))));
    // The results still hold three entries from the call before, so finding them empty shows that
    // the call clears them even when there is nothing to do.
    EXPECT_EQ(ShellDeleteFiles({}, true, false, 0, &results), 0);
    EXPECT_TRUE(results.isEmpty());
}

TEST(LibGenShell, DeletingAListToTheTrashUsesTheHomeTrash)
{
    TTestDir dir;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    // ShellDeleteFiles takes no trash system, so the variable is the way to lead it to a trash in
    // the test's folder. It applies to the whole process and is put back right after the call,
    // before anything is checked.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("data"))));
    MakeTree(dir.Path(), {QStringLiteral("a.txt:1"), QStringLiteral("b.txt:2")});
    QList<int32_t> results;
    const int32_t result = ShellDeleteFiles({dir.File(QStringLiteral("a.txt")), dir.File(QStringLiteral("b.txt"))},
                                            true, true, FOF_NOCONFIRMATION, &results);
    qputenv("XDG_DATA_HOME", old);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(results, (QList<int32_t>{0, 0}));
    EXPECT_EQ(Names(dir.File(QStringLiteral("data/Trash/files"))),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(Names(dir.File(QStringLiteral("data/Trash/info"))),
              (QStringList{QStringLiteral("a.txt.trashinfo"), QStringLiteral("b.txt.trashinfo")}));
}

TEST(LibGenShell, MovingAndCopyingLists)
{
    struct TCase {
        const char* Name;
        int Operation;
        QList<int32_t> Results;
        QStringList SourcesLeft;
    };
    const TCase cases[] = {
        {"move skips the read-only source", kFileOpMove, {0, syserr::kAccessDenied, 0}, {QStringLiteral("2.txt")}},
        {"copy takes all three",
         kFileOpCopy,
         {0, 0, 0},
         {QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("3.txt")}},
    };
    for (const TCase& c : cases) {
        TTestDir dir;
        const QString src = dir.File(QStringLiteral("src"));
        MakeTree(src, {QStringLiteral("1.txt:1"), QStringLiteral("2.txt:2"), QStringLiteral("3.txt:3")});
        // Read-only matters to a move, which takes the source away, and not to a copy, which
        // leaves it as it was. The two cases differ in just this.
        chmod(QFile::encodeName(src + QStringLiteral("/2.txt")).constData(), 0444);
        QStringList sources;
        QStringList targets;
        for (int i = 1; i <= 3; ++i) {
            sources << src + QStringLiteral("/%1.txt").arg(i);
            // Qt replaces both markers with the same number, giving new/1/t1.txt for the first
            // file. None of these folders exist yet.
            targets << dir.File(QStringLiteral("new/%1/t%1.txt").arg(i)); // folders made on the way
        }
        QList<int32_t> results;
        EXPECT_EQ(ShellFileOperation(c.Operation, sources, targets, false, FOF_MULTIDESTFILES | FOF_NOCONFIRMMKDIR,
                                     &results),
                  0)
            << c.Name;
        EXPECT_EQ(results, c.Results) << c.Name;
        EXPECT_EQ(Names(src), c.SourcesLeft) << c.Name;
        // File i holds i + 1 bytes. A skipped source must have no target at all, and a missing
        // file reads as 0 bytes: for the move the sizes are 1, 0 and 3.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Read(targets[i]).size(), c.Results[i] == 0 ? i + 1 : 0) << c.Name << " " << i;
    }
}

TEST(LibGenShell, ExistingTargetsAreReplacedOnlyWhenAllowed)
{
    // The sizes tell which file is under the target's name: 1 byte while the old one is kept, 5
    // once it has been replaced. The refusal comes first, on the same pair of files, so it must
    // also leave the source usable.
    for (const int operation : {kFileOpMove, kFileOpCopy}) {
        TTestDir dir;
        MakeTree(dir.Path(), {QStringLiteral("s.txt:5"), QStringLiteral("t.txt:1")});
        const QStringList sources = {dir.File(QStringLiteral("s.txt"))};
        const QStringList targets = {dir.File(QStringLiteral("t.txt"))};
        EXPECT_EQ(ShellFileOperation(operation, sources, targets, true, 0), syserr::kAlreadyExists) << operation;
        EXPECT_EQ(Read(targets[0]).size(), 1) << operation;
        EXPECT_EQ(ShellFileOperation(operation, sources, targets, true, FOF_NOCONFIRMATION), 0) << operation;
        EXPECT_EQ(Read(targets[0]).size(), 5) << operation;
        EXPECT_EQ(Exists(sources[0]), operation == kFileOpCopy) << operation;
    }
    QList<int32_t> results;
    // One source and no target: lists of different length are refused before any path is touched.
    // The operation 7 below is refused even though its lists are empty.
    EXPECT_EQ(ShellFileOperation(kFileOpCopy, {QStringLiteral("/a")}, {}, true, 0, &results),
              syserr::kInvalidParameter);
    EXPECT_EQ(ShellFileOperation(7, {}, {}, true, 0), syserr::kInvalidParameter);
}

TEST(LibGenShell, ReplacingATargetNeverWritesThroughALinkNorOntoTheSourceItself)
{
    struct TCase {
        const char* Name;
        int Operation;
        const char* Target;
        int32_t Expected;
    };
    // In the first two cases the link itself is replaced. In the third, source and target are one
    // file under two names, so opening the target for writing could empty the very bytes to be
    // copied; it is refused instead.
    const TCase cases[] = {
        {"copy onto a link", kFileOpCopy, "link", 0},
        {"move onto a link", kFileOpMove, "link", 0},
        {"copy onto a hard link of the source", kFileOpCopy, "hard", syserr::kSharingViolation},
    };
    for (const TCase& c : cases) {
        TTestDir dir;
        ASSERT_TRUE(MakeReplaceTargets(dir.Path()));
        const QString target = dir.File(QString::fromLatin1(c.Target));
        EXPECT_EQ(ShellFileOperation(c.Operation, {dir.File(QStringLiteral("src"))}, {target}, true, FOF_NOCONFIRMATION),
                  c.Expected)
            << c.Name;
        // What the link leads to has to keep its bytes. The next check finds the source's bytes
        // under the target's name, which also holds for the refused case, since both names already
        // share them.
        EXPECT_EQ(Read(dir.File(QStringLiteral("old"))), QByteArray("old")) << c.Name;
        EXPECT_EQ(Read(target), QByteArray("source")) << c.Name;
        EXPECT_EQ(Exists(dir.File(QStringLiteral("src"))), c.Operation == kFileOpCopy) << c.Name;
    }
}

TEST(LibGenShell, MovingAcrossFileSystemsRemovesOnlyWhatWasCopied)
{
    // What a move does when a rename cannot cross to the target's file system.
    TTestDir dir;
    const QString src = dir.File(QStringLiteral("src"));
    const QString dst = dir.File(QStringLiteral("dst"));
    MakeTree(dir.Path(), {QStringLiteral("src/a.txt:1"), QStringLiteral("src/sub/b.txt:2"),
                          QStringLiteral("src/sub/deeper/c.txt:3"), QStringLiteral("src/empty/"),
                          QStringLiteral("outside/keep.txt:9")});
    Link(dir.File(QStringLiteral("outside")), src + QStringLiteral("/sub/link"));
    // The last argument allows replacing what is there; without it the target has to be new.
    ASSERT_EQ(fsutil::MoveTree(QFile::encodeName(src), QFile::encodeName(dst), false), 0);
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(Read(dst + QStringLiteral("/sub/deeper/c.txt")).size(), 3);
    EXPECT_TRUE(QFileInfo(dst + QStringLiteral("/empty")).isDir());
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("/sub/link")).symLinkTarget(), dir.File(QStringLiteral("outside")));
    EXPECT_EQ(Read(dir.File(QStringLiteral("outside/keep.txt"))).size(), 9);

    // A clash half way: every file is still in one place or the other, the clashing one in both.
    MakeTree(dir.Path(), {QStringLiteral("two/a.txt:1"), QStringLiteral("two/m/b.txt:2"), QStringLiteral("two/z.txt:3"),
                          QStringLiteral("taken/m/b.txt:7")});
    const QString two = dir.File(QStringLiteral("two"));
    const QString taken = dir.File(QStringLiteral("taken"));
    EXPECT_EQ(fsutil::MoveTree(QFile::encodeName(two), QFile::encodeName(taken), true), 0);
    EXPECT_EQ(Read(taken + QStringLiteral("/m/b.txt")).size(), 2);
    EXPECT_FALSE(Exists(two));
    MakeTree(dir.Path(), {QStringLiteral("three/a.txt:1"), QStringLiteral("three/m/b.txt:2"),
                          QStringLiteral("clash/m:7")});
    const QString three = dir.File(QStringLiteral("three"));
    const QString clash = dir.File(QStringLiteral("clash"));
    // A folder cannot take the place of a file even when replacing is allowed: clash/m is a file
    // where three/m is a folder.
    EXPECT_EQ(fsutil::MoveTree(QFile::encodeName(three), QFile::encodeName(clash), true), ENOTDIR);
    EXPECT_EQ(Read(clash + QStringLiteral("/m")).size(), 7);
    EXPECT_EQ(Read(three + QStringLiteral("/m/b.txt")).size(), 2);
    // The sizes add up to 1 only if a.txt is in exactly one of the two places. The test leaves
    // open which, so it does not depend on the order in which the entries are moved.
    EXPECT_EQ(Read(three + QStringLiteral("/a.txt")).size() + Read(clash + QStringLiteral("/a.txt")).size(), 1);

    // A target that is the source itself under another name (a second mount of it) is refused.
    MakeTree(dir.Path(), {QStringLiteral("same.txt:4")});
    // A hard link gives the same file two names without needing a mount. Taking it for an ordinary
    // target would put the only copy of the bytes at risk.
    ASSERT_TRUE(HardLink(dir.File(QStringLiteral("same.txt")), dir.File(QStringLiteral("alias.txt"))));
    EXPECT_EQ(fsutil::MoveTree(QFile::encodeName(dir.File(QStringLiteral("same.txt"))),
                               QFile::encodeName(dir.File(QStringLiteral("alias.txt"))), true),
              EBUSY);
    EXPECT_EQ(Read(dir.File(QStringLiteral("same.txt"))).size(), 4);
}

TEST(LibGenShell, MovingToAnotherFileSystem)
{
    TTestDir dir;
    QTemporaryDir other(QStringLiteral("/dev/shm/sorvane-test-XXXXXX"));
    struct stat a {};
    struct stat b {};
    // If both folders were on one device a plain rename would do and the copying path would go
    // untested, so the test is skipped then.
    if (!other.isValid() || stat(QFile::encodeName(dir.Path()).constData(), &a) != 0 ||
        stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    MakeTree(dir.Path(), {QStringLiteral("f.txt:5"), QStringLiteral("tree/x/y.txt:6"), QStringLiteral("ro.txt:2")});
    chmod(QFile::encodeName(dir.File(QStringLiteral("ro.txt"))).constData(), 0444);
    const QStringList sources = {dir.File(QStringLiteral("f.txt")), dir.File(QStringLiteral("tree")),
                                 dir.File(QStringLiteral("ro.txt"))};
    const QStringList targets = {other.path() + QStringLiteral("/new/f.txt"), other.path() + QStringLiteral("/tree"),
                                 other.path() + QStringLiteral("/ro.txt")};
    QList<int32_t> results;
    EXPECT_EQ(ShellFileOperation(kFileOpMove, sources, targets, false, FOF_NOCONFIRMMKDIR, &results), 0);
    EXPECT_EQ(results, (QList<int32_t>{0, 0, syserr::kAccessDenied}));
    EXPECT_EQ(Names(dir.Path()), QStringList{QStringLiteral("ro.txt")});
    EXPECT_EQ(Read(targets[0]).size(), 5);
    EXPECT_EQ(Read(targets[1] + QStringLiteral("/x/y.txt")).size(), 6);
    // The read-only source is refused before anything is copied; otherwise a move that failed
    // would leave a second copy behind.
    EXPECT_FALSE(Exists(targets[2]));
}

TEST(LibGenShell, FolderTreesAreCopiedAndMovedWithLinksKeptAsLinks)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("src/a.txt:1"), QStringLiteral("src/sub/b.txt:2"),
                          QStringLiteral("outside/big.txt:50")});
    Link(dir.File(QStringLiteral("outside")), dir.File(QStringLiteral("src/sub/link")));
    // The copy below is what a move across file systems does before it deletes the source.
    ASSERT_EQ(fsutil::CopyTree(QFile::encodeName(dir.File(QStringLiteral("src"))),
                               QFile::encodeName(dir.File(QStringLiteral("copy"))), false),
              0);
    EXPECT_EQ(Read(dir.File(QStringLiteral("copy/sub/b.txt"))).size(), 2);
    // The link keeps its target, so the copy leads to the same outside folder and the 50-byte file
    // is not copied along.
    EXPECT_EQ(QFileInfo(dir.File(QStringLiteral("copy/sub/link"))).symLinkTarget(), dir.File(QStringLiteral("outside")));
    EXPECT_EQ(fsutil::CopyTree(QFile::encodeName(dir.File(QStringLiteral("src"))),
                               QFile::encodeName(dir.File(QStringLiteral("copy"))), false),
              EEXIST);

    // The folder "moved" does not exist yet and no flag is given; it is still made on the way.
    EXPECT_EQ(ShellFileOperation(kFileOpMove, {dir.File(QStringLiteral("src"))}, {dir.File(QStringLiteral("moved/src"))},
                                 false, 0),
              0);
    EXPECT_FALSE(Exists(dir.File(QStringLiteral("src"))));
    EXPECT_EQ(Read(dir.File(QStringLiteral("moved/src/sub/b.txt"))).size(), 2);
    EXPECT_EQ(Read(dir.File(QStringLiteral("outside/big.txt"))).size(), 50);
}

TEST(LibGenShell, AFolderIsNeverCopiedIntoItself)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("src/a.txt:1"), QStringLiteral("src/sub/")});
    Link(dir.File(QStringLiteral("src/sub")), dir.File(QStringLiteral("toSub")));
    const QString src = dir.File(QStringLiteral("src"));
    // Three ways for a target to lie in the source: below it, equal to it, and through a link
    // whose resolved path is src/sub/new/copy. The fourth, src2, merely starts with the same
    // letters and must be allowed, so whole path parts have to be compared and not text prefixes.
    const QStringList targets = {src + QStringLiteral("/sub/copy"), src, dir.File(QStringLiteral("toSub/new/copy")),
                                 dir.File(QStringLiteral("src2"))};
    QList<int32_t> results;
    EXPECT_EQ(ShellFileOperation(kFileOpCopy, QStringList(targets.size(), src), targets, true, FOF_NOCONFIRMATION,
                                 &results),
              syserr::kInvalidParameter);
    EXPECT_EQ(results, (QList<int32_t>{syserr::kInvalidParameter, syserr::kInvalidParameter,
                                       syserr::kInvalidParameter, 0}));
    // The refusal has to come before folders are made on the way, or "new" would be left behind in
    // the source.
    EXPECT_TRUE(Names(src + QStringLiteral("/sub")).isEmpty());
    EXPECT_EQ(Names(dir.File(QStringLiteral("src2"))), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
}

TEST(LibGenShell, StartingAProgramAndWaitingForItsExitCode)
{
    TTestDir dir;
    const QString sh = QStringLiteral("/bin/sh");
    const QString c = QStringLiteral("-c");
    struct TCase {
        const char* Name;
        QString Program;
        QStringList Arguments;
        // Either the program's exit code or, when it could not be started, an error code; both
        // come back through the same return value.
        int32_t Expected;
    };
    // A program ended by a signal is reported as a shell would do it, 128 plus the signal's
    // number, so SIGTERM, which is 15 on Linux, gives 143. In the input case "read" fails at the
    // end of input and the script exits with 0; a program left waiting for input would never
    // return.
    const TCase cases[] = {
        {"success", sh, {c, QStringLiteral("exit 0")}, 0},
        {"exit code", sh, {c, QStringLiteral("exit 3")}, 3},
        {"found on the path", QStringLiteral("sh"), {c, QStringLiteral("exit 7")}, 7},
        {"ended by a signal", sh, {c, QStringLiteral("kill -TERM $$")}, 128 + SIGTERM},
        {"standard input is at its end", sh, {c, QStringLiteral("if read x; then exit 1; else exit 0; fi")}, 0},
        {"missing program", dir.File(QStringLiteral("none")), {}, syserr::kFileNotFound},
        {"missing program on the path", QStringLiteral("sorvane-no-such-program"), {}, syserr::kFileNotFound},
        {"no program", QString(), {}, syserr::kFileNotFound},
    };
    for (const TCase& t : cases) EXPECT_EQ(ShellExecuteWait(t.Program, t.Arguments), t.Expected) << t.Name;
}

TEST(LibGenShell, ArgumentsReachTheProgramUnchanged)
{
    TTestDir dir;
    const QString out = dir.File(QStringLiteral("out.txt"));
    const QStringList arguments = {QStringLiteral("with \"double\" and 'single' quotes"),
                                   QStringLiteral("  spaces  around  "), QStringLiteral("$HOME; `id` | * \\n"),
                                   QStringLiteral("ünïcode")};
    // After -c and the script, the next argument becomes $0 and only those after it $1 and $2,
    // which is why an extra "sh" is passed. The script quotes both and prints with %s, so any
    // change to the text would have happened before the shell got it. The redirection empties the
    // file each round.
    for (const QString& argument : arguments) {
        EXPECT_EQ(ShellExecuteWait(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" > \"$2\""),
                                    QStringLiteral("sh"), argument, out}),
                  0);
        EXPECT_EQ(QString::fromUtf8(Read(out)), argument);
    }
}

// A file the desktop does not open, or that no file manager shows or gives the properties of, is
// told in an error box with its path and why: gone from the disk, or nothing on the desktop takes it.
TEST(LibGenShell, AFileNothingOpensOrShowsIsToldWithWhy)
{
    // The boxes are compared word for word with English texts, so the language is fixed for as
    // long as this object lives.
    const TOwnLanguage english;
    TTestDir dir;
    const QString present = dir.File(QStringLiteral("notes.odd"));
    fixtures::Write(present, "?");
    const QString gone = dir.File(QStringLiteral("gone.jpg"));
    const QString missing = syserr::ErrorText(syserr::FromErrno(ENOENT));
    // Each command with the desktop's answer handed in.
    using TCommand = std::function<bool(const QString& path, bool answered, QStringList& asked)>;
    // All three commands are wrapped into one shape: the handed-in desktop call notes what it was
    // asked for and gives the answer the case wants, so that nothing is really opened.
    const TCommand open = [](const QString& path, bool answered, QStringList& asked) {
        return OpenLocalPathOrTell(path, [&](const QString& opened) {
            asked << opened;
            return answered;
        });
    };
    const TCommand show = [&](const QString& path, bool answered, QStringList& asked) {
        return ShowInFileManagerOrTell(path, dir.Path(), [&](const QString& shown, const QString& folder) {
            asked << shown << folder;
            return answered;
        });
    };
    const TCommand properties = [](const QString& path, bool answered, QStringList& asked) {
        return ShowPropertiesOrTell(path, [&](const QString& shown) {
            asked << shown;
            return answered;
        });
    };
    // Command is a reference to one of the three wrappers above, which therefore have to outlive
    // the table.
    const struct {
        const char* Name;
        const TCommand& Command;
        QString Path;
        QStringList Asked;
        QString Heading;
        QString Why;
    } cases[] = {
        {"open, of a kind nothing opens", open, present, {present}, QStringLiteral("The file could not be opened."),
         QStringLiteral("No application is set to open this kind of file.")},
        {"open, gone", open, gone, {gone}, QStringLiteral("The file could not be opened."), missing},
        {"show, no file manager", show, present, {present, dir.Path()},
         QStringLiteral("It could not be shown in the file manager."),
         QStringLiteral("No file manager answered, and no application is set to open folders.")},
        {"show, gone", show, gone, {gone, dir.Path()}, QStringLiteral("It could not be shown in the file manager."), missing},
        {"properties, no file manager", properties, present, {present}, QStringLiteral("Its properties could not be shown."),
         QStringLiteral("No file manager answered to show them.")},
        {"properties, gone", properties, gone, {gone}, QStringLiteral("Its properties could not be shown."), missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMsgDlg boxes;
        QStringList asked;
        EXPECT_FALSE(c.Command(c.Path, false, asked));
        // The desktop is asked for the missing file as well. Its absence is not tested beforehand;
        // it only decides which reason the box gives after the refusal.
        EXPECT_EQ(asked, c.Asked);
        // Stops the test here if there is not exactly one box, as the lines below index into the
        // list.
        ASSERT_EQ(boxes.Calls.size(), 1u);
        EXPECT_EQ(boxes.Calls[0].Kind, MsgDlgKind::Error);
        EXPECT_EQ(boxes.Calls[0].Text, c.Heading + QStringLiteral("\r\n\r\n") + c.Path + QStringLiteral("\r\n\r\n") + c.Why);
        // Answered: nothing to tell.
        boxes.Calls.clear();
        asked.clear();
        // An answered request counts as success even for the missing path, and no box may appear.
        EXPECT_TRUE(c.Command(c.Path, true, asked));
        EXPECT_TRUE(boxes.Calls.empty());
    }
}

// On a file system where each link of a file is a node of its own (sshfs), a link the job made
// proves its copy only in a folder whose names nobody but the user can change; the user is
// whom the file system shows as the owner of what the job made there (the server's user on
// sshfs), whatever the local ids. A group-writable folder of the user's own group (the one the
// account's new files get, by the user database, even where setgid hands every file the
// folder's group) is the user's. A folder others may change is shared where they are its owner
// or a group the user is in, else open to all; without the file made to ask the file system
// with, a group that is not the user's own counts as one the user is not in.
TEST(LibGenShell, ARenumberedLinkCountsOnlyInAFolderOfTheUsersOwn)
{
    // The server's user, nobody, unless that is who runs the test; a known account either way,
    // whose own group the user database tells.
    const uid_t server = geteuid() == 65534 ? 0 : 65534;
    const struct passwd* account = getpwuid(server);
    ASSERT_NE(account, nullptr);
    // Copied out at once, since getpwuid returns a pointer to storage that a later lookup may
    // overwrite.
    const gid_t own = account->pw_gid;
    constexpr uid_t other = 4243;
    constexpr gid_t team = 4242;
    struct stat made {}, file {}, linked {};
    // This stands for the file the job made to ask with: its owner and group are what the file
    // system shows for the user, and the folders below are judged against them rather than against
    // the local ids.
    made.st_uid = server;
    made.st_gid = own;
    file.st_mode = linked.st_mode = S_IFREG | 0644;
    file.st_size = linked.st_size = 6;
    // Size, mode and time agree down to the nanosecond and only the node numbers differ, 10 and
    // 11: what a hard link looks like where each name gets a node of its own.
    file.st_mtim = linked.st_mtim = {1700000000, 5};
    file.st_ino = 10;
    linked.st_ino = 11;
    const struct {
        const char* Name;
        uid_t Owner;
        gid_t Group;
        mode_t Mode;
        bool Proven;
        fsutil::TFolderAccess Access;
    } cases[] = {
        {"the user's own folder", server, own, 0755, true, fsutil::TFolderAccess::Own},
        {"writable by the user's own group", server, own, 0775, true, fsutil::TFolderAccess::Own},
        {"sticky, writable by all, of anyone", other, 100, 01777, true, fsutil::TFolderAccess::Own},
        {"the local user's, not the one the file system shows", geteuid() == 0 ? other : geteuid(), getegid(), 0755,
         false, fsutil::TFolderAccess::Shared},
        {"another user's", other, own, 0755, false, fsutil::TFolderAccess::Shared},
        {"another user's, writable by the user's group", other, own, 0775, false, fsutil::TFolderAccess::Shared},
        {"writable by all without the sticky bit", server, own, 0777, false, fsutil::TFolderAccess::Open},
        {"writable by another group", server, 100, 0775, false, fsutil::TFolderAccess::Open},
        {"setgid, of the user's own group", server, own, 02775, true, fsutil::TFolderAccess::Own},
        {"setgid, of the user's own group, another's folder", other, own, 02775, false, fsutil::TFolderAccess::Open},
        {"setgid, the user's, of a team", server, team, 02775, false, fsutil::TFolderAccess::Open},
    };
    for (const auto& c : cases) {
        struct stat folder {};
        folder.st_mode = S_IFDIR | c.Mode;
        folder.st_uid = c.Owner;
        folder.st_gid = c.Group;
        // The two functions have to agree: in each row above a link is proven exactly where the
        // access is Own.
        EXPECT_EQ(fsutil::IsRenumberedLink(file, linked, folder, made), c.Proven) << c.Name;
        EXPECT_EQ(fsutil::FolderAccessOf(folder, made), c.Access) << c.Name;
    }
    // Only a second node of the same bytes, times and mode tells.
    struct stat ownFolder {};
    ownFolder.st_mode = S_IFDIR | 0755;
    ownFolder.st_uid = server;
    ownFolder.st_gid = own;
    // The unchanged pair passes, so each refusal in the loop below is due to its one change.
    ASSERT_TRUE(fsutil::IsRenumberedLink(file, linked, ownFolder, made));
    // Another size, time or mode means other content or another file. The same node number means
    // an ordinary hard link, which is not renumbered, and two devices cannot share a file at all.
    for (const auto& change : std::initializer_list<std::function<void(struct stat&)>>{
             [](struct stat& st) { st.st_size = 7; }, [](struct stat& st) { st.st_mtim.tv_nsec = 6; },
             [](struct stat& st) { st.st_mode = S_IFREG | 0666; }, [](struct stat& st) { st.st_ino = 10; },
             [](struct stat& st) { st.st_dev = 9; }}) {
        struct stat changed = linked;
        change(changed);
        EXPECT_FALSE(fsutil::IsRenumberedLink(file, changed, ownFolder, made));
    }
}

TEST(LibGenShell, MountPointsFromTheMountTable)
{
    // The mount point is the fifth field, with a space written as the octal \040. The optional
    // "shared" field is there in some lines and absent in others, so fields after the options
    // cannot be counted from the left. A line that does not parse is passed over without spoiling
    // the rest.
    const QByteArray table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
        "31 22 8:3 / /mnt/my\\040disk rw - vfat /dev/sdb1 rw\n"
        "32 22 8:4 / /media/usb rw - vfat /dev/sdc1 rw\n"
        "33 32 8:5 /x /media/usb/inner rw - ext4 /dev/sdd1 rw\n"
        "broken line\n";
    // The longest mount point that matches whole path parts wins: /media/usb/inner/a belongs to
    // /media/usb/inner, but /media/usb/innerx only to /media/usb, and /homeless/x is not below
    // /home. The name /mnt/my is a mere beginning of "/mnt/my disk" and falls back to the root.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/me/x", "/home"},
        {"/home", "/home"},
        {"/homeless/x", "/"},
        {"/mnt/my disk/a.jpg", "/mnt/my disk"},
        {"/mnt/my", "/"},
        {"/media/usb2/x", "/"},
        {"/media/usb/inner/a", "/media/usb/inner"},
        {"/media/usb/innerx", "/media/usb"},
        {"/", "/"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(MountPointFromMountInfo(QString::fromUtf8(path), table), QString::fromUtf8(expected)) << path;
    EXPECT_EQ(MountPointFromMountInfo(QStringLiteral("/x"), QByteArray()), QString());

    TTestDir dir;
    // Where the temporary folder is mounted depends on the machine, so the answer is only required
    // to be the root or a folder above it. The path is made canonical first because the mount
    // table holds paths without links.
    const QString mount = GetMountPointOf(dir.Path());
    EXPECT_TRUE(mount == QLatin1String("/") || QDir(dir.Path()).canonicalPath().startsWith(mount + QLatin1Char('/')))
        << mount.toStdString();
    EXPECT_EQ(GetMountPointOf(QStringLiteral("/")), QStringLiteral("/"));
}
