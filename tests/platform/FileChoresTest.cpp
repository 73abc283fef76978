// The low-level file chores: the owned descriptor, writing all bytes, reading a whole file and
// replacing one atomically.
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/ReplaceFile.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Fills the array so that a shifted or repeated stretch shows up when compared. i * 7 alone would
// repeat after 256 bytes; adding i / 251 breaks that: byte 0 is 0, while byte 256 is 1792 + 1 =
// 1793, which is 1 once cut to a char.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// ASSERT_ leaves only this helper when it fails, so the calling test goes on with whatever is at
// the path. The name goes through FileNameToBytes, so one that is not UTF-8 reaches the kernel
// with its own bytes.
void Write(const QString& path, const QByteArray& bytes)
{
    TFd fd(::open(FileNameToBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(WriteAll(fd.Get(), bytes), 0);
}

// Uses EXPECT_ because ASSERT_ cannot stand in a function that returns a value; a failed read is
// noted with its path and the comparison in the caller still runs.
QByteArray Read(const QString& path)
{
    QByteArray bytes;
    EXPECT_EQ(ReadWholeFile(path, bytes), 0) << path.toStdString();
    return bytes;
}

// F_GETFD changes nothing and fails on a closed number. The answer holds only until another open
// takes the same number again, so ask right after the close.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

} // namespace

// Moves one pipe end through construction and assignment, then releases the other, watching the
// raw numbers to see when each is closed.
TEST(FileDescriptor, ClosesOnceWhateverPathItTakes)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        TFd first(ends[0]);
        TFd second(std::move(first));
        // A moved-from owner must be empty, or its destructor would close the number that the next
        // owner still holds.
        EXPECT_FALSE(first.Valid());
        TFd third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), ends[0]);
        EXPECT_TRUE(IsOpen(ends[0]));
    }
    // Three owners have been destroyed by now and one of them held the number. Nothing was opened
    // since the block ended, so the number cannot have been given out again.
    EXPECT_FALSE(IsOpen(ends[0]));

    TFd kept(ends[1]);
    const int released = kept.Release();
    // After Release the owner holds nothing, so Reset must leave the number open; from here the
    // test itself has to close it.
    kept.Reset();
    EXPECT_TRUE(IsOpen(released));
    ::close(released);
}

TEST(WriteAll, EveryByteArrivesThroughPartialWrites)
{
    // A pipe takes at most its buffer per write: a megabyte needs many of them.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    TFd reader(ends[0]);
    TFd writer(ends[1]);
    const QByteArray sent = Pattern(1 << 20);
    QByteArray received;
    // The reader must run before the write starts: with nobody draining the pipe, WriteAll would
    // fill its buffer and wait forever on 1,048,576 bytes.
    std::thread drain([&] { ReadAllFrom(reader.Get(), received); });
    EXPECT_EQ(WriteAll(writer.Get(), sent), 0);
    // Closes the only write end, which is what gives the reader its end of file. Without it the
    // join below would never return.
    writer.Reset();
    // The join also ends the thread's use of received, so the comparison after it reads a finished
    // array.
    drain.join();
    EXPECT_EQ(received, sent);
}

TEST(WriteAll, AFullDiskAndABadDescriptorAreReported)
{
    // The kernel's /dev/full opens like a file but fails each write with ENOSPC, so a full disk is
    // met without filling one.
    TFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    EXPECT_EQ(WriteAll(full.Get(), QByteArray("x")), syserr::kDiskFull);
    EXPECT_EQ(WriteAll(-1, QByteArray("x")), syserr::kInvalidHandle);
    // The same bad descriptor as above gives 0 here: with no bytes there is no write that could
    // fail, so success does not prove a descriptor valid.
    EXPECT_EQ(WriteAll(-1, QByteArray()), 0); // nothing to write
}

TEST(ReadWholeFile, ReadsToTheEndOrToTheLimit)
{
    TTestDir dir;
    const QByteArray big = Pattern(200000); // several read chunks
    Write(dir.File(QStringLiteral("big")), big);
    Write(dir.File(QStringLiteral("empty")), QByteArray());
    // E9 opens a three-byte sequence in UTF-8 and nothing follows it, so the name can only be
    // opened if the byte survives the way through QString.
    const QString oddName = FileNameFromBytes(QByteArray("caf\xE9"));
    Write(dir.File(oddName), "odd");

    // The limits lie on both sides of the 200,000 bytes: 70,001 cuts inside them, 200,001 is one
    // more than there is and must not count as an error.
    const struct {
        const char* What;
        QString Path;
        qsizetype Limit;
        QByteArray Expected;
    } cases[] = {
        {"whole", dir.File(QStringLiteral("big")), kReadNoLimit, big},
        {"limit inside", dir.File(QStringLiteral("big")), 70001, big.left(70001)},
        {"limit past the end", dir.File(QStringLiteral("big")), 200001, big},
        {"empty", dir.File(QStringLiteral("empty")), kReadNoLimit, QByteArray()},
        {"name that is not UTF-8", dir.File(oddName), kReadNoLimit, "odd"},
    };
    for (const auto& c : cases) {
        // Starts with other content so that a read which appends, or leaves the array alone for an
        // empty file, is caught.
        QByteArray out("stale");
        EXPECT_EQ(ReadWholeFile(c.Path, out, c.Limit), 0) << c.What;
        EXPECT_EQ(out, c.Expected) << c.What;
    }

    // The kernel's files claim to be empty.
    QByteArray status;
    // A reader that trusted the size from stat would stop at 0 bytes here; it has to read on until
    // the end is reported.
    ASSERT_EQ(ReadWholeFile(QStringLiteral("/proc/self/status"), status), 0);
    EXPECT_TRUE(status.contains("Pid:"));
}

TEST(ReadWholeFile, RefusesWhatIsNoRegularFileWithoutBlocking)
{
    TTestDir dir;
    Write(dir.File(QStringLiteral("real")), "content");
    ASSERT_EQ(::symlink("real", FileNameToBytes(dir.File(QStringLiteral("link"))).constData()), 0);
    // Opening a pipe for reading normally waits for a writer, and none comes here: a blocking open
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(FileNameToBytes(dir.File(QStringLiteral("fifo"))).constData(), 0600), 0);

    const struct {
        const char* What;
        QString Path;
        TFollowLinks Follow;
        int32_t Expected;
    } cases[] = {
        {"missing", dir.File(QStringLiteral("none")), TFollowLinks::Yes, syserr::kFileNotFound},
        {"folder", dir.Path(), TFollowLinks::Yes, syserr::kAccessDenied},
        {"named pipe", dir.File(QStringLiteral("fifo")), TFollowLinks::Yes, syserr::kAccessDenied},
        {"link followed", dir.File(QStringLiteral("link")), TFollowLinks::Yes, 0},
        {"link refused", dir.File(QStringLiteral("link")), TFollowLinks::No, syserr::FromErrno(ELOOP)},
    };
    for (const auto& c : cases) {
        QByteArray out("stale");
        EXPECT_EQ(ReadWholeFile(c.Path, out, kReadNoLimit, c.Follow), c.Expected) << c.What;
        // A refused read must also clear the array, so that a caller cannot take the stale bytes
        // for the file's content.
        EXPECT_EQ(out, c.Expected == 0 ? QByteArray("content") : QByteArray()) << c.What;
    }
}

TEST(ReplaceFileAtomically, TheTargetIsTheOldOrTheNewContentNeverAMix)
{
    TTestDir dir;
    const QString target = dir.File(QStringLiteral("data"));
    Write(target, "old");
    // Hidden is needed because the temporary file's name begins with a dot; without it a leftover
    // would not be counted.
    const auto entries = [&] { return QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    EXPECT_EQ(ReplaceFileAtomically(target, QByteArray("new"), {0640, {}}), 0);
    EXPECT_EQ(Read(target), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(::stat(FileNameToBytes(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("data")}); // no temporary file left

    // A writer that fails: the old content stays, the temporary file goes.
    const auto failing = [](int fd) { return WriteAll(fd, QByteArray("half")) == 0 ? syserr::kDiskFull : 0; };
    // The writer has put four bytes into the temporary file before it reports its error, and that
    // same error must come back to the caller.
    EXPECT_EQ(ReplaceFileAtomically(target, failing), syserr::kDiskFull);
    EXPECT_EQ(Read(target), QByteArray("new"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("data")});
    // One that throws half-way: the same, and the exception goes on to the caller.
    const auto throwing = [](int fd) -> int32_t {
        (void)WriteAll(fd, QByteArray("half"));
        throw std::bad_alloc();
    };
    EXPECT_THROW(ReplaceFileAtomically(target, throwing), std::bad_alloc);
    EXPECT_EQ(Read(target), QByteArray("new"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("data")});

    // Stopped just before the rename, as a crash would: old content, a dot file beside it.
    QString seen;
    // The hook gets the temporary file's path and stops the replacement by returning false. That
    // file is then left in place, unlike after a failing or throwing writer.
    const TReplaceFileOptions crash{0600, [&](const QString& temp) {
                                        seen = temp;
                                        return false;
                                    }};
    EXPECT_EQ(ReplaceFileAtomically(target, QByteArray("lost"), crash), syserr::kCancelled);
    EXPECT_EQ(Read(target), QByteArray("new"));
    EXPECT_TRUE(seen.startsWith(dir.File(QStringLiteral(".data.")))) << seen.toStdString();
    // The whole new content is in the temporary file before the hook runs, so the rename that
    // would follow could only bring in a complete file.
    EXPECT_EQ(Read(seen), QByteArray("lost"));

    EXPECT_EQ(ReplaceFileAtomically(dir.File(QStringLiteral("no/such/file")), QByteArray("x")), syserr::kFileNotFound);
}

// Names up to the folder's limit: the temporary name beside them stays within it too.
TEST(ReplaceFileAtomically, NamesUpToTheLimitAreReplaced)
{
    TTestDir dir;
    const long limit = ::pathconf(FileNameToBytes(dir.Path()).constData(), _PC_NAME_MAX);
    // Keeps limit - 8 at 1 or more, so that no length in the list gives an empty name.
    ASSERT_GT(limit, 8);
    // With a limit of 255 the lengths are 1, 247, 248, 254 and 255. A temporary name made by just
    // adding to the target's would pass the limit at the upper ones.
    for (const qsizetype length : {qsizetype(1), qsizetype(limit - 8), qsizetype(limit - 7), qsizetype(limit - 1),
                                   qsizetype(limit)}) {
        const QString target = dir.File(QString(length, QLatin1Char('n')));
        // The first call finds no target and creates it; the second one, below, replaces a file
        // that exists.
        EXPECT_EQ(ReplaceFileAtomically(target, QByteArray("new")), 0) << length;
        EXPECT_EQ(Read(target), QByteArray("new")) << length;
        EXPECT_EQ(ReplaceFileAtomically(target, QByteArray("newer")), 0) << length;
        EXPECT_EQ(Read(target), QByteArray("newer")) << length;
        EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1)
            << "no temporary file left, " << length;
        // Clears the folder so that the count of one entry holds for the next length too.
        ASSERT_TRUE(QFile::remove(target));
    }
}

TEST(ReplaceFileAtomically, ALinkAtTheTargetIsReplacedNotFollowed)
{
    TTestDir dir;
    Write(dir.File(QStringLiteral("elsewhere")), "keep");
    ASSERT_EQ(::symlink("elsewhere", FileNameToBytes(dir.File(QStringLiteral("link"))).constData()), 0);
    EXPECT_EQ(ReplaceFileAtomically(dir.File(QStringLiteral("link")), QByteArray("mine")), 0);
    EXPECT_EQ(Read(dir.File(QStringLiteral("elsewhere"))), QByteArray("keep"));
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat(FileNameToBytes(dir.File(QStringLiteral("link"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}
