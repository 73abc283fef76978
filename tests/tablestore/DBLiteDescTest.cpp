/*
 * Checks how a database of six tables opens, backs itself up, recovers, clears and closes, judged
 * by table states, row counts, files on disk and log texts. Most tests open once to create the
 * files, call Reopen to begin a new run over them, spoil or lock something, and open again. Reopen
 * only builds the database object, which leaves the gap in which files can be changed. TA opens
 * inside Open and decides its answer; the five data tables follow on threads, and their outcome
 * shows only in GetOpenState. CloseAndReadLog destroys the database, so whatever is asked of Db
 * must come before it.
 */
#include "DBLiteDescTestKit.h"

#include <QDir>
#include <QThread>

#include <sys/file.h>

#include <shared_mutex>

#include <thread>

namespace {

// In the order of db.Tables, TA first, and not by name; comparisons with FilesIn therefore go
// through Sorted.
QStringList SixNames()
{
    return {QStringLiteral("TA.dbl"),   QStringLiteral("TF.dbl"),   QStringLiteral("TISH.dbl"),
            QStringLiteral("TVSH.dbl"), QStringLiteral("TASH.dbl"), QStringLiteral("TM.dbl")};
}

// Hidden files are included, so a leftover with a leading dot would show up too. The second sort
// puts the names in QString's own order, the one Sorted uses, whatever order QDir gave.
QStringList FilesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.sort();
    return names;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// The files of the backup set, by identity: a file replaced gets a new one.
std::vector<ino_t> BackupInodes(const QString& backup)
{
    std::vector<ino_t> list;
    for (const QString& name : SixNames()) {
        // Zeroed first, so a failed stat adds inode 0 and the list still has one entry for each
        // name.
        struct stat st {};
        EXPECT_EQ(::stat(FileNameToBytes(backup + QLatin1Char('/') + name).constData(), &st), 0) << name.toStdString();
        list.push_back(st.st_ino);
    }
    return list;
}

} // namespace

TEST(DBLiteDesc, TheSixTablesAndTheirRowSizes)
{
    TTestDir dir;
    TDBLiteDesc db(dir.File(QStringLiteral("DB")));
    ASSERT_EQ(db.Tables.size(), 6u);
    struct Expected {
        TDBTable* table;
        const char* name;
        int32_t columns;
        uint16_t version;
        uint8_t reuse;
        int32_t dataSize, minRow, maxRow;
    };
    // A full row is its data plus 16 bytes: 1064 + 16 = 1080 for TA, 96 + 16 = 112 for TF. TM,
    // which has variable columns, carries its largest sizes as negative numbers, 525 + 16 = 541,
    // while its smallest row stays positive at 41.
    const Expected cases[] = {
        {db.TA, "TA", 21, 8, 1, 1064, 1080, 1080},  {db.TF, "TF", 25, 9, 0, 96, 112, 112},
        {db.TISH, "TISH", 3, 2, 0, 16, 32, 32},     {db.TVSH, "TVSH", 6, 3, 0, 16, 32, 32},
        {db.TASH, "TASH", 2, 2, 0, 8, 24, 24},      {db.TM, "TM", 11, 2, 0, -525, 41, -541},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Expected& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db.Tables[i].get(), c.table);
        EXPECT_EQ(c.table->Name, QString::fromLatin1(c.name));
        EXPECT_EQ(c.table->ColumnCount, c.columns);
        EXPECT_EQ(c.table->TableVersion, c.version);
        EXPECT_EQ(c.table->ReuseFreeSpace, c.reuse);
        EXPECT_EQ(c.table->DataSize, c.dataSize);
        EXPECT_EQ(c.table->MinRowSize, c.minRow);
        EXPECT_EQ(c.table->MaxRowSize, c.maxRow);
        EXPECT_EQ(c.table->State.load(), TDBTable::stClosed);
    }
    // Number columns sit at multiples of their width; the named ones where the scan engine reads them.
    EXPECT_EQ(db.TA->ColumnOffsets[7] - 16, 56);
    EXPECT_EQ(db.TA->ColumnOffsets[8] - 16, 58);
    // The last columns close the data exactly: 1056 leaves 8 bytes of TA's 1064, and 92 leaves 4
    // bytes of TF's 96.
    EXPECT_EQ(db.TA->ColumnOffsets[20] - 16, 1056);
    EXPECT_EQ(db.TF->ColumnOffsets[14] - 16, 64);
    EXPECT_EQ(db.TF->ColumnOffsets[24] - 16, 92);
    EXPECT_EQ(db.TF->Columns[24].Sequence, dblite::seqSeq32);
    EXPECT_EQ(db.TM->FirstVarColumn, 6);
    EXPECT_EQ(db.TM->ColumnOffsets[5] - 16, 18);
    // Nothing is touched before Open, and a database that never opened is not usable.
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("DB"))));
    EXPECT_EQ(db.GetOpenState(), TDBLiteDesc::osFailed);
    EXPECT_FALSE(db.CheckStub());
}

TEST(DBLiteDesc, BackupFileNamesComeFromTheBackupFolder)
{
    struct Case {
        const char* folder;
        const char* backup; // empty: the default beside the folder
        const char* expected;
    };
    // Only the end of the path may change: in "/home/u/DB/data/DB" the earlier DB stays as it is.
    // None of these folders has to exist, because the name is made without opening anything.
    const Case cases[] = {
        {"/home/u/DB/data/DB", "", "/home/u/DB/data/DB_BCK/TF.dbl"},
        {"/x/DB", "", "/x/DB_BCK/TF.dbl"},
        {"/a/DB/b/DB", "/a/DB/b/DB_BCK", "/a/DB/b/DB_BCK/TF.dbl"},
        {"/data/tables", "/elsewhere/copies", "/elsewhere/copies/TF.dbl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TDBLiteDesc db(QString::fromUtf8(c.folder), QString::fromUtf8(c.backup));
        EXPECT_EQ(db.GetBackupFileName(*db.TF), QString::fromUtf8(c.expected));
    }
}

// With no files from an earlier run there is nothing to copy, so the backup folder stays empty
// even though the opening succeeds.
TEST_F(DBLiteDescRun, FirstRunCreatesEverythingAndCopiesNothing)
{
    EXPECT_EQ(OpenAndWait(), 0);
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    EXPECT_EQ(FilesIn(Folder), Sorted(SixNames()));
    EXPECT_TRUE(FilesIn(Backup).isEmpty());
    // TA holds the data-version row, and only once however often it opens.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(RowCount(*Db->TA), 1u);
        // The lock covers both the scan and the reading of the field, since the row pointer leads
        // into the table. It is released before CloseAndReadLog destroys the table that owns it.
        std::shared_lock<TRMWLockEx2> reading(Db->TA->Lock);
        // Looks for the row whose column 7 is 32; the data version, 7, is in its column 8.
        const uint8_t* row = Db->TA->FindRowScan(7, 32);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Db->TA->GetFieldInt64(row, 8), 7u);
        reading.unlock();
        // Only the first pass closes and reopens; the second looks at what the new run found. The
        // log is read before Reopen because each run writes a log folder of its own.
        if (run == 0) {
            const QString log = CloseAndReadLog();
            EXPECT_TRUE(log.contains(QStringLiteral("Missing file ") + Backup + QStringLiteral("/TF.dbl"))) << Utf8(log);
            EXPECT_TRUE(log.contains(QStringLiteral("TFILES TISH TVSH TASH TMETA have been opened on the second try.")));
            EXPECT_TRUE(log.contains(QStringLiteral("DBLite:DBLite starting procedure finished\r\nDump: [Error=0]")));
            Reopen();
            ASSERT_EQ(OpenAndWait(), 0);
        }
    }
}

TEST_F(DBLiteDescRun, AWrongDataVersionStopsTheOpeningAndKeepsTheFiles)
{
    ASSERT_EQ(OpenAndWait(), 0);
    {
        // Stores version 6 where 7 is expected. The passage refers to a table of Db, so its block
        // has to end before Reopen destroys Db.
        TDBWritePassage passage(*Db->TA);
        EXPECT_TRUE(Db->TA->UpdateFieldInt(Db->TA->FindRowScan(7, 32), 8, 6));
    }
    Reopen();
    // Read after Reopen has closed the first run, so the comparison at the end starts from the
    // file as it was left at rest.
    const QByteArray tf = ReadFileBytes(Folder + QStringLiteral("/TF.dbl"));
    EXPECT_EQ(Db->Open(0, false), 5);
    EXPECT_EQ(Db->TA->State.load(), TDBTable::stLevel2);
    EXPECT_EQ(RowCount(*Db->TA), 1u);
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(Db->Tables[i]->State.load(), TDBTable::stClosed);
    // After a refusal nothing moves the state on from osOpening. Whoever waits on the state must
    // look at Open's answer first, as OpenAndWait does, or the wait would run to its limit.
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpening);
    const QString log = CloseAndReadLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Fct:\"CheckVERSION_DBDATA\"\r\nDesc: DBLite failed! Bad Version DB "
                                            "Data\r\nDump: [Version=6 Expected=7]")))
        << Utf8(log);
    EXPECT_EQ(ReadFileBytes(Folder + QStringLiteral("/TF.dbl")), tf);
}

TEST_F(DBLiteDescRun, ClearingEmptiesTheDataTablesAndKeepsTA)
{
    ASSERT_EQ(OpenAndWait(), 0);
    for (uint64_t n = 1; n <= 50; ++n) ASSERT_NE(InsertFileRow(*Db->TF, n), nullptr);
    ASSERT_NE(InsertSubHashRow(*Db->TISH, 1, 99), nullptr);
    // The answer lists the tables that refused, so an empty list means all five were emptied. They
    // are back at level 2 without another Open.
    EXPECT_TRUE(Db->ClearDataTables().isEmpty());
    EXPECT_EQ(RowCount(*Db->TA), 1u);
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(RowCount(*Db->Tables[i]), 0u) << i;
        EXPECT_EQ(Db->Tables[i]->State.load(), TDBTable::stLevel2) << i;
    }
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
}

TEST_F(DBLiteDescRun, ATableWhoseRowsAreHeldRefusesAndIsNamed)
{
    ASSERT_EQ(OpenAndWait(), 0);
    for (uint64_t n = 1; n <= 3; ++n) ASSERT_NE(InsertFileRow(*Db->TF, n), nullptr);
    ASSERT_NE(InsertSubHashRow(*Db->TISH, 1, 99), nullptr);
    Db->TF->ItemHolders.fetch_add(1); // a search's item points at a row
    // One held table doesn't stop the rest: TF keeps its 3 rows, while TISH is emptied in the same
    // call.
    EXPECT_EQ(Db->ClearDataTables(), QStringList{Db->TF->Name});
    EXPECT_EQ(RowCount(*Db->TF), 3u);
    EXPECT_EQ(RowCount(*Db->TISH), 0u);
    // Gives the hold back, so the count is balanced again before the fixture destroys the table.
    Db->TF->ItemHolders.fetch_sub(1);
}


TEST_F(DBLiteDescRun, SecondRunCopiesTheWholeSetBetweenTheTwoLevels)
{
    ASSERT_EQ(OpenAndWait(), 0);
    Reopen();
    // A stray file in the old set does not survive: the set is replaced whole.
    ASSERT_TRUE(QFile(Backup + QStringLiteral("/TX.dbl")).open(QIODevice::WriteOnly));
    ASSERT_EQ(OpenAndWait(), 0);
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    EXPECT_EQ(FilesIn(Backup), Sorted(SixNames()));
    // The copies are gathered in a folder ending in .new beside the old set; none may remain once
    // the set is in place.
    EXPECT_FALSE(QFileInfo::exists(Backup + QStringLiteral(".new")));
    const QString log = CloseAndReadLog();
    const qsizetype level1 = log.indexOf(QStringLiteral("DbLite: Open Level 1"));
    const qsizetype backup = log.indexOf(QStringLiteral("DbLite: End DB backup"));
    const qsizetype level2 = log.indexOf(QStringLiteral("DbLite: Open Level 2"));
    // The copy has to fall after level 1 and before level 2. indexOf answers -1 for a missing
    // text, so the first test and the two comparisons together also prove that all three lines are
    // there.
    EXPECT_TRUE(level1 >= 0 && level1 < backup && backup < level2) << Utf8(log);
    for (const char* name : {"TF", "TISH", "TVSH", "TASH", "TM"})
        EXPECT_TRUE(log.contains(QStringLiteral("DB %1 info").arg(QLatin1String(name)))) << name;
    EXPECT_FALSE(log.contains(QStringLiteral("Recovery")));
}

TEST_F(DBLiteDescRun, ABackupThatCannotBeWrittenLeavesThePreviousSetWhole)
{
    ASSERT_EQ(OpenAndWait(), 0);
    Reopen();
    ASSERT_EQ(OpenAndWait(), 0); // the first set
    auto inodes = [&] { return BackupInodes(Backup); };
    // Taken after the second opening, because the first one copies nothing and there would be no
    // set to compare with.
    const std::vector<ino_t> before = inodes();
    Reopen();
    // Something in the way of the fresh folder: no copy can be made.
    ASSERT_TRUE(QFile(Backup + QStringLiteral(".new")).open(QIODevice::WriteOnly));
    ASSERT_EQ(OpenAndWait(), 0);
    // A failed backup is not a failed opening: the tables themselves are sound, so the database
    // still becomes usable.
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    EXPECT_EQ(FilesIn(Backup), Sorted(SixNames()));
    EXPECT_EQ(inodes(), before); // not one file of the old set replaced
    EXPECT_TRUE(CloseAndReadLog().contains(QStringLiteral("DbLite: DB backup failed!")));
}

// A copy that fails part-way through the set, in the middle or at its last file: the set made
// before stays whole and nothing of the new one is left behind.
TEST_F(DBLiteDescRun, ABackupFailingPartWayLeavesThePreviousSetWhole)
{
    ASSERT_EQ(OpenAndWait(), 0);
    Reopen();
    ASSERT_EQ(OpenAndWait(), 0); // the first set
    const std::vector<ino_t> before = BackupInodes(Backup);
    // The set has six files, so 3 fails with two copies made and 6 fails with five.
    for (const int failing : {3, 6}) {
        SCOPED_TRACE(failing);
        Reopen();
        {
            // The fault is confined to this block and so to one opening. ENOSPC makes the copy
            // fail as a full disk would.
            TSysFault fault(&TDBLiteSysCalls::CopyFile, &TSysFault::CopyFile, failing, ENOSPC);
            ASSERT_EQ(OpenAndWait(), 0);
            EXPECT_EQ(TSysFault::Countdown, 0) << "the copy that fails was reached";
        }
        EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
        EXPECT_EQ(FilesIn(Backup), Sorted(SixNames()));
        EXPECT_EQ(BackupInodes(Backup), before);
        EXPECT_FALSE(QFileInfo::exists(Backup + QStringLiteral(".new")));
        EXPECT_TRUE(CloseAndReadLog().contains(QStringLiteral("DbLite: DB backup failed!")));
    }
}

// The first run writes TISH row 1, and the second copies it and then adds TISH row 2 and a TF row.
// The third finds TASH damaged and takes the data tables back from the copy. That leaves one row
// in TISH, with hash 0xAAAA, and none in TF, although neither of those files was harmed.
TEST_F(DBLiteDescRun, ADamagedDataTableIsRestoredFromTheBackup)
{
    ASSERT_EQ(OpenAndWait(), 0);
    ASSERT_NE(InsertSubHashRow(*Db->TISH, 1, 0xAAAA), nullptr);
    Reopen();
    ASSERT_EQ(OpenAndWait(), 0); // copies the row above
    ASSERT_NE(InsertSubHashRow(*Db->TISH, 2, 0xBBBB), nullptr);
    ASSERT_NE(InsertFileRow(*Db->TF, 7), nullptr);
    Reopen();
    // Done while the database is closed. The four bytes replaced are the DBLT with which a sound
    // file begins.
    PatchFile(Folder + QStringLiteral("/TASH.dbl"), 0, QByteArray("XXXX"));
    ASSERT_EQ(OpenAndWait(), 0);
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    EXPECT_EQ(ReadFileBytes(Folder + QStringLiteral("/TASH.dbl")).left(4), QByteArray("DBLT"));
    // All five come from the same copy: what was written since is gone from every one.
    EXPECT_EQ(RowCount(*Db->TISH), 1u);
    EXPECT_EQ(Db->TISH->GetFieldInt64(Db->TISH->FindRowScan(0, 1), 2), 0xAAAAu);
    EXPECT_EQ(RowCount(*Db->TF), 0u);
    const QString log = CloseAndReadLog();
    EXPECT_TRUE(log.contains(QStringLiteral("DbLite: DB Backup Recovery succeed!"))) << Utf8(log);
    EXPECT_FALSE(log.contains(QStringLiteral("will be recreated")));
    EXPECT_TRUE(log.contains(QStringLiteral("Table=TASH eObjectError=3")));
}

// TF is the damaged table in both cases, yet the copy that is spoiled belongs to TASH or TVSH. The
// data tables are restored together or not at all, so one bad copy rules out the set and all five
// are made anew.
TEST_F(DBLiteDescRun, ADamagedTableWithoutItsCopyRecreatesTheDataTables)
{
    struct Case {
        const char* what;
        std::function<void(const QString& backup)> spoil;
        const char* logged;
    };
    const Case cases[] = {
        {"copy missing", [](const QString& b) { QFile::remove(b + QStringLiteral("/TASH.dbl")); },
         "Missing file "},
        {"copy damaged", [](const QString& b) { PatchFile(b + QStringLiteral("/TVSH.dbl"), 5, QByteArray("S")); },
         "OjectError=4 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs sound tables and a whole backup set again, and the case before has just
        // ruined both.
        StartOver();
        ASSERT_EQ(OpenAndWait(), 0);
        Reopen();
        // This second opening makes the set that spoil then harms.
        ASSERT_EQ(OpenAndWait(), 0);
        Reopen();
        c.spoil(Backup);
        PatchFile(Folder + QStringLiteral("/TF.dbl"), 0, QByteArray("XXXX"));
        ASSERT_EQ(OpenAndWait(), 0);
        EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
        const QString log = CloseAndReadLog();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << Utf8(log);
        EXPECT_TRUE(log.contains(QStringLiteral("DBLite. TFILES TISH TVSH TASH TMETA will be recreated.")));
        // Recreating the tables counts as success, so the procedure still ends with error 0.
        EXPECT_TRUE(log.contains(QStringLiteral("starting procedure finished\r\nDump: [Error=0]")));
    }
}

TEST_F(DBLiteDescRun, ATableHeldByAnotherProcessEndsTheOpeningUnchanged)
{
    ASSERT_EQ(OpenAndWait(), 0);
    Reopen();
    const QByteArray before = ReadFileBytes(Folder + QStringLiteral("/TVSH.dbl"));
    {
        // An flock on its own open file stands for the other process.
        const int fd = ::open(FileNameToBytes(Folder + QStringLiteral("/TVSH.dbl")).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // An flock belongs to the open file description and not to the process, so it conflicts
        // with the database's own lock even from within this test. LOCK_NB makes it fail at once,
        // instead of hanging, if the previous run still held the file.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // Open answers 0 because TA opened; the trouble with TVSH shows only in the state.
        EXPECT_EQ(OpenAndWait(), 0);
        EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osFailed);
        // TF had already reached level 1 when TVSH stopped the opening, and it goes no further.
        EXPECT_EQ(Db->TF->State.load(), TDBTable::stLevel1);
        EXPECT_EQ(Db->TVSH->State.load(), TDBTable::stClosed);
        ::close(fd);
    }
    EXPECT_EQ(ReadFileBytes(Folder + QStringLiteral("/TVSH.dbl")), before);
    const QString log = CloseAndReadLog();
    EXPECT_TRUE(log.contains(QStringLiteral("finished\r\nDump: [Error=2]"))) << Utf8(log);
    // A file in use is not a damaged one: restoring or recreating it would destroy data another
    // process is working with.
    EXPECT_FALSE(log.contains(QStringLiteral("Recovery")));
    EXPECT_FALSE(log.contains(QStringLiteral("recreated")));
}

TEST_F(DBLiteDescRun, TheMainTableAloneDecidesWhatOpenAnswers)
{
    // Held elsewhere: answered as it is, the data tables untouched.
    ASSERT_EQ(OpenAndWait(), 0);
    Reopen();
    {
        const int fd = ::open(FileNameToBytes(Folder + QStringLiteral("/TA.dbl")).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // The same lock that leaves Open at 0 when it is on a data table is answered here with 2,
        // because TA is opened before Open returns.
        EXPECT_EQ(Db->Open(0, false), 2);
        EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpening); // never finished in this run
        for (size_t i = 1; i < 6; ++i) EXPECT_EQ(Db->Tables[i]->State.load(), TDBTable::stClosed);
        ::close(fd);
    }
    // Damaged or missing: made anew, the data tables keep their files.
    const QByteArray tf = ReadFileBytes(Folder + QStringLiteral("/TF.dbl"));
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        Reopen();
        if (remove)
            QFile::remove(Folder + QStringLiteral("/TA.dbl"));
        else
            PatchFile(Folder + QStringLiteral("/TA.dbl"), 0, QByteArray("XXXX"));
        EXPECT_EQ(OpenAndWait(), 0);
        EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
        EXPECT_EQ(ReadFileBytes(Folder + QStringLiteral("/TA.dbl")).left(4), QByteArray("DBLT"));
    }
    // Closes the last run first, so that TF is compared at rest with the bytes read before TA was
    // harmed twice.
    Db.reset();
    EXPECT_EQ(ReadFileBytes(Folder + QStringLiteral("/TF.dbl")), tf);
}

TEST_F(DBLiteDescRun, WithoutThreadsOnlyTheMainTableOpens)
{
    EXPECT_EQ(Db->Open(0, true), 0);
    EXPECT_EQ(Db->TA->State.load(), TDBTable::stLevel2);
    QThread::msleep(50); // a pause on the clock, to show that no other table opens
    // No thread was started that could finish the opening, so this state stays and must not be
    // waited on.
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpening);
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(Db->Tables[i]->State.load(), TDBTable::stClosed);
    EXPECT_EQ(FilesIn(Folder), QStringList{QStringLiteral("TA.dbl")});
}

TEST_F(DBLiteDescRun, WorkersRegisterWithTheDataTablesOnly)
{
    ASSERT_EQ(OpenAndWait(), 0);
    // The opener (this thread) was registered on its behalf.
    const uint32_t self = DBLiteCurrentThreadId();
    // ThreadViews is keyed by thread id, and each data table must hold exactly one entry for this
    // thread.
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(Db->Tables[i]->File.ThreadViews.count(self), 1u);
    uint32_t worker = 0;
    // The join ends the worker before its id and the tables' views are read below, so neither
    // needs a lock.
    std::thread([&] {
        worker = DBLiteCurrentThreadId();
        // 0 stands for the calling thread: the entry is found below under the worker's own id.
        Db->RegisterThread(0);
    }).join();
    EXPECT_EQ(Db->TA->File.ThreadViews.count(worker), 0u);
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(Db->Tables[i]->File.ThreadViews.count(worker), 1u) << i;
    // The id is given because this is another thread than the one registered, and that one has
    // already ended.
    Db->UnregisterThread(worker);
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(Db->Tables[i]->File.ThreadViews.count(worker), 0u) << i;
}

TEST_F(DBLiteDescRun, ClosingWhileTablesOpenJoinsEveryThreadAndLosesNothing)
{
    constexpr uint64_t kRows = 30000; // enough for the indexing to take a while
    ASSERT_EQ(OpenAndWait(), 0);
    for (uint64_t n = 1; n <= kRows; ++n) ASSERT_NE(InsertFileRow(*Db->TF, n), nullptr);
    Reopen();
    // Lets one opening over the full tables finish undisturbed before the interrupted ones begin.
    ASSERT_EQ(OpenAndWait(), 0);
    // Destroyed at every moment of the opening: at once, and after growing delays.
    for (int delayUs : {0, 50, 200, 1000, 3000, 10000}) {
        SCOPED_TRACE(delayUs);
        Reopen();
        ASSERT_EQ(Db->Open(0, false), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        // Destroying the database has to stop the opening wherever it stands and join its threads,
        // as they work on tables that go away with it.
        Db.reset(); // no crash, no thread left behind
        EXPECT_EQ(FilesIn(Folder), Sorted(SixNames()));
    }
    Reopen();
    ASSERT_EQ(OpenAndWait(), 0);
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    // After six interrupted openings every one of the 30000 rows must still be there, and the log
    // must show that the tables were not simply made anew.
    EXPECT_EQ(RowCount(*Db->TF), kRows);
    EXPECT_FALSE(CloseAndReadLog().contains(QStringLiteral("recreated")));
}
