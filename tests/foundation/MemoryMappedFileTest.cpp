/*
 * Checks TMemoryMappedFile on real files: which range Map returns, how the view behind it is
 * aligned and reused, what Open reports, and what happens when pages vanish under a view. The
 * usual path is to write a patterned file, Open it with a limit and a number of granules, Map a
 * range and compare bytes and view figures. The bus error tests truncate the file after mapping,
 * because touching a page past the end of its file raises SIGBUS. Access turns that signal into an
 * ExceptionEx and closes the file, MapZeroFilled supplies zeros instead, and an unguarded read
 * ends the process.
 */
#include "foundation/MemoryMappedFile.h"

#include "MappedFixtures.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/SysError.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One Map call and its expected outcome. limit and units go to Open, offset and length to Map; a
// length of 0 asks for the default view. wantLength is what the caller may read, while
// wantViewOffset and wantViewSize describe the larger aligned view that holds it.
struct TViewCase {
    const char* name;
    qsizetype fileSize;
    uint64_t limit;
    uint32_t units;
    uint64_t offset;
    uint32_t length;
    uint64_t wantLength;     // 0: no data
    uint64_t wantViewOffset;
    uint64_t wantViewSize;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TViewCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TViewCase& c, std::ostream* os) { *os << c.name; }

// The rows with literal offsets need a boundary between 65530 and 65550. With G at 65536, a range
// of 20 bytes at 65530 has 6 bytes in the first granule and 14 in the second.
constexpr uint64_t G = kAllocationGranularity;

// The view starts at the offset rounded down to a granule and ends at the range's end rounded up,
// cut at the mapped size. With G at 65536, offset 98304 and length 4096 in a file of 100000 bytes
// give 100000 - 98304 = 1696 bytes, in a view at 65536 of 34464 bytes. With one unit, a default
// view from 2 * G + 5 is G bytes long and so passes 3 * G by 5 bytes, which stretches the view to
// the end of the file at 200000.
const TViewCase kViewCases[] = {
    {"smaller than a granule, default view", 10, 0, 16, 0, 0, 10, 0, 10},
    {"smaller than a granule, at the end", 10, 0, 16, 10, 1, 0, 0, 0},
    {"smaller than a granule, cut at the end", 10, 0, 16, 3, 100, 7, 0, 10},
    {"exact multiple, first granule", 2 * G, 0, 1, 0, 0, G, 0, G},
    {"exact multiple, second granule", 2 * G, 0, 1, G, 0, G, G, G},
    {"exact multiple, across granules", 2 * G, 0, 16, 65530, 20, 20, 0, 2 * G},
    {"across granules, larger file", 200000, 0, 16, 65530, 20, 20, 0, 2 * G},
    {"across granules, cut at the file size", 100000, 0, 16, 65530, 20, 20, 0, 100000},
    {"last partial block", 100000, 0, 16, 98304, 4096, 1696, G, 100000 - G},
    {"default view over the whole file", 100000, 0, 0, 0, 0, 100000, 0, 100000},
    {"default view from inside a granule", 200000, 0, 1, 2 * G + 5, 0, G, 2 * G, 200000 - 2 * G},
    {"limit, default view", 100000, 4096, 16, 0, 0, 4096, 0, 4096},
    {"limit, last byte", 100000, 4096, 16, 4095, 10, 1, 0, 4096},
    {"limit, past it", 100000, 4096, 16, 4096, 1, 0, 0, 0},
    {"at the file size", 100000, 0, 16, 100000, 0, 0, 0, 0},
};

class MemoryMappedFileView : public ::testing::TestWithParam<TViewCase> {};

TEST_P(MemoryMappedFileView, ReturnsRangeInsideAlignedView)
{
    const TViewCase& c = GetParam();
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("f.bin"));
    const QByteArray bytes = Pattern(c.fileSize);
    ASSERT_TRUE(WriteBytes(path, bytes));

    TMemoryMappedFile file;
    file.Open(path, TMapAccess::Read, c.limit, c.units);
    EXPECT_EQ(file.FileSize(), c.fileSize);
    const TMappedView view = file.Map(c.offset, c.length);
    // Fatal on purpose: the checks below read view.length bytes from the mapping, so a wrong
    // length must stop the test first.
    ASSERT_EQ(view.length, c.wantLength);
    if (c.wantLength == 0) {
        // A start at or past the mapped size is an empty result and not an exception, so callers
        // can recognise the end by a null pointer and a length of 0.
        EXPECT_EQ(view.data, nullptr);
        return;
    }
    ASSERT_NE(view.data, nullptr);
    EXPECT_EQ(file.ViewOffset(), c.wantViewOffset);
    EXPECT_EQ(file.ViewSize(), c.wantViewSize);
    EXPECT_EQ(file.ViewOffset() % G, 0u);
    // Compares content as well as figures: a view mapped at the right size but with the wrong
    // distance between its start and the offset would fail here.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view.data), qsizetype(view.length)),
              bytes.mid(qsizetype(c.offset), qsizetype(c.wantLength)));
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryMappedFileView, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. "limit, past it" becomes
                             // "limit__past_it", so two cases must differ in more than
                             // punctuation.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(MemoryMappedFile, SizesAfterOpen)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("f.bin"));
    ASSERT_TRUE(WriteBytes(path, Pattern(100000)));
    // A limit of 0 means the whole file, and a limit beyond the end is cut to it: 1 << 20 still
    // maps 100000 bytes. The default view is units * G and may exceed the mapped size, as 16 * G
    // does for a limit of 4096. With units at 0 it is the mapped size rounded up to granules, so
    // 100000 gives 2 * G and 4096 gives G.
    struct {
        uint64_t limit;
        uint32_t units;
        uint64_t mapped;
        uint64_t defaultView;
    } const cases[] = {{0, 0, 100000, 2 * G}, {0, 16, 100000, 16 * G}, {4096, 16, 4096, 16 * G},
                       {4096, 0, 4096, G}, {1 << 20, 1, 100000, G}};
    for (const auto& c : cases) {
        TMemoryMappedFile file;
        file.Open(path, TMapAccess::Read, c.limit, c.units);
        EXPECT_EQ(file.FileSize(), 100000);
        EXPECT_EQ(file.MappedSize(), c.mapped) << c.limit << ' ' << c.units;
        EXPECT_EQ(file.DefaultViewSize(), c.defaultView) << c.limit << ' ' << c.units;
        // Open alone maps no view; an address exists once Map has been called.
        EXPECT_EQ(file.ViewAddress(), nullptr);
    }
}

TEST(MemoryMappedFile, RangeInsideCurrentViewReusesIt)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("f.bin"));
    ASSERT_TRUE(WriteBytes(path, Pattern(200000)));
    TMemoryMappedFile file;
    // One unit would make the default view a single granule, which keeps the ranges at 100 and 120
    // in the first granule and puts 70000 outside it.
    file.Open(path, TMapAccess::Read, 0, 1);
    const TMappedView first = file.Map(100, 50);
    const uint8_t* viewAddress = file.ViewAddress();
    const TMappedView second = file.Map(120, 10);
    // Both ranges lie in the same view, so their pointers differ by 120 - 100 = 20. The comparison
    // has to come before the third Map, which replaces that view.
    EXPECT_EQ(second.data, first.data + 20);
    EXPECT_EQ(second.length, 10u);
    EXPECT_EQ(file.ViewAddress(), viewAddress);
    EXPECT_EQ(file.ViewSize(), G);

    // Leaving the view replaces it by one aligned on the new range.
    const TMappedView third = file.Map(70000, 10);
    ASSERT_NE(third.data, nullptr);
    EXPECT_EQ(file.ViewOffset(), G);
    EXPECT_EQ(third.data, file.ViewAddress() + (70000 - G));
}

TEST(MemoryMappedFile, OpenFailuresLeaveNothingOpen)
{
    TTestDir dir;
    const QString empty = dir.File(QStringLiteral("empty"));
    ASSERT_TRUE(WriteBytes(empty, QByteArray()));
    const QString folder = dir.File(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = dir.File(QStringLiteral("fifo"));
    // A plain blocking open of a FIFO for reading waits for a writer, and none is started here.
    // Open has to refuse the FIFO without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // The message tells which step failed. A missing file, a folder and a FIFO fail at the first
    // step with the level llInfoData; an empty file gets as far as the mapping, which cannot have
    // length zero, and is reported as llError with EINVAL.
    struct {
        QString path;
        const char* message;
        int32_t level;
        int32_t error;
    } const cases[] = {
        {dir.File(QStringLiteral("missing")), "CreateFile failed!", llInfoData, syserr::kFileNotFound},
        {empty, "CreateFileMapping error", llError, syserr::FromErrno(EINVAL)},
        {folder, "CreateFile failed!", llInfoData, syserr::kAccessDenied},
        {fifo, "CreateFile failed!", llInfoData, syserr::kAccessDenied},
    };
    for (const auto& c : cases) {
        TMemoryMappedFile file;
        try {
            file.Open(c.path, TMapAccess::Read, 0, 16);
            // Not fatal, so the remaining cases still run when one of them raises nothing.
            ADD_FAILURE() << "no exception for " << c.path.toStdString();
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QLatin1String(c.message));
            EXPECT_EQ(e.File, QStringLiteral("MemoryMappedFile"));
            EXPECT_EQ(e.Function, QStringLiteral("Open"));
            EXPECT_EQ(e.Level, c.level);
            EXPECT_EQ(e.Detail, c.path);
            EXPECT_EQ(e.Error, c.error) << c.path.toStdString();
        }
        // The object outlives the exception and must be closed by then, also for the empty file,
        // which failed after the first step.
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(MemoryMappedFile, ReadWriteChangesFileInPlace)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("f.bin"));
    const QByteArray bytes = Pattern(70000);
    ASSERT_TRUE(WriteBytes(path, bytes));
    {
        TMemoryMappedFile file;
        file.Open(path, TMapAccess::ReadWrite, 0, 0);
        const TMappedView view = file.Map(0, 0);
        // 70000 bytes are more than one granule, yet units of 0 make the default view cover the
        // whole file, so one Access call reaches all of it.
        ASSERT_EQ(view.length, 70000u);
        file.Access(view, [](uint8_t* data, uint64_t length) {
            // XOR with a non-zero value changes each byte whatever it was, so a byte that was not
            // written through cannot pass the comparison below.
            for (uint64_t i = 0; i < length; ++i) data[i] ^= 0x5A;
        });
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray changed = f.readAll();
    ASSERT_EQ(changed.size(), bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(changed[i]), static_cast<uint8_t>(bytes[i] ^ 0x5A)) << i;
}

TEST(MemoryMappedFile, ReadWriteAllocatesSparseFileBeforeMapping)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("sparse.bin"));
    const QByteArray name = QFile::encodeName(path);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize extends the file without writing data.
        ASSERT_TRUE(f.resize(4 * G)); // a hole, no block behind it
    }
    TMemoryMappedFile file;
    // Opening for writing must give the hole real blocks. A store into a mapped hole needs a block
    // at that moment, and on a full disk it would raise SIGBUS instead of returning an error.
    file.Open(path, TMapAccess::ReadWrite, 0, 0);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. File systems
    // may add blocks of their own, hence at least and not equal. No Map call comes before this, so
    // Open itself did the allocation.
    EXPECT_GE(uint64_t(st.st_blocks) * 512, 4 * G);
}

// Sum of the bytes of a view, read through the guard.
uint64_t GuardedSum(TMemoryMappedFile& file, const TMappedView& view)
{
    uint64_t sum = 0;
    // The reads must happen inside the callback, since Access guards just that stretch. When a
    // page is gone, Access throws and the partial sum is never returned.
    file.Access(view, [&sum](const uint8_t* data, uint64_t length) {
        for (uint64_t i = 0; i < length; ++i) sum += data[i];
    });
    return sum;
}

// A file shrunk by another program while its view is read costs that file only.
void ExpectTruncationRaises(const QString& path)
{
    ASSERT_TRUE(WriteBytes(path, Pattern(3 * G)));
    TMemoryMappedFile file;
    file.Open(path, TMapAccess::Read, 0, 16);
    const TMappedView view = file.Map(0, 0);
    ASSERT_EQ(view.length, 3 * G);
    // A guarded read of the first 4096 bytes works before the cut, so the exception further down
    // comes from the truncation and not from the guard.
    EXPECT_GT(GuardedSum(file, TMappedView{view.data, 4096}), 0u);
    // The mapping keeps its length of 3 * G while the file ends at 4096. Addresses stay valid, but
    // pages wholly past the new end raise SIGBUS when touched.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 4096), 0);
    try {
        GuardedSum(file, view);
        ADD_FAILURE() << "no exception";
    } catch (const ExceptionEx& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Mapped view read failed!!"));
        EXPECT_EQ(e.Level, llError);
        EXPECT_EQ(e.Detail, path);
        // SIGBUS carries no errno, so the failure is reported as an I/O error.
        EXPECT_EQ(e.Error, syserr::FromErrno(EIO));
    }
    // The failed Access also closes the file, so the view must not be used after the exception.
    EXPECT_FALSE(file.IsOpen());
}

TEST(MemoryMappedFileBusError, TruncatedFileRaisesForThatFileOnly)
{
    TTestDir dir;
    // Twice: the first fault must leave the thread able to catch the next one.
    ExpectTruncationRaises(dir.File(QStringLiteral("a.bin")));
    // A second file and a second object, so that nothing left over from the first fault can help
    // or hinder this one.
    ExpectTruncationRaises(dir.File(QStringLiteral("b.bin")));

    const QString other = dir.File(QStringLiteral("other.bin"));
    const QByteArray bytes = Pattern(5000);
    ASSERT_TRUE(WriteBytes(other, bytes));
    TMemoryMappedFile file;
    file.Open(other, TMapAccess::Read, 0, 16);
    uint64_t want = 0;
    // char may be signed; the cast makes this sum count the same values 0 to 255 as GuardedSum
    // does.
    for (char ch : bytes) want += static_cast<uint8_t>(ch);
    EXPECT_EQ(GuardedSum(file, file.Map(0, 0)), want);
}

TEST(MemoryMappedFileBusError, TruncatedFileRaisesOnWorkerThread)
{
    TTestDir dir;
    // SIGBUS is delivered to the thread that touched the page, so the guard has to work on a
    // thread other than the one running the tests. The join keeps dir alive for as long as the
    // worker uses it.
    std::thread worker([&dir] { ExpectTruncationRaises(dir.File(QStringLiteral("w.bin"))); });
    worker.join();
}

// A zero-filled view is read outside Access, on this thread and another: the pages cut away
// read as zeros, each counted; the pages left keep their bytes, and the view is one over the
// whole file even when the default view is smaller.
TEST(MemoryMappedFileBusError, ZeroFilledViewReadsVanishedPagesAsZeros)
{
    TTestDir dir;
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker thread" : "test thread");
        const QString path = dir.File(onWorker ? QStringLiteral("zw.bin") : QStringLiteral("z.bin"));
        const QByteArray bytes = Pattern(3 * G);
        ASSERT_TRUE(WriteBytes(path, bytes));
        TMemoryMappedFile file;
        // One unit would give a default view of G; MapZeroFilled must return all 3 * G regardless.
        file.Open(path, TMapAccess::Read, 0, 1);
        const TMappedView view = file.MapZeroFilled();
        ASSERT_NE(view.data, nullptr);
        ASSERT_EQ(view.length, 3 * G);
        // The cut falls on a granule boundary, so no page is half kept: the first G bytes stay and
        // the other 2 * G vanish.
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), G), 0);
        uint64_t nonZeroPast = 0;
        bool headKept = true;
        // Runs with no guard, and collects its findings in variables so that the checks are made
        // once, after the worker has been joined.
        const auto read = [&] {
            for (uint64_t i = 0; i < G; ++i) headKept = headKept && view.data[i] == uint8_t(bytes[qsizetype(i)]);
            for (uint64_t i = G; i < view.length; ++i) nonZeroPast += view.data[i] != 0;
        };
        if (onWorker) {
            std::thread worker(read);
            worker.join();
        } else {
            read();
        }
        EXPECT_TRUE(headKept);
        EXPECT_EQ(nonZeroPast, 0u);
        // One fault is counted per vanished page, not per byte read. With G at 65536 and pages of
        // 4096 bytes that is 131072 / 4096 = 32.
        EXPECT_EQ(file.ZeroFilledFaults(), uint32_t(2 * G / uint64_t(::sysconf(_SC_PAGESIZE))));
        // Closed, the view's range is no longer ours: the count goes with it.
        file.Close();
        EXPECT_EQ(file.ZeroFilledFaults(), 0u);
    }
}

TEST(MemoryMappedFileBusError, TruncatedFileRaisesOnWrite)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("rw.bin"));
    ASSERT_TRUE(WriteBytes(path, Pattern(2 * G)));
    TMemoryMappedFile file;
    file.Open(path, TMapAccess::ReadWrite, 0, 0);
    const TMappedView view = file.Map(0, 0);
    // Cut to nothing, so the first byte memset stores already faults. Writes need the same guard
    // as reads.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
    EXPECT_THROW(file.Access(view, [](uint8_t* data, uint64_t length) { std::memset(data, 0, length); }),
                 ExceptionEx);
    EXPECT_FALSE(file.IsOpen());
}

TEST(MemoryMappedFileBusErrorDeathTest, FaultOutsideGuardStillStopsProcess)
{
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // which matters because earlier tests start threads. The child runs this test from its
    // beginning and so makes its own folder and file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("f.bin"));
    ASSERT_TRUE(WriteBytes(path, Pattern(2 * G)));
    // The child must die by SIGBUS itself. Leaving with 3 means the truncate failed, and leaving
    // with 0 means the unguarded read went through; both fail the check, so a handler that
    // swallows foreign faults is noticed.
    EXPECT_EXIT(
        {
            TMemoryMappedFile file;
            file.Open(path, TMapAccess::Read, 0, 16);
            const TMappedView view = file.Map(0, 0);
            GuardedSum(file, view); // the handler is in place from here on
            if (::truncate(QFile::encodeName(path).constData(), 0) != 0) _exit(3);
            volatile uint8_t sink = view.data[G];
            (void)sink;
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

} // namespace
