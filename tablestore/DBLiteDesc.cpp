/*
 * Lays out the columns of the six tables and takes the store from closed files to a usable state.
 * Open works on the caller's thread through the main table, its data version and the checksum key,
 * then starts one level 1 thread for each data table. Each thread reports to OnTableOpened, and
 * the one that brings RunningOpenings to zero picks the next step from the tables' State and
 * LastResult. GetOpenState answers osOpening until OpenDbFinished clears Opening. Loops that skip
 * the main table rely on TA being Tables[0].
 */
#include "tablestore/DBLiteDesc.h"
#include "tablestore/DBLiteSys.h"

#include "foundation/Charcrypt.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/Logs.h"
#include "platform/Folders.h"
#include "tablestore/DBLiteFile.h"
#include "tablestore/DBLiteKey.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <shared_mutex>
#include <string_view>
#include <unistd.h>

using namespace dblite;

TDBLiteDesc* Database = nullptr;

// Blocks until the opening threads have been joined, because the destructor waits for them; the
// pointer is cleared only after that. With no database the delete does nothing.
void FreeDatabase()
{
    delete Database;
    Database = nullptr;
}

namespace {

const QString kSource = QStringLiteral("DBLiteDesc");

// A message is dropped when there is no log object, so callers need not test for one.
void Log(int32_t line, const char* function, const QString& message, int32_t level, const QString& detail)
{
    if (auto logs = GetLogs()) logs->Log(kSource, line, QString::fromUtf8(function), message, level, detail, -1);
}
// A macro rather than a function, so that __LINE__ is the line of the caller.
#define DESC_LOG(function, message, level, detail) Log(__LINE__, (function), (message), (level), (detail))

// Column names are kept scrambled among the constant data.
template <charcrypt::TStored8 S>
std::string_view Scrambled()
{
    // Static storage, one array per distinct name: the returned view points into it and stays
    // valid for the whole run. The view covers the stored bytes, not the readable name.
    static constexpr auto stored = S;
    return {reinterpret_cast<const char*>(stored.Bytes.data()), stored.Bytes.size()};
}
#define COL(name) Scrambled<charcrypt::Stored8(name, 0x3B)>()

TDBColumnDesc Column(std::string_view name, uint16_t type, uint32_t size, uint32_t index = ikNone,
                     uint32_t sequence = seqNone)
{
    return {name, type, size, index, sequence};
}

// RecordType and DataVersion are written at fixed offsets by CreateDataVersionRow, so a change to
// the columns up to and including them must be matched in the constants kColumn..., kOffset... and
// kDataSizeTA below. No column here has an index, which is why rows are found by a scan.
const TDBColumnDesc kColumnsTA[] = {
    Column(COL("Value1"), dbtUInt64, 8), Column(COL("Value2"), dbtUInt64, 8), Column(COL("Value3"), dbtUInt64, 8),
    Column(COL("Value4"), dbtUInt64, 8), Column(COL("Value5"), dbtUInt64, 8), Column(COL("Value6"), dbtUInt64, 8),
    Column(COL("Value7"), dbtUInt64, 8), Column(COL("RecordType"), dbtUInt16, 2),
    Column(COL("DataVersion"), dbtUInt16, 2), Column(COL("Value8"), dbtUInt32, 4),
    Column(COL("Value9"), dbtUInt32, 4), Column(COL("Value10"), dbtUInt16, 2), Column(COL("Flag1"), dbtUInt8, 1),
    Column(COL("Flag2"), dbtUInt8, 1), Column(COL("Value11"), dbtUInt32, 4), Column(COL("Value12"), dbtUInt32, 4),
    Column(COL("Value13"), dbtUInt64, 8), Column(COL("Value14"), dbtUInt64, 8), Column(COL("Text1"), dbtFixedText, 640),
    Column(COL("Text2"), dbtFixedText, 320), Column(COL("Value15"), dbtUInt64, 8),
};

// FileNumber takes its value from the table's 32-bit sequence: SetFieldInt ignores the value it is
// given for such a column. Key must be unique, while several rows may share one Crc2.
const TDBColumnDesc kColumnsTF[] = {
    Column(COL("Key"), dbtKey128, 16, ikBTreeUnique),
    Column(COL("Size"), dbtUInt64, 8),
    Column(COL("LastWrite"), dbtUInt64, 8),
    Column(COL("Crc1"), dbtUInt64, 8),
    Column(COL("Crc2"), dbtUInt64, 8, ikBTreeNonUnique),
    Column(COL("Crc3"), dbtUInt64, 8),
    Column(COL("AnalysisFailed"), dbtUInt8, 1),
    Column(COL("BitsOrChannels"), dbtUInt8, 1),
    Column(COL("HasCrc1"), dbtUInt8, 1),
    Column(COL("HasCrc2"), dbtUInt8, 1),
    Column(COL("HasCrc3"), dbtUInt8, 1),
    Column(COL("HasProperties"), dbtUInt8, 1),
    Column(COL("HasMeta"), dbtUInt8, 1),
    Column(COL("NoThumbnail"), dbtUInt8, 1),
    Column(COL("SignatureRows"), dbtInt16, 2),
    Column(COL("Unused"), dbtUInt8, 1),
    Column(COL("Orientation"), dbtUInt8, 1),
    Column(COL("Width"), dbtInt16, 2),
    Column(COL("Height"), dbtInt16, 2),
    Column(COL("Rate"), dbtInt32, 4),
    Column(COL("BitRate"), dbtInt32, 4),
    Column(COL("Duration"), dbtUInt32, 4),
    Column(COL("SoundDuration"), dbtUInt32, 4),
    Column(COL("Codec"), dbtUInt32, 4),
    Column(COL("FileNumber"), dbtUInt32, 4, ikNone, seqSeq32),
};

const TDBColumnDesc kColumnsTISH[] = {
    Column(COL("FileNumber"), dbtUInt32, 4, ikBTreeUniqueT2),
    Column(COL("Unused"), dbtUInt32, 4),
    Column(COL("SubHash"), dbtUInt64, 8),
};

const TDBColumnDesc kColumnsTVSH[] = {
    Column(COL("FileNumber"), dbtUInt32, 4, ikBTreeUniqueT2), Column(COL("Unused1"), dbtUInt16, 2),
    Column(COL("Unused2"), dbtUInt8, 1),                     Column(COL("Window"), dbtUInt8, 1),
    Column(COL("Time"), dbtUInt32, 4),                       Column(COL("Signature"), dbtUInt32, 4),
};

const TDBColumnDesc kColumnsTASH[] = {
    Column(COL("FileNumber"), dbtUInt32, 4, ikBTreeUniqueT2),
    Column(COL("Word"), dbtUInt32, 4),
};

// The size of a text column counts its length prefix's payload in bytes, terminator included: 100
// bytes hold at most 100 / 2 - 1 = 49 UTF-16 code units, and longer text is cut by SetFieldText.
const TDBColumnDesc kColumnsTM[] = {
    Column(COL("FileNumber"), dbtUInt32, 4, ikBTreeUnique),
    Column(COL("Taken"), dbtUInt32, 4),
    Column(COL("Latitude"), dbtFloat, 4),
    Column(COL("Longitude"), dbtFloat, 4),
    Column(COL("Altitude"), dbtInt16, 2),
    Column(COL("Unused"), dbtUInt16, 2),
    Column(COL("CameraModel"), dbtVarText8, 100),
    Column(COL("CameraSerial"), dbtVarText8, 100),
    Column(COL("Title"), dbtVarText8, 100),
    Column(COL("Album"), dbtVarText8, 100),
    Column(COL("Artist"), dbtVarText8, 100),
};

// Takes the array by reference, so a plain pointer does not compile instead of giving a wrong
// count.
template <size_t N>
constexpr int32_t Count(const TDBColumnDesc (&)[N])
{
    return static_cast<int32_t>(N);
}

// "/data/DB" gives "/data/DB_BCK". The folder must come without a trailing slash: for "/data/DB/"
// path() returns "/data/DB", and the backup would land inside the database folder.
QString DefaultBackupFolder(const QString& folder)
{
    QString parent = QFileInfo(folder).path();
    return parent + QStringLiteral("/DB_BCK");
}

// Zero-based positions in kColumnsTA: the seven Value columns before RecordType take 0 to 6.
constexpr int32_t kColumnRecordType = 7;
constexpr int32_t kColumnDataVersion = 8;
// Seven 8-byte columns come first, 7 x 8 = 56; RecordType takes 2 bytes, so DataVersion starts at
// 58.
constexpr size_t kOffsetRecordType = 56;
constexpr size_t kOffsetDataVersion = 58;
// The sum of the column sizes in kColumnsTA: 96 bytes up to Value14, then 640 + 320 for the texts
// and 8 for Value15, 1064 in all.
constexpr size_t kDataSizeTA = 1064;

// Makes the folder hold the entry of a new name, so a crash cannot undo a rename.
void SyncFolder(const QString& folder)
{
    // Best effort: if the folder cannot be opened nothing is flushed, and the result of fsync is
    // not reported to the caller.
    fsutil::TFd dir(::open(fsutil::Encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
}

// The fourth value is the table version, which goes to the table together with its columns. It is
// separate from kDataVersion, which is kept in a row of TA.
const TDBTableSchema kSchemas[] = {
    {"TA", kColumnsTA, Count(kColumnsTA), 8, TDBReuseFreeSpace::Yes},
    {"TF", kColumnsTF, Count(kColumnsTF), 9, TDBReuseFreeSpace::No},
    {"TISH", kColumnsTISH, Count(kColumnsTISH), 2, TDBReuseFreeSpace::No},
    {"TVSH", kColumnsTVSH, Count(kColumnsTVSH), 3, TDBReuseFreeSpace::No},
    {"TASH", kColumnsTASH, Count(kColumnsTASH), 2, TDBReuseFreeSpace::No},
    {"TM", kColumnsTM, Count(kColumnsTM), 2, TDBReuseFreeSpace::No},
};

TDBTable* AddSchemaTable(TDBLite& database, const QString& folder, const char* name, const TDBUpkeep& upkeep)
{
    const TDBTableSchema* schema = GetTableSchema(QLatin1String(name));
    // Gone in a release build, where an unknown name would be dereferenced as null: the name must
    // be one of those in kSchemas.
    Q_ASSERT(schema);
    return database.AddTable(folder, QLatin1String(schema->Name), schema->Columns, schema->ColumnCount,
                             schema->Version, schema->Reuse, upkeep);
}

} // namespace

const TDBTableSchema* GetTableSchema(const QString& name)
{
    for (const TDBTableSchema& schema : kSchemas)
        if (name == QLatin1String(schema.Name)) return &schema;
    return nullptr;
}

template <class F>
void TDBLiteDesc::ForEachDataTable(F&& f)
{
    for (size_t i = static_cast<size_t>(FirstDataTable); i < Tables.size(); ++i) f(*Tables[i]);
}

TOpenDBTableTh::TOpenDBTableTh(TDBLiteDesc* desc, TDBTable* table, int32_t level, int32_t purgeAge)
    : TThread(true), Desc(desc), Table(table), Level(level), PurgeAge(purgeAge)
{
}

void TOpenDBTableTh::Execute()
{
    const QString name = Table->Name;
    const QString levelText = QStringLiteral(" Level ") + QString::number(Level);
    DESC_LOG("Execute", QStringLiteral("Begin thread open DbLite"), llInit, QStringLiteral("Table=") + name + levelText);
    const int32_t r = Table->Open(Level, 0);
    // Done at level 2 only, so the purge works on a table that has been indexed, and not at all
    // after a failed opening.
    if (r == 0 && Level == 2) {
        DESC_LOG("Execute", QStringLiteral("DB ") + name + QStringLiteral(" info"), llInit, DBLiteDescInfoText(*Table));
        if (const TDBDeleteRowsTooOldFn purge = Table->Upkeep.DeleteRowsTooOld) {
            // Whatever the purge meets, the thread reports below: the store's opening must end.
            try {
                purge(*Table, PurgeAge);
            } catch (const ExceptionEx& e) {
                LogWriteException(e);
            } catch (const std::exception& e) {
                if (auto logs = GetLogs())
                    logs->LogEx(kSource, __LINE__, QStringLiteral("DeleteRowsTooOld"), e, llError,
                                QStringLiteral("Table=") + name, -1);
            } catch (...) {
                DESC_LOG("DeleteRowsTooOld", QStringLiteral("Unknown exception"), llError, QStringLiteral("Table=") + name);
            }
        }
    }
    // Code 1 is not logged as an error: it is the one OpenMainTable answers by creating the file
    // without overwriting.
    if (r != 0 && r != 1)
        DESC_LOG("Execute", QStringLiteral("DbLite Failed!"), llError,
                 QStringLiteral("Table=") + name + QStringLiteral(" eObjectError=") + QString::number(r));
    // Before reporting: the decision may close, replace or reopen this table.
    if (r == 0) Table->UnregisterThread(0);
    // Called after a failure too, since the count must reach zero for the opening to end. The
    // result is not passed on; OnTableOpened reads it from the tables. Desc stays alive for the
    // log call after it because the destructor joins this thread.
    Desc->OnTableOpened(Level);
    DESC_LOG("Execute", QStringLiteral("End thread open DbLite"), llInit, QStringLiteral("Table=") + name);
}

// The tables are added in the order in which the members are declared in the class, whatever the
// order written here. TA must stay the first of them, or FirstDataTable would no longer mark the
// start of the data tables.
TDBLiteDesc::TDBLiteDesc(const QString& folder, const QString& backupFolder, const TDBUpkeep& upkeep)
    : TDBLite(folder), BackupFolder(backupFolder.isEmpty() ? DefaultBackupFolder(folder) : backupFolder),
      TA(AddSchemaTable(*this, folder, "TA", upkeep)),
      TF(AddSchemaTable(*this, folder, "TF", upkeep)),
      TISH(AddSchemaTable(*this, folder, "TISH", upkeep)),
      TVSH(AddSchemaTable(*this, folder, "TVSH", upkeep)),
      TASH(AddSchemaTable(*this, folder, "TASH", upkeep)),
      TM(AddSchemaTable(*this, folder, "TM", upkeep))
{
}

TDBLiteDesc::~TDBLiteDesc()
{
    // Set before the indexing is stopped, so that a decision reached from here on takes the
    // closing branch of OnTableOpened. Otherwise a level 1 that fell short could still restore or
    // re-create files during shutdown.
    mClosing = true;
    ForEachDataTable([](TDBTable& t) { t.StopIndexing(); });
    // Joined outside Lock: the threads take it to report. A decision running meanwhile may
    // still add threads, so the list is taken until it stays empty.
    for (;;) {
        std::vector<std::unique_ptr<TOpenDBTableTh>> threads;
        {
            std::lock_guard<std::recursive_mutex> guard(Lock);
            threads.swap(mThreads);
        }
        // An empty list means that every thread added so far has been joined, so none is left that
        // could start another level.
        if (threads.empty()) break;
        for (auto& thread : threads) thread->WaitFor();
    }
    Q_ASSERT(RunningOpenings.load() == 0);
    // The tables go with TDBLite, TA first.
}

int32_t TDBLiteDesc::Open(int32_t purgeAge, bool noThreads)
{
    // Stored before any thread exists: StartThreadsOTHERS hands it to the threads of both levels.
    PurgeAge = purgeAge;
    Opening = true;
    // Remembered because the data tables are opened on other threads; OnTableOpened registers this
    // one with them at the end.
    OpenerThreadId = DBLiteCurrentThreadId();
    int32_t r = OpenMainTable();
    if (r == 0) {
        // Before the data tables open: without the key they are started afresh.
        QStringList names;
        ForEachDataTable([&](TDBTable& t) { names << t.Name; });
        TChecksumKey key;
        if (PrepareDatabaseKey(Folder, BackupFolder, names, key))
            ChecksumKey = key;
        else
            r = 9;
    }
    // A failure of the main table or of the key stops here, with no data table opened by this
    // call.
    if (r == 0 && !noThreads) StartThreadsOTHERS(1);
    return r;
}

// Opens TA straight at level 2, making the file when it is missing and replacing it for the codes
// listed below. A 5 from Open means replacement, but a 5 from CheckVERSION_DBDATA goes directly
// back to the caller and leaves the file as it is.
int32_t TDBLiteDesc::OpenMainTable()
{
    int32_t c = TA->Open(2, 0);
    if (c == 0) {
        CreateDataVersionRow();
        return CheckVERSION_DBDATA();
    }
    if (c == 1)
        c = TA->Create(TDBOverwrite::No);
    else if (c == 3 || c == 4 || c == 5 || c == 6 || c == 9)
        c = TA->Create(TDBOverwrite::Yes);
    else
        return c; // held by another process, or a state that forbids it
    if (c != 0) return c;
    c = TA->Open(2, 0);
    if (c != 0) return c;
    // No version check is needed on this path: the file is new, and the row gets the current
    // version.
    CreateDataVersionRow();
    return 0;
}

void TDBLiteDesc::CreateDataVersionRow()
{
    // Covers both the search and the insertion, so that no other writer can add the row in
    // between.
    TDBWritePassage passage(*TA);
    if (TA->FindRowScan(kColumnRecordType, kDataVersionRecord)) return;
    // Starts as zeros, so every column but the two copied in below is 0 or an empty text.
    uint8_t data[kDataSizeTA] = {};
    std::memcpy(data + kOffsetRecordType, &kDataVersionRecord, sizeof kDataVersionRecord);
    std::memcpy(data + kOffsetDataVersion, &kDataVersion, sizeof kDataVersion);
    TA->InsertRow(data, 0, TDBLockForCaller::No);
}

int32_t TDBLiteDesc::CheckVERSION_DBDATA()
{
    uint64_t version = 0;
    {
        // Held across the search and the read, since the row found is used by the second call. The
        // value is copied out, and the log is written without the lock.
        std::shared_lock<TRMWLockEx2> reading(TA->Lock);
        version = TA->GetFieldInt64(TA->FindRowScan(kColumnRecordType, kDataVersionRecord), kColumnDataVersion);
    }
    // The test is for equality, so a newer version is refused like an older one: with kDataVersion
    // 7, both 6 and 8 give 5.
    if (version == kDataVersion) return 0;
    DESC_LOG("CheckVERSION_DBDATA", QStringLiteral("DBLite failed! Bad Version DB Data"), llError,
             QStringLiteral("Version=") + QString::number(version) + QStringLiteral(" Expected=") +
                 QString::number(kDataVersion));
    return 5;
}

QString DBLiteDescInfoText(TDBTable& table)
{
    QStringList lines;
    table.GetInfoText(lines, TDBInfoForm::Compact);
    return lines.join(QStringLiteral("\r\n"));
}

void TDBLiteDesc::StartThreadsOTHERS(int32_t level)
{
    DESC_LOG("StartThreadsOTHERS", QStringLiteral("DbLite: Open Level ") + QString::number(level), llInit, QString());
    // All five are counted before any may report: a quick first one must not take itself
    // for the last of its level.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    ForEachDataTable([&](TDBTable& table) {
        RunningOpenings += 1;
        // The list owns the thread object before it starts. Finished threads of level 1 stay
        // listed until destruction, as the one that starts level 2 is itself among them and cannot
        // join itself.
        mThreads.push_back(std::make_unique<TOpenDBTableTh>(this, &table, level, PurgeAge.load()));
        mThreads.back()->Start();
    });
}

// Runs on each opening thread as it finishes. With five tables the count goes 5, 4, 3, 2, 1, 0,
// and only the thread that reaches 0 goes on; by then the other four have finished their openings,
// so the states read below are settled.
void TDBLiteDesc::OnTableOpened(int32_t level)
{
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (--RunningOpenings != 0) return;

    bool allAt = true;
    bool heldElsewhere = false;
    // LastResult 2 stands for a table held by another process, as in OpenMainTable.
    ForEachDataTable([&](TDBTable& t) {
        if (t.State.load() != level) allAt = false;
        if (t.LastResult.load() == 2) heldElsewhere = true;
    });

    if (mClosing) {
        // The program is ending: nothing is copied, restored or re-created now; the next
        // run finds the files as they are.
        OpenDbFinished(level == 2 && allAt ? 0 : 9);
        return;
    }
    if (level == 1 && allAt) {
        // Taken between the levels, when the files have passed their check and level 2 has not
        // begun. The result is ignored on purpose of the flow here: a failed backup does not keep
        // the store from opening.
        MakeTableBackup();
        StartThreadsOTHERS(2);
        return;
    }
    // Must come before the repair below, which would replace or delete files that another process
    // is using.
    if (level == 1 && heldElsewhere) {
        OpenDbFinished(2);
        return;
    }
    if (level == 1) {
        // The sound tables are closed as well, because the five files are restored or re-created
        // as a set.
        CloseDataTables();
        // The restored files are opened straight at level 2 on this thread. No threads of level 2
        // follow, so this run makes no new backup and skips the purge done in Execute. If either
        // step fails, the tables are made anew.
        if (BackupRecovery() != 0 || OpenOTHERS(2) != 0) {
            const int32_t c = RecreateOTHERS();
            if (c != 0) {
                OpenDbFinished(c);
                return;
            }
        }
    } else if (!allAt) {
        // A failure at level 2 is final for this run: the files are neither restored nor
        // re-created.
        OpenDbFinished(9);
        return;
    }
    // This thread ends now: a recovery that opened the tables here leaves no registration.
    const uint32_t opener = OpenerThreadId.load();
    const bool ending = DBLiteCurrentThreadId() != opener;
    ForEachDataTable([&](TDBTable& t) {
        if (ending) t.UnregisterThread(0);
        t.RegisterThread(opener);
    });
    // Last, because it lets GetOpenState answer osOpen; by then the opener is registered with the
    // data tables.
    OpenDbFinished(0);
}

void TDBLiteDesc::CloseDataTables()
{
    ForEachDataTable([](TDBTable& t) { t.Close(); });
}

// Answers true when the backup failed, false when the new set is in place.
bool TDBLiteDesc::MakeTableBackup()
{
    DESC_LOG("MakeTableBackup", QStringLiteral("DbLite: Start DB backup"), llInit, QStringLiteral("DB->DB_BCK"));
    // The new set goes into a fresh folder and replaces the old set whole, or not at all.
    const QString fresh = BackupFolder + QStringLiteral(".new");
    // Clears what an interrupted earlier run may have left under this name.
    DeleteFolderTree(fresh, false);
    bool failed = false;
    if (const int32_t err = MakeFolders(fresh)) {
        DESC_LOG("MakeTableBackup", QStringLiteral("DbLite: DB backup failed!"), llWarning,
                 fresh + QStringLiteral(" error=") + QString::number(err));
        failed = true;
    }
    for (size_t i = 0; i < Tables.size() && !failed; ++i) {
        // TA, at index 0, is already at level 2 here, opened by OpenMainTable; the data tables
        // have only reached level 1. A table in another state ends the backup.
        TDBTable& table = *Tables[i];
        // Only a file that passed its check at this opening is copied.
        if (table.State.load() != (i == 0 ? TDBTable::stLevel2 : TDBTable::stLevel1)) {
            failed = true;
            break;
        }
        int err = 0;
        {
            std::shared_lock<TRMWLockEx2> noWriter(table.Lock);
            err = DBLiteSys().CopyFile(fsutil::Encode(table.File.FilePath).constData(),
                                       fsutil::Encode(TDBLiteFile::GetFileName(fresh, table.Name)).constData(), false);
        }
        if (err != 0) {
            DESC_LOG("MakeTableBackup", QStringLiteral("DbLite: DB backup failed!"), llWarning,
                     QStringLiteral("File copy failed:") + table.File.FilePath + QStringLiteral(" errno=") +
                         QString::number(err));
            failed = true;
        }
    }
    if (!failed) {
        // The names of the copies must reach the disk before the folder takes the place of the old
        // set.
        SyncFolder(fresh);
        const QByteArray from = fsutil::Encode(fresh);
        const QByteArray to = fsutil::Encode(BackupFolder);
        // An atomic exchange where the file system offers one; else the old set is moved
        // aside first, and a crash in between leaves no set, which re-creates, never mixes.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
            // Also the way of the first backup: an exchange needs both folders, and BackupFolder
            // does not exist yet.
            const QString aside = BackupFolder + QStringLiteral(".old");
            // rename cannot replace a folder that still has files in it, so an earlier leftover
            // has to go first.
            DeleteFolderTree(aside, false);
            // ENOENT is no failure: with no old set there is nothing to move aside.
            if (::rename(to.constData(), fsutil::Encode(aside).constData()) != 0 && errno != ENOENT) failed = true;
            if (!failed && ::rename(from.constData(), to.constData()) != 0) failed = true;
            // The old set is dropped only once the new one stands under the final name.
            if (!failed) DeleteFolderTree(aside, false);
        }
        // The renames changed entries of the parent folder, so that is the folder to flush.
        SyncFolder(QFileInfo(BackupFolder).path());
        if (failed)
            DESC_LOG("MakeTableBackup", QStringLiteral("DbLite: DB backup failed!"), llWarning, BackupFolder);
    }
    DeleteFolderTree(fresh, false); // the old set after an exchange, or a partial new one
    DESC_LOG("MakeTableBackup", QStringLiteral("DbLite: End DB backup"), llInit, QString());
    return failed;
}

// Works in two passes: every copy is checked before the first live file is touched, so a missing
// or damaged copy leaves the live files as they were. The data tables must be closed beforehand.
// Answers 0, 1 for a missing copy, 9 for a failed copy, or the code of the failed check.
int32_t TDBLiteDesc::BackupRecovery()
{
    const QString failedText = QStringLiteral("DbLite: DB Backup Recovery failed!");
    DESC_LOG("BackupRecovery", QStringLiteral("DbLite: Start DB Backup Recovery"), llInit, QStringLiteral("DB_BCK->DB"));
    for (size_t i = static_cast<size_t>(FirstDataTable); i < Tables.size(); ++i) {
        TDBTable& table = *Tables[i];
        const QString copy = GetBackupFileName(table);
        if (!QFileInfo::exists(copy)) {
            DESC_LOG("BackupRecovery", failedText, llInit, QStringLiteral("Missing file ") + copy);
            return 1;
        }
        // A temporary table over the backup file, with the layout and version of the live one, so
        // the copy passes the same level 1 check. It is closed before the file is copied.
        TDBTable check(BackupFolder, table.Name, table.Columns, table.ColumnCount, table.TableVersion,
                       TDBReuseFreeSpace::No, table.Upkeep);
        const int32_t c = check.Open(1, 0);
        check.Close();
        if (c != 0) {
            DESC_LOG("BackupRecovery", failedText, llInit,
                     QStringLiteral("OjectError=") + QString::number(c) + QStringLiteral(" ") + copy);
            return c;
        }
    }
    for (size_t i = static_cast<size_t>(FirstDataTable); i < Tables.size(); ++i) {
        TDBTable& table = *Tables[i];
        const QString copy = GetBackupFileName(table);
        // Each file is replaced whole: a crash leaves the old file or the copy, never a mix.
        if (DBLiteSys().CopyFile(fsutil::Encode(copy).constData(), fsutil::Encode(table.File.FilePath).constData(), true) !=
            0) {
            DESC_LOG("BackupRecovery", failedText, llInit, QStringLiteral("File copy failed:") + copy);
            // Tables earlier in the list have been replaced by now; the caller answers any nonzero
            // code by re-creating all five.
            return 9;
        }
    }
    DESC_LOG("BackupRecovery", QStringLiteral("DbLite: DB Backup Recovery succeed!"), llInit, QString());
    return 0;
}

int32_t TDBLiteDesc::OpenOTHERS(int32_t level)
{
    for (size_t i = static_cast<size_t>(FirstDataTable); i < Tables.size(); ++i) {
        TDBTable& table = *Tables[i];
        const int32_t c = table.Open(level, 0);
        if (c != 0) {
            DESC_LOG("OpenOTHERS", QStringLiteral("DBLite failed! Cannot open table!"), llError,
                     QStringLiteral("Table=") + table.Name);
            // All or nothing: tables opened before the failing one are closed again.
            CloseDataTables();
            return c;
        }
    }
    return 0;
}

// The last resort: the rows of the five data tables are lost, while TA keeps its own. Answers the
// code of the reopening.
int32_t TDBLiteDesc::RecreateOTHERS()
{
    DESC_LOG("RecreateOTHERS", QStringLiteral("DBLite. TFILES TISH TVSH TASH TMETA will be recreated."), llWarning,
             QString());
    CloseDataTables();
    // Every old file is deleted before the first new one is made, so new tables are not created
    // beside old ones.
    ForEachDataTable([](TDBTable& t) { TDBLiteFile::DeleteObject(t.Folder, t.Name); });
    // The results are not looked at here; a table that could not be created shows up when
    // OpenOTHERS fails.
    ForEachDataTable([](TDBTable& t) { t.Create(TDBOverwrite::No); });
    const int32_t c = OpenOTHERS(2);
    if (c == 0)
        DESC_LOG("RecreateOTHERS",
                 QStringLiteral("DBLite. TFILES TISH TVSH TASH TMETA have been opened on the second try."), llInfo,
                 QString());
    else
        DESC_LOG("RecreateOTHERS",
                 QStringLiteral("DBLite failed!. TFILES TISH TVSH TASH TMETA have NOT been opened on the second try."),
                 llError, QString());
    return c;
}

// The one place that clears Opening, so each branch of OnTableOpened that starts no further level
// has to end here. The code is only logged; GetOpenState judges by the tables' states.
void TDBLiteDesc::OpenDbFinished(int32_t code)
{
    DESC_LOG("OpenDbFinished", QStringLiteral("DBLite:DBLite starting procedure finished"), llInit,
             QStringLiteral("Error=") + QString::number(code));
    Opening = false;
}

int32_t TDBLiteDesc::GetOpenState() const
{
    // Tested first: during the opening the tables pass through lower levels, which the loop below
    // would take for a failure.
    if (Opening.load()) return osOpening;
    for (const auto& table : Tables)
        if (table->State.load() != TDBTable::stLevel2) return osFailed;
    return osOpen;
}

void TDBLiteDesc::RegisterThread(uint32_t threadId)
{
    ForEachDataTable([&](TDBTable& t) { t.RegisterThread(threadId); });
}

void TDBLiteDesc::UnregisterThread(uint32_t threadId)
{
    ForEachDataTable([&](TDBTable& t) { t.UnregisterThread(threadId); });
}

QStringList TDBLiteDesc::ClearDataTables()
{
    QStringList refused;
    ForEachDataTable([&](TDBTable& t) {
        // A refusal does not stop the loop: the remaining tables are still emptied.
        if (t.Clear() != 0) refused << t.Name;
    });
    return refused;
}

// Built by the same rule as the live file's name, only in the other folder, so that BackupRecovery
// can open the copy as a table.
QString TDBLiteDesc::GetBackupFileName(const TDBTable& table) const
{
    return TDBLiteFile::GetFileName(BackupFolder, table.Name);
}
