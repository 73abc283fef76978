#pragma once
// The program's database over a temporary folder, with its own log, for the tests of its
// opening.
#include "DBLiteTestKit.h"
#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "platform/Folders.h"
#include "support/LogReader.h"
#include "tablestore/DBLiteDesc.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <string>

inline std::string Utf8(const QString& text) { return text.toStdString(); }

class DBLiteDescRun : public ::testing::Test {
protected:
    void SetUp() override { StartOver(); }
    void TearDown() override
    {
        Db.reset();
        FreeLogs();
    }

    // Empty folders, a new log and a new database object.
    void StartOver()
    {
        Db.reset();
        FreeLogs();
        Folder = Dir.File(QStringLiteral("DB"));
        Backup = Dir.File(QStringLiteral("DB_BCK"));
        DeleteFolderTree(Folder, false);
        DeleteFolderTree(Backup, false);
        ASSERT_EQ(MakeFolders(Folder), 0);
        ASSERT_EQ(MakeFolders(Backup), 0);
        NewLog();
        Db = std::make_unique<TDBLiteDesc>(Folder, Backup);
    }

    // The end of one run and the start of the next over the same files, with a log of its own.
    void Reopen()
    {
        Db.reset();
        FreeLogs();
        NewLog();
        Db = std::make_unique<TDBLiteDesc>(Folder, Backup);
    }

    // Open's answer; waits (bounded) for the data tables when TA opened.
    int32_t OpenAndWait()
    {
        const int32_t r = Db->Open(0, false);
        if (r != 0) return r;
        QElapsedTimer timer;
        timer.start();
        while (Db->GetOpenState() == TDBLiteDesc::osOpening && timer.elapsed() < 60000) QThread::msleep(2);
        EXPECT_NE(Db->GetOpenState(), TDBLiteDesc::osOpening) << "the opening never ended";
        return r;
    }

    // Closes the database and the log, and answers the log's text; a new log follows.
    QString CloseAndReadLog()
    {
        Db.reset();
        FreeLogs();
        const TLogContent log = ReadLogFolder(LogFolder);
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        NewLog();
        return log.Records.join(QString());
    }

    void NewLog()
    {
        LogFolder = Dir.File(QStringLiteral("logs%1").arg(++LogCount));
        SetLogs(std::make_shared<TLogs>(2, LogFolder));
    }

    TTestDir Dir;
    QString Folder;
    QString Backup;
    QString LogFolder;
    int LogCount = 0;
    std::unique_ptr<TDBLiteDesc> Db;
};
