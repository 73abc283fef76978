/*
 * Exercises the log from the text of one entry up to its packed archive. Many tests go through
 * RunLog, which opens a TLogs in a temporary folder, lets the test write, destroys the log so that
 * Logs.dat is packed into Logs.zip, and reads the records back. Tests of the archive, the
 * process-wide log and posted entries hold the TLogs themselves, because its lifetime is part of
 * what they check. Record counts and entry numbers depend on what the folder held at the start,
 * since the constructor and destructor add records of their own.
 */
#include "LogRun.h"
#include "foundation/Logs.h"
#include "foundation/Charcrypt.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibSpec.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

constexpr QLatin1String kSourceUnit("LogsTest");

using logrun::RunLog;
using logrun::WithMessage;

namespace {

const QString kSrc = QStringLiteral("Unit");
const QString kFn = QStringLiteral("Fn");

int EntryNumber(const QString& record)
{
    static const QRegularExpression re(QStringLiteral("^\\[[A-Za-z?]+\\]  Id:(\\d+) "));
    const auto m = re.match(record);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

TEST(Logs, EntryTextsHaveTheirExactForm)
{
    // The wording of a system error depends on the platform, so the expected texts are built with
    // the same function instead of being spelled out.
    const QString sysText = GetSystemErrorText(5);
    const struct {
        int line;
        int error;
        QString detail;
        QString expected; // after the time, with THREAD standing for the thread part
    } cases[] = {
        {99, 5, QStringLiteral("CreateFileW failed!"),
         QStringLiteral("  Th:0x1A2C(6700)  File:\"DiskWatcher\"  Ln:99  Fct:\"CreateWatcher\"\r\n"
                        "Desc: CreateWatcher failed!\r\nGetLastError()=0x5: ") + sysText +
             QStringLiteral("\r\nDump: [CreateFileW failed!]\r\n")},
        {0, -1, QString(), QStringLiteral("\r\nDesc: CreateWatcher failed!\r\n")},
        {7, -1, QStringLiteral("d"),
         QStringLiteral("  Th:0x1A2C(6700)  File:\"DiskWatcher\"  Ln:7  Fct:\"CreateWatcher\"\r\n"
                        "Desc: CreateWatcher failed!\r\nDump: [d]\r\n")},
        {0, 0, QString(),
         QStringLiteral("\r\nDesc: CreateWatcher failed!\r\nGetLastError()=0x0: ") + GetSystemErrorText(0) +
             QStringLiteral("\r\n")},
        {0, -2, QString(),
         QStringLiteral("\r\nDesc: CreateWatcher failed!\r\nGetLastError()=0xFFFFFFFE: ") + GetSystemErrorText(-2) +
             QStringLiteral("\r\n")},
    };
    for (const auto& c : cases) {
        const QString text = TLogs::FormatEntry(17, QStringLiteral("14:03:27.125"), 6700, QStringLiteral("DiskWatcher"),
                                                c.line, QStringLiteral("CreateWatcher"),
                                                QStringLiteral("CreateWatcher failed!"), 4, c.detail, c.error);
        EXPECT_EQ(text, QStringLiteral("[Error]  Id:17 (14:03:27.125)") + c.expected);
    }
}

TEST(Logs, LevelNames)
{
    // Levels are single bits, and 8 and 16 share a name. A value that is no single level, such as
    // 3 (1 and 2 together) or 0, gives the question marks.
    const std::pair<int, const char*> cases[] = {{1, "Info"},  {2, "Warning"}, {4, "Error"},    {8, "Debug"},
                                                 {16, "Debug"}, {32, "Init"},   {64, "InfoData"}, {3, "???"},
                                                 {0, "???"}};
    for (const auto& [level, name] : cases) EXPECT_EQ(TLogs::GetLevelName(level), QString::fromLatin1(name));
}

TEST(Logs, FileHoldsMarkedScrambledEntriesWithTheirNumbers)
{
    TTestDir dir;
    bool zipped = false;
    const QStringList records = RunLog(dir, 2, [](TLogs& log) {
        log.Log(kSrc, 12, kFn, QStringLiteral("first"), llInfo, QStringLiteral("/a/b.jpg"), 2);
        log.Log(kSrc, 0, kFn, QStringLiteral("second"), llWarning, QString(), -1);
    }, &zipped);
    EXPECT_TRUE(zipped);
    ASSERT_EQ(records.size(), 5); // banner, memory, two entries, end
    // No old archive: the failed deletion used up number 0.
    const struct { int index; QString pattern; } opening[] = {
        {0, QStringLiteral("^\\[Init\\]  Id:1 \\([^)]+\\)  Th:0x[0-9A-F]+\\(\\d+\\)  File:\"Logs\"  Ln:586  Fct:\"TLogs\"\r\n"
                           "Desc: <Beginning of logs> ZQM v8\\.001 x64 Date:[1-9]\\d{3}/[1-9]\\d?/[1-9]\\d?\r\n\r\n$")},
        {1, QStringLiteral("^\\[Init\\]  Id:2 [^\r\n]*  File:\"Logs\"  Ln:588  Fct:\"TLogs\"\r\nDesc: Memory\r\nDump: \\[")},
        {4, QStringLiteral("^\\[Init\\]  Id:5 [^\r\n]*  File:\"Logs\"  Ln:605  Fct:\"~TLogs\"\r\nDesc: <End of logs>\r\nDump: \\[")},
    };
    // The Ln values in these patterns are literal, so the log has to report exactly 586, 588 and
    // 605 for its own records. The date pattern refuses leading zeros: a month is written 3, not
    // 03.
    for (const auto& o : opening)
        EXPECT_TRUE(QRegularExpression(o.pattern).match(records[o.index]).hasMatch()) << records[o.index].toStdString();
    const QRegularExpression first(QStringLiteral(
        "^\\[Info\\]  Id:3 \\(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\)  Th:0x[0-9A-F]+\\(\\d+\\)  File:\"Unit\"  Ln:12  "
        "Fct:\"Fn\"\r\nDesc: first\r\nGetLastError\\(\\)=0x2: [^\r\n]+\r\nDump: \\[/a/b.jpg\\]\r\n\r\n$"));
    EXPECT_TRUE(first.match(records[2]).hasMatch()) << records[2].toStdString();
    const QRegularExpression second(
        QStringLiteral("^\\[Warning\\]  Id:4 \\(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\)\r\nDesc: second\r\n\r\n$"));
    EXPECT_TRUE(second.match(records[3]).hasMatch()) << records[3].toStdString();
}

TEST(Logs, DetailSettingsSelectTheirLevels)
{
    // One entry is logged at each level under each setting, and the message "L" plus the level
    // tells them apart afterwards. The written levels add up to the masks 0, 49, 55 and 119; level
    // 8 is in none of them.
    const int levels[] = {1, 2, 4, 8, 16, 32, 64};
    const struct { int setting; QSet<int> written; } cases[] = {
        {0, {}},
        {1, {1, 16, 32}},
        {2, {1, 2, 4, 16, 32}},
        {3, {1, 2, 4, 16, 32, 64}},
    };
    for (const auto& c : cases) {
        TTestDir dir;
        const QStringList records = RunLog(dir, c.setting, [&](TLogs& log) {
            for (int level : levels) log.Log(kSrc, 1, kFn, QStringLiteral("L%1").arg(level), level, QString(), -1);
        });
        for (int level : levels)
            EXPECT_EQ(WithMessage(records, QStringLiteral("L%1").arg(level)).size(), c.written.contains(level) ? 1 : 0)
                << "setting " << c.setting << " level " << level;
        // Setting 0 silences the log's own records as well, so not even the beginning and end
        // remain, yet reading the folder back must still succeed.
        if (c.setting == 0) {
            EXPECT_TRUE(records.isEmpty());
        }
        // A level that the mask leaves out takes no number. Setting 1 excludes warnings, so the
        // one about the missing old archive is skipped before counting and the first record gets
        // 0; under setting 2 the same record gets 1.
        if (c.setting == 1) {
            EXPECT_EQ(EntryNumber(records.value(0)), 0); // the warning was not counted
        }
    }
}

TEST(Logs, SetLevelOutOfRangeKeepsTheMask)
{
    TTestDir dir;
    const QStringList records = RunLog(dir, 2, [](TLogs& log) {
        log.SetLevel(3);
        // 4 is outside the range 0 to 3 and must change nothing. Level llInfoData is written under
        // setting 3 alone, so the entry "data" shows that the mask of the call before is still in
        // force.
        log.SetLevel(4);
        log.Log(kSrc, 1, kFn, QStringLiteral("data"), llInfoData, QString(), -1);
        log.SetLevel(0);
        log.Log(kSrc, 1, kFn, QStringLiteral("muted"), llError, QString(), -1);
        // The setting in force when the log closes also decides about its closing record, so
        // logging is switched on again before the body returns.
        log.SetLevel(2);
    });
    EXPECT_EQ(WithMessage(records, QStringLiteral("data")).size(), 1);
    EXPECT_EQ(WithMessage(records, QStringLiteral("muted")).size(), 0);
}

TEST(Logs, DeferredEntriesComeLastBeforeTheEnd)
{
    TTestDir dir;
    const QStringList records = RunLog(dir, 2, [](TLogs& log) {
        // The last argument defers the entry. In a fresh folder at setting 2 it takes number 3 and
        // "immediate" takes 4, but the file holds 4 before 3, with the end record after both.
        log.Log(kSrc, 1, kFn, QStringLiteral("deferred"), llInfo, QString(), -1, true);
        log.Log(kSrc, 1, kFn, QStringLiteral("immediate"), llInfo, QString(), -1, false);
    });
    ASSERT_GE(records.size(), 3);
    EXPECT_TRUE(records[records.size() - 3].contains(QStringLiteral("Desc: immediate")));
    EXPECT_TRUE(records[records.size() - 2].contains(QStringLiteral("Desc: deferred")));
    EXPECT_TRUE(records.last().contains(QStringLiteral("Desc: <End of logs>")));
    // Numbered when logged, not when written.
    EXPECT_LT(EntryNumber(records[records.size() - 2]), EntryNumber(records[records.size() - 3]));
}

TEST(Logs, AnEntryTooLongForOneRecordIsSplitAndReadsBackWhole)
{
    TTestDir dir;
    // The length of a record is stored in one 16-bit unit, which cannot hold more than 65535, so
    // 70000 characters force a split.
    const QString detail(70000, QLatin1Char('x'));
    const QStringList records = RunLog(dir, 2, [&](TLogs& log) {
        log.Log(kSrc, 1, kFn, QStringLiteral("long"), llInfo, detail, -1);
    });
    int at = -1;
    for (int i = 0; i < records.size(); ++i)
        if (records[i].contains(QStringLiteral("Desc: long"))) at = i;
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, records.size());
    // The second part has no head of its own, so it is found by its position directly after the
    // first. Joining the two must restore the detail without a lost, doubled or added character at
    // the seam.
    const QString whole = records[at] + records[at + 1];
    EXPECT_TRUE(whole.endsWith(QStringLiteral("Dump: [") + detail + QStringLiteral("]\r\n\r\n")));
}

TEST(Logs, ManyThreadsLoseAndInterleaveNothing)
{
    TTestDir dir;
    const int threads = 8;
    const int each = 400;
    const QStringList records = RunLog(dir, 2, [&](TLogs& log) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&log, t] {
                for (int i = 0; i < each; ++i)
                    log.Log(kSrc, 5, kFn, QStringLiteral("t%1-%2").arg(t).arg(i), llInfo, QStringLiteral("d"), -1);
            });
        // All writers must have finished before the body returns, because RunLog destroys the log
        // right after it.
        for (auto& th : pool) th.join();
    });
    QSet<QString> seen;
    int last = -1;
    for (const QString& r : records) {
        const int n = EntryNumber(r);
        // Strictly rising numbers in file order show that taking a number and writing the entry
        // are not torn apart by another thread. Starting from -1 also makes a record without a
        // readable head fail, since -1 is not greater than -1.
        ASSERT_GT(n, last) << "entries out of order";
        last = n;
        // Anchored at the end of the record, so text of another entry mixed into this one prevents
        // the match. The set then has to hold all 8 * 400 = 3200 different messages.
        const auto m = QRegularExpression(QStringLiteral("Desc: (t\\d+-\\d+)\r\nDump: \\[d\\]\r\n\r\n$")).match(r);
        if (m.hasMatch()) seen.insert(m.captured(1));
    }
    EXPECT_EQ(seen.size(), threads * each);
}

TEST(Logs, ProcessWideLogIsANoOpOnceFreed)
{
    TTestDir dir;
    SetLogs(std::make_shared<TLogs>(2, dir.Path()));
    SV_LOG(QStringLiteral("while open"), llInfo, QString(), -1);
    // The pointer made above was handed over without a copy being kept here, so freeing drops the
    // test's log and its destructor packs the file; the archive checked at the end is the proof.
    FreeLogs();
    SV_LOG(QStringLiteral("after free"), llInfo, QString(), -1); // must not crash
    EXPECT_EQ(GetLogs(), nullptr);
    EXPECT_TRUE(QFile::exists(dir.File(QStringLiteral("Logs.zip"))));
}

TEST(Logs, APostedRecordWhoseWindowGoesIsFreed)
{
    TTestDir dir;
    TLogs log(2, dir.Path());
    // Both ways of posting are covered: at once, and after a delay that is still running when the
    // window goes.
    for (const int delayMs : {0, 20}) {
        // The record shares the message's text: while it lives the text is not ours alone.
        const QString message = QString::fromLatin1("for nobody");
        // The handler does nothing, and the test runs no events between posting and unregistering,
        // so the record is still under way when its window disappears.
        const HWND window = RegisterWindow([](TMessage&) {});
        log.SetWindow(window);
        log.PostEntry(kSrc, 1, kFn, message, llInfo, QString(), -1, false, delayMs);
        // Guards the test itself: the text must be shared at this point, or its being unshared
        // later would prove nothing. This is why the message is built with fromLatin1; a
        // QStringLiteral lives in static data and would not report itself detached even after the
        // record was gone.
        EXPECT_FALSE(message.isDetached()) << delayMs;
        UnregisterWindow(window);
        log.SetWindow(0);
        QElapsedTimer waited;
        // Freeing may need the event loop, for a queued message or a timer, so events are run in
        // short slices until the text belongs to this test alone or the time limit is reached.
        waited.start();
        while (!message.isDetached() && waited.elapsed() < kHangMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(message.isDetached()) << delayMs;
    }
}

TEST(Logs, AHandMadeRecordReadsBackAndTheScramblerWritesItUnitForUnit)
{
    // "Hi \u00E9!\r\n" (n = 7) with key 245, worked out by hand: units 0/6 and 2/4 swapped, then
    // each XORed with 7 + table[j] for j = 252, 253, 254, 0, 1, 2, 3 (the start (n + key) mod
    // 255 and the wrap after 254); headers key ^ mask ^ n and key ^ mask.
    const QString text = QStringLiteral("Hi \u00E9!\r\n");
    const char16_t scrambled[] = {0xA531, 0xA536, 0x7E09, 0x35F7, 0xD542, 0x656A, 0xD0D2, 0x4B3A, 0xC824};
    // The worked numbers depend on these table entries, so a changed table fails here first. For
    // example, after the swap the first unit is the line feed 0x0A; 7 + 32252 = 32259 = 0x7E03,
    // and XOR with 0x0A gives 0x7E09, the third unit of the array.
    EXPECT_EQ(charcrypt::kTable[252], 32252);
    EXPECT_EQ(charcrypt::kTable[0], 25980);

    // The file: byte-order mark, start marker, the scrambled units, end marker, little-endian.
    const QByteArray file("\xFF\xFE\x02\x00\x1E\x00\x07\x00\x31\xA5\x36\xA5\x09\x7E\xF7\x35\x42\xD5\x6A\x65"
                          "\xD2\xD0\x3A\x4B\x24\xC8\x07\x00\x1E\x00\x02\x00",
                          32);
    // The length 32 is given with the bytes because they contain zeros, at which a plain C string
    // would end. It is 2 for the byte-order mark, 6 for each marker and 18 for the nine units.
    TTestDir dir;
    QFile out(dir.File(QStringLiteral("Logs.dat")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(file), file.size());
    out.close();
    const TLogContent content = ReadLogFile(out.fileName());
    ASSERT_TRUE(content.Ok) << content.Error.toStdString();
    EXPECT_EQ(content.Records, QStringList{text});

    // The key is random: scramble until it comes out as 245, then every unit must match.
    QString encoded;
    // Unit 1 holds the key under a fixed mask, so comparing it alone tells whether the key is the
    // wanted one. The size test keeps the first pass from indexing the still empty string, and the
    // limit ends the loop if the key does not turn up.
    for (int i = 0; i < 100000 && (encoded.size() < 2 || encoded[1].unicode() != scrambled[1]); ++i)
        encoded = CharCryptEncode(text);
    // Two headers and the seven units of the text.
    ASSERT_EQ(encoded.size(), 9);
    EXPECT_EQ(encoded, QString(reinterpret_cast<const QChar*>(scrambled), 9));
}

// Reading a packed log back starts the unpacker. Under the thread checker the main thread's
// locks must still be seen afterwards, or every later thread test reports races that are not
// there (a clone that shares the address space, as QProcess starts, hid them).
TEST(Logs, ReadingAPackedLogBackLeavesTheMainThreadsLocksSeen)
{
    TTestDir dir;
    {
        TLogs log(2, dir.Path());
        log.Log(kSrc, 1, kFn, QStringLiteral("packed"), llInfo, QString(), -1);
    }
    ASSERT_TRUE(QFile::exists(dir.File(QStringLiteral("Logs.zip"))));
    // The block above has ended, so the log is closed and packed, and this read has to go through
    // the archive.
    const TLogContent content = ReadLogFolder(dir.Path());
    ASSERT_TRUE(content.Ok) << content.Error.toStdString();
    EXPECT_EQ(WithMessage(content.Records, QStringLiteral("packed")).size(), 1);

    // Handed over by the lock alone: the reader starts before the write.
    std::mutex lock;
    int value = 0;
    // The value is a plain int, touched under the lock while both threads run. The reader releases
    // the lock on each pass, which lets the main thread in. If the checker missed the main
    // thread's locking, it would report a race on the value here.
    std::thread reader([&] {
        for (;;) {
            std::lock_guard<std::mutex> guard(lock);
            if (value != 0) break;
        }
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        value = 1;
    }
    reader.join();
    EXPECT_EQ(value, 1);
}

TEST(Logs, ArchiveIsValidAndTheNextStartDeletesIt)
{
    TTestDir dir;
    { TLogs log(2, dir.Path()); }
    const QString zip = dir.File(QStringLiteral("Logs.zip"));
    ASSERT_TRUE(QFile::exists(zip));
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("Logs.dat"))));
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    ASSERT_FALSE(sevenZip.isEmpty());
    QProcess test;
    // "l" lists the archive, "-slt" adds the technical details with the method, and "t" unpacks in
    // memory and verifies the checksums. "-spd" switches off wildcard matching and "--" ends the
    // switches, so the path is taken literally.
    test.start(sevenZip, {QStringLiteral("l"), QStringLiteral("-spd"), QStringLiteral("--"), zip});
    ASSERT_TRUE(test.waitForFinished(60000));
    EXPECT_EQ(test.exitCode(), 0);
    EXPECT_TRUE(test.readAllStandardOutput().contains("Logs.dat"));
    QProcess method;
    method.start(sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-spd"), QStringLiteral("--"), zip});
    ASSERT_TRUE(method.waitForFinished(60000));
    EXPECT_TRUE(method.readAllStandardOutput().contains("Method = Deflate"));
    QProcess check;
    check.start(sevenZip, {QStringLiteral("t"), QStringLiteral("-spd"), QStringLiteral("--"), zip});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0);

    TLogs second(2, dir.Path());
    // Checked while the second log is open: its constructor has removed the old archive, and its
    // destructor will pack a new one under the same name.
    EXPECT_FALSE(QFile::exists(zip));
    EXPECT_EQ(second.GetFileName(true), zip);
    EXPECT_EQ(second.GetFileName(false), dir.File(QStringLiteral("Logs.dat")));
}

// A log left unpacked by a run that did not end in order is packed aside before the new log
// begins, which says where it is, or that it could not be kept.
TEST(Logs, AnUnpackedLogOfACrashedRunIsKeptAndANewOneBegins)
{
    // Not in the log's format on purpose, since the old file has to be kept byte for byte whatever
    // it contains.
    const QByteArray crashed(10000, 'z');
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "kept" : "no room for it");
        TTestDir dir;
        fixtures::Write(dir.File(QStringLiteral("Logs.dat")), crashed);
        const QString kept = dir.File(QLatin1String(logfile::kUnendedArchive));
        // A folder in its place cannot be replaced by the archive.
        if (!room) {
            ASSERT_TRUE(QDir().mkpath(kept));
            fixtures::Write(kept + QStringLiteral("/taken"), "taken");
        }
        const QStringList records = RunLog(dir, 2, [](TLogs&) {});
        // Beginning, memory and end, plus one warning about the old log. The count is the same in
        // both cases: failing to keep the old log must not stop the new one.
        EXPECT_EQ(records.size(), 4);
        const QString isKept = QStringLiteral("The log of the last session, which did not end in order, is kept");
        const QString notKept = QStringLiteral("The log of the last session, which did not end in order, cannot be kept");
        const QStringList told = WithMessage(records, room ? isKept : notKept);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("[Warning]")));
        if (!room) continue;
        EXPECT_TRUE(told[0].contains(QStringLiteral("Dump: [") + kept + QLatin1Char(']')));
        const QString unpacked = dir.File(QStringLiteral("unpacked"));
        ASSERT_TRUE(QDir().mkpath(unpacked));
        (void)ReadLogArchive(kept, unpacked); // not a log the reader knows: only its bytes count
        EXPECT_EQ(fixtures::Read(unpacked + QStringLiteral("/Logs.dat")), crashed);
    }
}

TEST(Logs, AFolderThatCannotBeCreatedRaises)
{
    TTestDir dir;
    // A plain file stands where a parent folder would be needed, so creating "file/logs" has to
    // fail.
    QFile blocker(dir.File(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        TLogs log(2, dir.File(QStringLiteral("file/logs")));
        FAIL() << "no exception";
    } catch (const ExceptionEx& e) {
        const QString folder = dir.File(QStringLiteral("file/logs"));
        // The message shows the error as an unsigned 32-bit number: an error of -2 would read
        // 4294967294.
        EXPECT_EQ(e.Message, QStringLiteral("Cannot create folder for logs:") + folder + QStringLiteral(" Error=") +
                                 QString::number(static_cast<uint32_t>(e.Error)));
        EXPECT_EQ(e.File, QStringLiteral("Logs"));
        EXPECT_EQ(e.Line, 567);
        EXPECT_EQ(e.Function, QStringLiteral("TLogs"));
        EXPECT_EQ(e.Level, 4);
        // The detail names the data folder of the program, not the folder that was asked for,
        // which is in the message.
        EXPECT_EQ(e.Detail, GetAppDataDir());
        EXPECT_NE(e.Error, 0);
    }
}
