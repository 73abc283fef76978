#pragma once
// The program's database over a temporary folder, with its own log, for the tests of its
// opening.
#include "DBLiteTestKit.h"
#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "platform/Folders.h"
#include "support/LogReader.h"
#include "tablestore/DBLiteDesc.h"
#include "support/Patience.h"

#include <QElapsedTimer>
#include <cstring>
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
    void Reopen(const TDBUpkeep& upkeep = {})
    {
        Db.reset();
        FreeLogs();
        NewLog();
        Db = std::make_unique<TDBLiteDesc>(Folder, Backup, upkeep);
    }

    // Open's answer; waits (bounded) for the data tables when TA opened.
    int32_t OpenAndWait()
    {
        const int32_t r = Db->Open(0, false);
        if (r != 0) return r;
        QElapsedTimer timer;
        timer.start();
        while (Db->GetOpenState() == TDBLiteDesc::osOpening && timer.elapsed() < kHangMs) QThread::msleep(2);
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

// Rows of the data tables as the scan engine writes them: each in a write passage of its own.
inline uint8_t* InsertTestRow(TDBTable& table, const void* data, int32_t length = 0)
{
    TDBWritePassage passage(table);
    return table.InsertRow(data, length, TDBLockForCaller::No);
}

// A TF row whose key is made from n.
inline uint8_t* InsertFileRow(TDBTable& tf, uint64_t n)
{
    uint8_t data[96] = {};
    std::memcpy(data, &n, 8);
    const uint64_t other = ~n;
    std::memcpy(data + 8, &other, 8);
    std::memcpy(data + 16, &n, 8); // the size
    return InsertTestRow(tf, data);
}

// A TISH row of file number n.
inline uint8_t* InsertSubHashRow(TDBTable& tish, uint32_t n, uint64_t hash)
{
    uint8_t data[16] = {};
    std::memcpy(data, &n, 4);
    std::memcpy(data + 8, &hash, 8);
    return InsertTestRow(tish, data);
}

inline uint64_t RowCount(const TDBTable& table) { return table.File.pHeader ? table.File.pHeader->iRowCount : 0; }
