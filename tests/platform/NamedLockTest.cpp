/*
 * Checks where the runtime folder is placed and that a lock file has one holder at a time. The
 * folder from the environment is taken only when it is absolute and closed to others; otherwise a
 * private one below the temporary folder is made. Both the folder and the lock file refuse a
 * symbolic link in their place. A lock lasts as long as its descriptor, which the caller must
 * close.
 */
#include "platform/NamedLock.h"

#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link is not followed, and gives -1 when nothing is there, a value no real mode
// can equal.
int Mode(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace

TEST(NamedLock, RuntimeFolderIsTheUsersOwnOrAPrivateOneBelowTheTemporaryFolder)
{
    TTestDir dir;
    const TEnvVar tmp("TMPDIR", QFile::encodeName(dir.Path()));
    const QString own = dir.File(QStringLiteral("sorvane-runtime-")) + QString::number(geteuid());

    const QString shared = dir.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // Set apart from the creation because mkpath leaves the mode to the umask, which could take
    // away the very bits this case needs.
    chmod(QFile::encodeName(shared).constData(), 0777);
    const QString good = dir.File(QStringLiteral("good"));
    ASSERT_TRUE(QDir().mkpath(good));
    chmod(QFile::encodeName(good).constData(), 0700);

    const struct {
        const char* Name;
        QByteArray Runtime;
        QString Expected;
    } cases[] = {
        {"unset", QByteArray(), own},
        {"relative", "run", own},
        {"open to others", QFile::encodeName(shared), own},
        {"the user's own", QFile::encodeName(good), good},
    };
    for (const auto& c : cases) {
        const TEnvVar runtime("XDG_RUNTIME_DIR", c.Runtime);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int32_t error = -1;
        EXPECT_EQ(GetRuntimeDir(&error), c.Expected) << c.Name;
        EXPECT_EQ(error, 0) << c.Name;
    }
    EXPECT_EQ(Mode(own), 0700);

    // A link put in the place of our folder is refused, never followed.
    ASSERT_TRUE(QDir().rmdir(own));
    ASSERT_TRUE(fixtures::Link(shared, own));
    const TEnvVar runtime("XDG_RUNTIME_DIR", QByteArray());
    int32_t error = 0;
    EXPECT_TRUE(GetRuntimeDir(&error).isEmpty());
    EXPECT_NE(error, 0);
}

TEST(NamedLock, OneHolderAtATimeUntilItsDescriptorCloses)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("x.lock"));
    const TNamedLock first = TakeNamedLock(path);
    ASSERT_EQ(first.State, TLockState::Taken);
    EXPECT_EQ(Mode(path), 0600);
    // The same process is refused as well, so the lock belongs to the open descriptor and not to
    // the process.
    EXPECT_EQ(TakeNamedLock(path).State, TLockState::HeldElsewhere);
    close(first.Descriptor);
    const TNamedLock again = TakeNamedLock(path);
    EXPECT_EQ(again.State, TLockState::Taken);
    close(again.Descriptor);

    // A link in the lock's place is not followed.
    ASSERT_TRUE(fixtures::Link(dir.File(QStringLiteral("elsewhere")), dir.File(QStringLiteral("link.lock"))));
    const TNamedLock link = TakeNamedLock(dir.File(QStringLiteral("link.lock")));
    EXPECT_EQ(link.State, TLockState::Failed);
    EXPECT_NE(link.Error, 0);
    // The link points to nothing; an open that followed it while creating the lock would have made
    // this file.
    EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("elsewhere"))));
}
