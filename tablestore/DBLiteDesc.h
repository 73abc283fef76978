#pragma once
// The program's database: six tables in one folder, with a copy of their files in a backup
// folder. TA, the main table, is opened on the caller's thread; TF, TISH, TVSH, TASH and TM,
// the data tables, are opened by one thread each, first checked (level 1) and then indexed
// (level 2). The last thread of a level decides what follows: a backup after a good level 1,
// level 2, or a restore from the backup (else a re-creation) when a data table is damaged.
//
// Guarantees:
// - the backup folder only ever holds one whole set of files, taken after every file passed
//   its check: a new set is written into a fresh folder and swapped in at once, so a failed
//   or interrupted copy leaves the previous set as it was;
// - destruction stops the indexing, waits for every opening thread (joined, never left
//   running) and only then closes the tables; a decision still to come does no more work.
//
// Locking: Lock serialises the count of running openings, the thread list and the decision;
// it is re-entrant, so the decision starts the threads of level 2 under it.
#include "foundation/ChecksumKey.h"
#include "platform/Thread.h"
#include "tablestore/DBLite.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TDBLiteDesc;

// One of the program's tables as its file is laid out: columns, table version, free-space reuse.
struct TDBTableSchema {
    const char* Name;
    const TDBColumnDesc* Columns;
    int32_t ColumnCount;
    uint16_t Version;
    TDBReuseFreeSpace Reuse;
};
// "TA", "TF", "TISH", "TVSH", "TASH" or "TM"; null for any other name.
const TDBTableSchema* GetTableSchema(const QString& name);

// Opens one table at one level, then reports to its database.
class TOpenDBTableTh final : public TThread {
public:
    TOpenDBTableTh(TDBLiteDesc* desc, TDBTable* table, int32_t level, int32_t purgeAge);

    TDBLiteDesc* const Desc;
    TDBTable* const Table;
    const int32_t Level;
    const int32_t PurgeAge;

protected:
    void Execute() override;
};

class TDBLiteDesc : public TDBLite {
public:
    enum : int32_t { osOpen = 0, osOpening = 1, osFailed = 2 };

    // Builds the six tables, closed, with the store's upkeep. The backup folder defaults to
    // "DB_BCK" beside the folder.
    explicit TDBLiteDesc(const QString& folder, const QString& backupFolder = QString(), const TDBUpkeep& upkeep = {});
    // Waits for the opening threads, then closes and destroys the tables.
    ~TDBLiteDesc() override;

    // Opens TA here and, unless noThreads, starts the opening of the data tables. 0, or the
    // code of TA's failure (5 also for a data version other than kDataVersion).
    int32_t Open(int32_t purgeAge, bool noThreads);
    // osOpening while the opening runs, osOpen when all six tables reached level 2, else osFailed.
    int32_t GetOpenState() const;
    // With every data table, in list order; results ignored.
    void RegisterThread(uint32_t threadId = 0);
    void UnregisterThread(uint32_t threadId = 0);
    // Empties every table but TA; answers the names of those that refused (held rows, another
    // thread's view), which keep their rows.
    QStringList ClearDataTables();
    // Whether the store keeps file paths in plain text: never, TF keeps only their hash.
    bool CheckStub() const { return false; }
    QString GetBackupFileName(const TDBTable& table) const;

    static constexpr int32_t kFirstDataTable = 1;
    static constexpr uint16_t kDataVersionRecord = 32;
    static constexpr uint16_t kDataVersion = 7;

    const QString BackupFolder;
    const int32_t FirstDataTable = kFirstDataTable;
    std::atomic<bool> Opening{false};
    std::atomic<uint32_t> OpenerThreadId{0};
    std::atomic<int32_t> RunningOpenings{0};
    std::atomic<int32_t> PurgeAge{0};
    // The key the data tables' checksums were made under, for the searches that keep theirs
    // here: set by Open before the data tables open; none before, or when none could be made.
    std::optional<TChecksumKey> ChecksumKey;
    TDBTable* const TA;
    TDBTable* const TF;
    TDBTable* const TISH;
    TDBTable* const TVSH;
    TDBTable* const TASH;
    TDBTable* const TM;

private:
    friend class TOpenDBTableTh;

    int32_t OpenMainTable();
    // Inside TA's write passage: adds the data-version row when TA has none.
    void CreateDataVersionRow();
    int32_t CheckVERSION_DBDATA();
    void StartThreadsOTHERS(int32_t level);
    void OnTableOpened(int32_t level);
    bool MakeTableBackup();
    int32_t BackupRecovery();
    int32_t OpenOTHERS(int32_t level);
    int32_t RecreateOTHERS();
    void OpenDbFinished(int32_t code);
    void CloseDataTables();
    template <class F>
    void ForEachDataTable(F&& f);

    std::recursive_mutex Lock;
    std::vector<std::unique_ptr<TOpenDBTableTh>> mThreads; // under Lock
    std::atomic<bool> mClosing{false};
};

// The compact diagnostic text of a table, its lines joined by line breaks.
QString DBLiteDescInfoText(TDBTable& table);

// The run's database: built by start-up, destroyed by FreeDatabase before the log goes.
extern TDBLiteDesc* Database;
void FreeDatabase();
