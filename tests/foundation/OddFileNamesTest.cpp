// Names that are not valid UTF-8, each beside its look-alike whose bad bytes became U+FFFD:
// every operation must reach the file it was given and never the other one.
#include "foundation/LibGenFile.h"
#include "foundation/LibGenShell.h"
#include "platform/FileName.h"
#include "support/TempDir.h"

#include "support/FsFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// The name is kept as bytes because a QString made by ordinary UTF-8 decoding would already have
// lost the invalid ones. Case is plain text for failure messages, where the name itself could not
// be shown.
struct TOddName {
    const char* Case;
    QByteArray Bytes;
};

// Each name breaks UTF-8 in its own way. 0xE9 opens a sequence of three bytes but a dot follows,
// 0xFF occurs nowhere in UTF-8, and 0xE2 0x82 lacks its third byte.
const TOddName kOddNames[] = {
    {"Latin-1 e acute", QByteArray("caf\xE9.txt")},
    {"lone 0xFF", QByteArray("\xFF")},
    {"cut multi-byte sequence", QByteArray("cut\xE2\x82.txt")},
};

// The name the lossy decoding would have reached instead.
QByteArray LookAlike(const QByteArray& bytes)
{
    // Going through the display form replaces the bad bytes for good: the lone 0xFF comes back as
    // the three bytes EF BF BD, a valid name of a different file.
    return FileNameForDisplay(FileNameFromBytes(bytes)).toUtf8();
}

bool WriteBytes(const QByteArray& path, const QByteArray& content)
{
    // Uses the system calls with raw bytes, so the fixture does not depend on the name conversion
    // being tested.
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    // close comes first in the condition so that the descriptor is released even after a failed or
    // short write.
    return close(fd) == 0 && ok;
}

QByteArray ReadBytes(const QByteArray& path)
{
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A marker instead of empty content lets one comparison tell a missing file from an empty one.
    // A folder can be opened this way but not read, so it yields empty content: "<missing>" also
    // proves that a folder is gone.
    if (fd < 0) return "<missing>";
    QByteArray content;
    char buffer[4096];
    ssize_t n;
    // A read interrupted by a signal returns -1 with EINTR and is tried again; the inner test
    // keeps that -1 from being used as a length.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) content.append(buffer, n);
    close(fd);
    return content;
}

// A folder holding the odd name ("real") and its look-alike ("twin").
struct TPair {
    // The order of the members matters: Folder is built from Dir, and Odd and Twin from Folder,
    // and members are initialised in the order they are declared.
    TTestDir Dir;
    QByteArray Folder = FileNameToBytes(Dir.Path());
    QByteArray Odd;
    QByteArray Twin;

    explicit TPair(const QByteArray& odd) : Odd(Folder + '/' + odd), Twin(Folder + '/' + LookAlike(odd))
    {
        EXPECT_TRUE(WriteBytes(Odd, "real"));
        EXPECT_TRUE(WriteBytes(Twin, "twin"));
    }
    QString OddPath() const { return FileNameFromBytes(Odd); }
    // A deleted twin reads as "<missing>", so both its removal and a change of its content are
    // caught.
    bool TwinIntact() const { return ReadBytes(Twin) == "twin"; }
};

} // namespace

TEST(OddFileNames, AreListedAndDeletedAsTheirOwnFiles)
{
    for (const TOddName& n : kOddNames) {
        {
            TPair pair(n.Bytes);
            QList<int32_t> results;
            EXPECT_EQ(ShellDeleteFiles({pair.OddPath()}, true, false, FOF_NOCONFIRMATION, &results), 0) << n.Case;
            EXPECT_EQ(ReadBytes(pair.Odd), "<missing>") << n.Case;
            EXPECT_TRUE(pair.TwinIntact()) << n.Case;
            // The twin has an ordinary valid name, and deleting it shows that such names still
            // work beside the odd ones.
            EXPECT_EQ(DeleteFileLongPath(FileNameFromBytes(pair.Twin)), 0) << n.Case;
        }
        {
            // Listed below a folder: sizes, empty folders and a whole tree reach each entry.
            TPair pair(n.Bytes);
            // Inside the tree the roles are swapped: the odd name is an empty folder and its
            // look-alike a file of 5 bytes. The size is therefore 5, and exactly one empty folder
            // can be removed.
            const QByteArray folder = pair.Folder + '/' + n.Bytes + ".d";
            ASSERT_EQ(mkdir(folder.constData(), 0755), 0) << n.Case;
            ASSERT_EQ(mkdir((folder + '/' + n.Bytes).constData(), 0755), 0) << n.Case;
            ASSERT_TRUE(WriteBytes(folder + '/' + LookAlike(n.Bytes), "12345"));
            // A plain file sits where the look-alike of the tree's own name would be, so a
            // deletion that went to the wrong path would destroy it and be noticed below.
            ASSERT_TRUE(WriteBytes(pair.Folder + '/' + LookAlike(n.Bytes) + ".d", "twin folder"));
            const QString tree = FileNameFromBytes(folder);
            EXPECT_EQ(GetFolderSize(tree), 5u) << n.Case;
            EXPECT_EQ(RemoveEmptyFolders(tree, true), 1) << n.Case;
            EXPECT_EQ(DeleteFolderTree(tree, false), 0) << n.Case;
            EXPECT_EQ(ReadBytes(folder), "<missing>") << n.Case;
            EXPECT_EQ(ReadBytes(pair.Folder + '/' + LookAlike(n.Bytes) + ".d"), "twin folder") << n.Case;
            EXPECT_EQ(ReadBytes(pair.Odd), "real") << n.Case;
            EXPECT_TRUE(pair.TwinIntact()) << n.Case;
        }
    }
}

TEST(OddFileNames, GoToTheTrashUnderTheirOwnBytes)
{
    for (const TOddName& n : kOddNames) {
        TPair pair(n.Bytes);
        const QString folder = FileNameFromBytes(pair.Folder);
        TTrashSystem trash = SystemTrash();
        // Redirected into the test's folder, so the trash of the user running the tests is not
        // touched.
        trash.HomeTrash = folder + QStringLiteral("/Trash");
        // Reports one mount point for all paths, so the choice of trash does not depend on how the
        // machine's disks are mounted.
        trash.MountPointOf = [](const QString&) { return QStringLiteral("/"); };
        QString trashedAs;
        ASSERT_EQ(MoveToTrash(pair.OddPath(), trash, &trashedAs), 0) << n.Case;
        const QByteArray trashBytes = pair.Folder + "/Trash";
        EXPECT_EQ(FileNameToBytes(trashedAs), trashBytes + "/files/" + n.Bytes) << n.Case;
        EXPECT_EQ(ReadBytes(trashBytes + "/files/" + n.Bytes), "real") << n.Case;
        EXPECT_TRUE(pair.TwinIntact()) << n.Case;
        const QByteArray info = ReadBytes(trashBytes + "/info/" + n.Bytes + ".trashinfo");
        const qsizetype at = info.indexOf("\nPath=");
        ASSERT_GE(at, 0) << n.Case << ": " << info.toStdString();
        // "\nPath=" is 6 characters long, so the value starts at at + 6. The search for its end
        // starts at at + 1, past the line break that was just matched.
        const QByteArray value = info.mid(at + 6, info.indexOf('\n', at + 1) - at - 6);
        // The path is percent-encoded in the info file. Decoding to bytes and not to text keeps
        // 0xE9 comparable with the original name.
        EXPECT_EQ(QByteArray::fromPercentEncoding(value), pair.Odd) << n.Case;
    }
}

TEST(OddFileNames, AreMovedAndCopiedAsTheirOwnFiles)
{
    for (const TOddName& n : kOddNames) {
        for (const int operation : {kFileOpCopy, kFileOpMove}) {
            // Built anew for each operation, since a move takes the source away. The folder "to"
            // is not created here; the operation has to make it.
            TPair pair(n.Bytes);
            const QByteArray target = pair.Folder + "/to/" + n.Bytes;
            const QByteArray twinTarget = pair.Folder + "/to/" + LookAlike(n.Bytes);
            ASSERT_EQ(ShellFileOperation(operation, {pair.OddPath()}, {FileNameFromBytes(target)}, true, 0), 0)
                << n.Case << " " << operation;
            EXPECT_EQ(ReadBytes(target), "real") << n.Case << " " << operation;
            // Content arriving under the look-alike name would mean that the target name had been
            // decoded with loss on the way.
            EXPECT_EQ(ReadBytes(twinTarget), "<missing>") << n.Case << " " << operation;
            EXPECT_EQ(ReadBytes(pair.Odd), operation == kFileOpCopy ? "real" : "<missing>") << n.Case << " " << operation;
            EXPECT_TRUE(pair.TwinIntact()) << n.Case << " " << operation;
        }
    }
}
