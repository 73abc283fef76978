/*
 * Checks how a database folder gets and keeps the key of its checksums, and what becomes of the
 * data tables when that key is lost. PrepareDatabaseKey takes the folder, a backup folder and the
 * names of the data tables; it hands back a key, and removes the files of the listed tables when
 * the stored key cannot be used, since their checksums would not hold under a new one. The tests
 * create small table files, alter the key file, call it again and compare the files left, the key
 * and the log. ReadChecksumKeyFile shows what the key file holds in between.
 */
#include "foundation/ChecksumKey.h"
#include "foundation/LiveLog.h"
#include "platform/FileName.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteFile.h"
#include "tablestore/DBLiteKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// The tests look only at whether the file exists, so its content need not be a real table.
// ASSERT_TRUE leaves by a plain return: a failure ends this function, not the test that called it.
void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("rows");
}

// Runs three starts on one folder: without a key file, with a whole one, and with one cut short.
// Each start works on the files the one before it left, so their order matters.
TEST(DatabaseKey, MadeOnceKeptPrivateAndItsLossStartsTheDataTablesAfresh)
{
    TTestDir dir;
    const QString folder = dir.File(QStringLiteral("DB"));
    const QString backup = dir.File(QStringLiteral("DB_BCK"));
    QDir().mkpath(folder);
    QDir().mkpath(backup);
    const QString data = TDBLiteFile::GetFileName(folder, QStringLiteral("TF"));
    const QString copy = TDBLiteFile::GetFileName(backup, QStringLiteral("TF"));
    const QString main = TDBLiteFile::GetFileName(folder, QStringLiteral("TA"));
    // TA is not in the list, so its file must outlive the missing key while both files of TF go.
    const QStringList tables{QStringLiteral("TF")};
    const QString keyPath = DatabaseKeyPath(folder);
    Touch(data);
    Touch(copy);
    Touch(main);

    // A store of checksums made under no key of its own.
    TChecksumKey key;
    ASSERT_TRUE(PrepareDatabaseKey(folder, backup, tables, key));
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_FALSE(QFileInfo::exists(copy)) << "a restored copy would bring the old checksums back";
    EXPECT_TRUE(QFileInfo::exists(main));
    struct stat st {};
    ASSERT_EQ(::stat(FileNameToBytes(keyPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Reading the file back shows that the key handed to the caller is the one a later start will
    // find. The last comparison rules out a key left as its constructor made it.
    TChecksumKey made;
    ASSERT_EQ(ReadChecksumKeyFile(keyPath, made), TKeyFileState::Kept);
    EXPECT_EQ(key.Secret, made.Secret);
    EXPECT_EQ(key.Seed, made.Seed);
    EXPECT_NE(made.Secret, TChecksumKey().Secret);

    // Opened again: the key is read and the tables are kept.
    Touch(data);
    TChecksumKey read;
    ASSERT_TRUE(PrepareDatabaseKey(folder, backup, tables, read));
    EXPECT_TRUE(QFileInfo::exists(data));
    EXPECT_EQ(read.Secret, made.Secret);

    // A cut key is no key.
    ASSERT_EQ(::truncate(FileNameToBytes(keyPath).constData(), 10), 0);
    // By the layout in WriteKeyWithoutCheck, ten bytes hold the four letters, the version and just
    // two bytes of the secret.
    TChecksumKey remade;
    ASSERT_TRUE(PrepareDatabaseKey(folder, backup, tables, remade));
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_NE(remade.Secret, made.Secret);
}

// A key file as an earlier build wrote it: the key without a check value.
void WriteKeyWithoutCheck(const QString& path, const TChecksumKey& key)
{
    // The version lies at byte 4, the secret starts at byte 8 and the seed follows it directly.
    // Both numbers are copied as they lie in memory, so in the machine's byte order.
    QByteArray bytes("SVCK");
    const uint32_t version = 1;
    bytes.append(reinterpret_cast<const char*>(&version), sizeof version);
    bytes.append(reinterpret_cast<const char*>(key.Secret.data()), qsizetype(key.Secret.size()));
    bytes.append(reinterpret_cast<const char*>(&key.Seed), sizeof key.Seed);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Inverts the lowest bit of one byte in place. The file keeps its length and the byte is sure to
// differ, so only a look at the content can reveal the change. The offset must lie inside the
// file: at its end pread answers 0 and the assertion fails.
void FlipByte(const QString& path, off_t at)
{
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
    byte = char(byte ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
    ::close(fd);
}

// What stands where the key is kept decides whether the stored checksums stay, and the log
// tells each case that drops them once: a named pipe is never waited on, a damaged byte
// anywhere is caught by the check value, a folder is said to keep every start from keeping
// a key; a key of an earlier build is taken once and gets its check value.
TEST(DatabaseKey, WhatStandsInTheKeysPlaceIsToldAndHandled)
{
    // Put changes what stands at the key's path. Found is what reading reports right after that,
    // and After what it reports once PrepareDatabaseKey has run. DataKept stands for the table's
    // file and the old secret alike.
    const struct {
        const char* What;
        std::function<void(const QString& path, const TChecksumKey& old)> Put;
        TKeyFileState Found;
        bool DataKept;
        QString Logged; // the one entry that tells it, if any
        TKeyFileState After;
    } cases[] = {
        {"kept", [](const QString&, const TChecksumKey&) {}, TKeyFileState::Kept, true, QString(),
         TKeyFileState::Kept},
        {"earlier build", [](const QString& p, const TChecksumKey& old) { WriteKeyWithoutCheck(p, old); },
         TKeyFileState::WithoutCheck, true, QStringLiteral("DBLite. The checksum key now holds its check value."),
         TKeyFileState::Kept},
        {"secret byte", [](const QString& p, const TChecksumKey&) { FlipByte(p, 100); }, TKeyFileState::Damaged,
         false, QStringLiteral("DBLite. The checksum key does not match its check value"), TKeyFileState::Kept},
        {"seed byte", [](const QString& p, const TChecksumKey&) { FlipByte(p, 201); }, TKeyFileState::Damaged,
         false, QStringLiteral("DBLite. The checksum key does not match its check value"), TKeyFileState::Kept},
        {"check byte", [](const QString& p, const TChecksumKey&) { FlipByte(p, 211); }, TKeyFileState::Damaged,
         false, QStringLiteral("DBLite. The checksum key does not match its check value"), TKeyFileState::Kept},
        {"version byte", [](const QString& p, const TChecksumKey&) { FlipByte(p, 4); }, TKeyFileState::Damaged,
         false, QStringLiteral("DBLite. The checksum key does not match its check value"), TKeyFileState::Kept},
        {"missing", [](const QString& p, const TChecksumKey&) { QFile::remove(p); }, TKeyFileState::Missing, false,
         QStringLiteral("DBLite. No checksum key: the data tables start afresh."), TKeyFileState::Kept},
        {"named pipe",
         [](const QString& p, const TChecksumKey&) {
             // mkfifo fails on a name that is taken, so the key file goes first. The pipe has no
             // writer: an ordinary blocking open for reading would hang the test.
             QFile::remove(p);
             ASSERT_EQ(::mkfifo(FileNameToBytes(p).constData(), 0600), 0);
         },
         TKeyFileState::NotAFile, false, QStringLiteral("DBLite. The checksum key is not a regular file"),
         TKeyFileState::Kept},
        {"folder",
         [](const QString& p, const TChecksumKey&) {
             // In this case alone After is not Kept: PrepareDatabaseKey still succeeds and answers
             // a new key, but the folder stays where it is.
             QFile::remove(p);
             ASSERT_TRUE(QDir().mkdir(p));
         },
         TKeyFileState::Folder, false, QStringLiteral("DBLite. A folder stands where the checksum key is kept"),
         TKeyFileState::Folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLiveLog log;
        TTestDir dir;
        const QString folder = dir.File(QStringLiteral("DB"));
        QDir().mkpath(folder);
        const QString data = TDBLiteFile::GetFileName(folder, QStringLiteral("TF"));
        const QStringList tables{QStringLiteral("TF")};
        const QString keyPath = DatabaseKeyPath(folder);
        TChecksumKey old;
        // This call makes the key. The table's file comes after it, because a start without a key
        // removes that file, and the log is counted after it so that its own entries are left out.
        ASSERT_TRUE(PrepareDatabaseKey(folder, QString(), tables, old));
        Touch(data);
        const qsizetype before = log.Records().size();

        c.Put(keyPath, old);
        TChecksumKey found;
        // Has to come before PrepareDatabaseKey, which may replace or complete the key file and so
        // wipe out the state under test.
        EXPECT_EQ(ReadChecksumKeyFile(keyPath, found), c.Found);
        TChecksumKey key;
        ASSERT_TRUE(PrepareDatabaseKey(folder, QString(), tables, key));
        EXPECT_EQ(QFileInfo::exists(data), c.DataKept);
        // Works in both directions: tables that stay need the old secret, and tables that go must
        // come with a new one. With a flipped seed, check or version byte the old secret is still
        // whole in the file, yet it must not be taken over.
        EXPECT_EQ(key.Secret == old.Secret, c.DataKept) << "the checksums kept hold under the key";
        // Spans the direct read as well as the preparation: together they may add one entry, or
        // none where Logged is empty.
        const QStringList entries = log.Records().mid(before);
        EXPECT_EQ(entries.size(), c.Logged.isEmpty() ? 0 : 1) << entries.join(QLatin1Char('|')).toStdString();
        if (!c.Logged.isEmpty() && !entries.isEmpty()) {
            EXPECT_TRUE(entries[0].contains(c.Logged));
        }
        TChecksumKey after;
        EXPECT_EQ(ReadChecksumKeyFile(keyPath, after), c.After);
        if (c.After == TKeyFileState::Kept) {
            EXPECT_EQ(after.Secret, key.Secret);
        }
    }
}

} // namespace
