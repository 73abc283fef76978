/*
 * Opens the program's database through PrepareDBStep1In and checks the folders, the global
 * Database object, the step counter and the log. The main table TA is ready when the call returns,
 * while the remaining tables may still be opening, so a test has to wait for them. Failures arrive
 * as ExceptionEx, and a main table that cannot open raises a message box as well. Each test has
 * its own log, which can be read only after the database and the log have been freed.
 */
#include "startup/InitExeDB.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "startup/InitExe.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteDesc.h"
#include "support/Patience.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A log of its own for the step, read back once the database is gone.
class PrepareDB : public ::testing::Test {
protected:
    void SetUp() override { SetLogs(std::make_shared<TLogs>(2, Dir.File(QStringLiteral("logs")))); }
    void TearDown() override
    {
        // The database goes first, while the log is still set. After ReadLog both are already
        // gone, so the two calls must also cope with having nothing to free.
        FreeDatabase();
        FreeLogs();
    }
    QString ReadLog()
    {
        FreeDatabase();
        FreeLogs();
        const TLogContent log = ReadLogFolder(Dir.File(QStringLiteral("logs")));
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        return log.Records.join(QString());
    }

    // Outlives TearDown, so the database and log files still have their folder while they are
    // being released.
    TTestDir Dir;
};

} // namespace

TEST_F(PrepareDB, MakesTheFoldersAndOpensTheMainTableFirst)
{
    for (bool uninstall : {false, true}) {
        SCOPED_TRACE(uninstall);
        // Each pass gets a fresh folder; otherwise the files of the normal run would spoil the
        // count for the uninstall run.
        const QString data = Dir.File(uninstall ? QStringLiteral("u/data") : QStringLiteral("n/data"));
        // The step raises the counter by one before logging: 6 becomes 7, and both log lines say
        // Step 7.
        StartupStepCounter = 6;
        PrepareDBStep1In(data, uninstall, 0);
        ASSERT_NE(Database, nullptr);
        EXPECT_EQ(Database->Folder, data + QStringLiteral("/DB"));
        EXPECT_EQ(Database->BackupFolder, data + QStringLiteral("/DB_BCK"));
        EXPECT_TRUE(QFileInfo(data + QStringLiteral("/DB_BCK")).isDir());
        EXPECT_EQ(Database->TA->State.load(), TDBTable::stLevel2);
        EXPECT_EQ(StartupStepCounter, 7);
        QElapsedTimer timer;
        timer.start();
        // Polls until the opening ends, with kHangMs as a limit so that a stuck opening fails the
        // check below instead of hanging the test.
        while (!uninstall && Database->GetOpenState() == TDBLiteDesc::osOpening && timer.elapsed() < kHangMs)
            QThread::msleep(2);
        // An uninstall run opens nothing more: the opening never ends in it.
        EXPECT_EQ(Database->GetOpenState(), uninstall ? TDBLiteDesc::osOpening : TDBLiteDesc::osOpen);
        FreeDatabase();
        // Counted after the database is closed. An uninstall run creates only the file of the main
        // table, a normal run all six.
        EXPECT_EQ(QDir(data + QStringLiteral("/DB")).entryList(QDir::Files).size(), uninstall ? 1 : 6);
    }
    const QString log = ReadLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Fct:\"PrepareDBStep1\"\r\nDesc: Begin Step 7"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Fct:\"PrepareDBStep1\"\r\nDesc: End Step 7")));
}

TEST_F(PrepareDB, AFolderThatCannotBeMadeStopsStartUp)
{
    struct Case {
        const char* blocked;
        const char* detail;
    };
    for (const Case c : {Case{"DB", "/DB"}, Case{"DB_BCK", "/DB_BCK"}}) {
        SCOPED_TRACE(c.blocked);
        TTestDir data;
        // A plain file takes the name of the folder, so the folder cannot be made.
        QFile file(data.File(QString::fromLatin1(c.blocked)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        try {
            PrepareDBStep1In(data.Path(), false, 0);
            ADD_FAILURE() << "no exception";
        } catch (const ExceptionEx& e) {
            // The message is the same for both folders; only Detail tells which one failed.
            EXPECT_EQ(e.Message, QStringLiteral("DbLite Failed! Cannot create Directory"));
            EXPECT_EQ(e.Detail, data.Path() + QString::fromLatin1(c.detail));
            EXPECT_EQ(e.Level, llError);
        }
        EXPECT_EQ(Database, nullptr);
    }
}

TEST_F(PrepareDB, AMainTableThatCannotOpenShowsItsMessageThenStops)
{
    const QString data = Dir.File(QStringLiteral("data"));
    // An uninstall run is enough to create TA.dbl, which is then released so that the test can
    // lock it.
    PrepareDBStep1In(data, true, 0);
    FreeDatabase();
    // Held by another process.
    const int fd = ::open(FileNameToBytes(data + QStringLiteral("/DB/TA.dbl")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not to the process, so this second descriptor blocks the
    // database just as another process would. LOCK_NB makes the test fail at once if the file is
    // still held.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    TFakeMsgDlg box;
    EXPECT_THROW(PrepareDBStep1In(data, false, 0), ExceptionEx);
    ::close(fd);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
    // The object stays, its opening unfinished.
    ASSERT_NE(Database, nullptr);
    EXPECT_EQ(Database->GetOpenState(), TDBLiteDesc::osOpening);
    // ReadLog frees the database, so its state has to be checked before this line.
    const QString log = ReadLog();
    EXPECT_EQ(log.count(QStringLiteral("Begin Step")), 2);
    EXPECT_EQ(log.count(QStringLiteral("End Step")), 1); // the first call's only
}
