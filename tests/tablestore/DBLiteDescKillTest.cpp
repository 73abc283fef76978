// A writer killed at any moment: the next opening finds every table sound or restores it,
// never leaves one unreadable. The writer is this test program run again on one test.
#include "DBLiteDescTestKit.h"

#include "platform/Spawn.h"
#include "support/Patience.h"

#include <QFile>

#include <csignal>
#include <random>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The folder travels in the environment because the command line carries only gtest's own flags.
// Without the variable the writer skips itself, so a plain run with disabled tests enabled doesn't
// enter its endless loop.
const char kFolderVariable[] = "SORVANE_KILL_TEST_FOLDER";

QString ReadyFile(const QString& folder) { return folder + QStringLiteral("/ready"); }

// Answers the child's pid, or -1 when it could not be started. The caller must kill the child and
// wait for it.
pid_t StartWriter(const QString& folder)
{
    const QByteArray filter = "--gtest_filter=DBLiteDescKill.DISABLED_WriterUntilKilled";
    const QByteArray disabled = "--gtest_also_run_disabled_tests";
    const QByteArray self = "/proc/self/exe";
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(filter.constData()),
                    const_cast<char*>(disabled.constData()), nullptr};
    // Has to be set before the spawn, since environ is handed over there, and is unset below so
    // that this process doesn't keep it.
    qputenv(kFolderVariable, FileNameToBytes(folder));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null, so the child's gtest report doesn't mix with this
    // one's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetCleanSignals(attributes);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, self.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    qunsetenv(kFolderVariable);
    return err == 0 ? pid : -1;
}

} // namespace

// The writer: opens the database and inserts and updates rows in every data table until it
// is killed.
TEST(DBLiteDescKill, DISABLED_WriterUntilKilled)
{
    const QString folder = FileNameFromBytes(qgetenv(kFolderVariable));
    if (folder.isEmpty()) GTEST_SKIP() << "run by KilledWritersNeverLeaveATableUnreadable";
    TDBLiteDesc db(folder + QStringLiteral("/DB"), folder + QStringLiteral("/DB_BCK"));
    ASSERT_EQ(db.Open(0, false), 0);
    while (db.GetOpenState() == TDBLiteDesc::osOpening) QThread::msleep(1);
    ASSERT_EQ(db.GetOpenState(), TDBLiteDesc::osOpen);
    // Created only after the whole opening, so its presence tells the parent that a kill from now
    // on lands among the writes.
    QFile(ReadyFile(folder)).open(QIODevice::WriteOnly);
    std::mt19937_64 random(static_cast<uint64_t>(getpid()));
    std::vector<uint64_t> fileRows;
    // Numbering goes on from the rows already there: with 120 rows in TF the first n is 121. The
    // loop has no exit of its own.
    for (uint32_t n = static_cast<uint32_t>(RowCount(*db.TF)) + 1;; ++n) {
        const uint64_t key = random();
        if (uint8_t* row = InsertFileRow(*db.TF, key)) fileRows.push_back(db.TF->File.GetRowID(row));
        for (uint64_t i = 0; i < 9; ++i) InsertSubHashRow(*db.TISH, n, random());
        uint8_t words[8] = {};
        std::memcpy(words, &n, 4);
        InsertTestRow(*db.TASH, words);
        // 25 bytes are the smallest data of a TM row: its MinRowSize of 41 less the 16 bytes
        // before the data. The length is passed because TM's rows vary in size.
        uint8_t meta[25] = {};
        std::memcpy(meta, &n, 4);
        InsertTestRow(*db.TM, meta, sizeof meta);
        if (!fileRows.empty()) {
            // A row written again in place, as a changed file's row is.
            uint8_t data[96] = {};
            const uint64_t rowId = fileRows[random() % fileRows.size()];
            // One passage covers reading, changing and writing back the row, so a kill can fall
            // anywhere inside an update.
            TDBWritePassage passage(*db.TF);
            uint8_t* row = db.TF->File.GetRowPtr(rowId);
            db.TF->ReadRowData(row, data, sizeof data);
            const uint64_t size = random();
            // Bytes 16 to 23 are where InsertFileRow puts the size; the key before them stays as
            // it was.
            std::memcpy(data + 16, &size, 8);
            db.TF->UpdateRow(row, data);
        }
    }
}

// All rounds share one folder, so each writer starts from what the previous kill and the opening
// after it left. The database opened here is destroyed at the end of a round, before the next
// writer starts.
TEST(DBLiteDescKill, KilledWritersNeverLeaveATableUnreadable)
{
    TTestDir dir;
    ASSERT_EQ(MakeFolders(dir.File(QStringLiteral("DB"))), 0);
    ASSERT_EQ(MakeFolders(dir.File(QStringLiteral("DB_BCK"))), 0);
    TKillRounds rounds;
    SCOPED_TRACE(rounds.Seed);
    int amongWrites = 0;
    for (; rounds.More(); ++rounds.Count) {
        SCOPED_TRACE(rounds.Count);
        // A file left from the previous round would make the new writer look ready at once.
        QFile::remove(ReadyFile(dir.Path()));
        const pid_t writer = StartWriter(dir.Path());
        ASSERT_GT(writer, 0);
        // Most kills land among the writes; some during the writer's own opening.
        QElapsedTimer wait;
        wait.start();
        // Rounds 3, 7, 11 and so on skip this wait, so their kill can fall into the opening.
        if (rounds.Count % 4 != 3)
            while (!QFile::exists(ReadyFile(dir.Path())) && wait.elapsed() < kHangMs) QThread::msleep(1);
        rounds.PauseBeforeKill();
        if (QFile::exists(ReadyFile(dir.Path()))) ++amongWrites;
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // A writer that exited by itself, through a failed assertion for example, was not
        // interrupted, and its round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

        QStringList files;
        for (const char* name : {"TA", "TF", "TISH", "TVSH", "TASH", "TM"})
            files << TDBLiteFile::GetFileName(dir.File(QStringLiteral("DB")), QLatin1String(name));
        // A table still held elsewhere ends the opening in osFailed, which would look like damage
        // here.
        WaitUntilReleased(files);
        TDBLiteDesc db(dir.File(QStringLiteral("DB")), dir.File(QStringLiteral("DB_BCK")));
        ASSERT_EQ(db.Open(0, false), 0);
        QElapsedTimer opening;
        opening.start();
        while (db.GetOpenState() == TDBLiteDesc::osOpening && opening.elapsed() < kHangMs) QThread::msleep(2);
        ASSERT_EQ(db.GetOpenState(), TDBLiteDesc::osOpen);
        // Level 2 is asked of every table, whether it was sound or had to be restored.
        for (const auto& table : db.Tables) ASSERT_EQ(table->State.load(), TDBTable::stLevel2) << Utf8(table->Name);
    }
    EXPECT_GE(rounds.Count, 4);
    EXPECT_GT(amongWrites, 0) << "no kill ever landed among the writes";
}
