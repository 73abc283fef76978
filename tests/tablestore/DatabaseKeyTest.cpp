#include "foundation/ChecksumKey.h"
#include "platform/FileName.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteFile.h"
#include "tablestore/DBLiteKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("rows");
}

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
    const QStringList tables{QStringLiteral("TF")};
    const QString keyPath = DatabaseKeyPath(folder);
    Touch(data);
    Touch(copy);
    Touch(main);

    // A store of checksums made under no key of its own.
    ASSERT_TRUE(PrepareDatabaseKey(folder, backup, tables));
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_FALSE(QFileInfo::exists(copy)) << "a restored copy would bring the old checksums back";
    EXPECT_TRUE(QFileInfo::exists(main));
    struct stat st {};
    ASSERT_EQ(::stat(FileNameToBytes(keyPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TChecksumKey made;
    ASSERT_TRUE(ReadChecksumKeyFile(keyPath, made));
    EXPECT_EQ(ChecksumKey().Secret, made.Secret);
    EXPECT_EQ(ChecksumKey().Seed, made.Seed);
    EXPECT_NE(made.Secret, TChecksumKey().Secret);

    // Opened again: the key is read and the tables are kept.
    Touch(data);
    ASSERT_TRUE(PrepareDatabaseKey(folder, backup, tables));
    EXPECT_TRUE(QFileInfo::exists(data));
    EXPECT_EQ(ChecksumKey().Secret, made.Secret);

    // A damaged key is no key.
    ASSERT_EQ(::truncate(FileNameToBytes(keyPath).constData(), 10), 0);
    ASSERT_TRUE(PrepareDatabaseKey(folder, backup, tables));
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_NE(ChecksumKey().Secret, made.Secret);
}

} // namespace
