// A closing that compacts, killed at any moment: every table opens afterwards with all its
// rows, compacted or as they were. The compactor is this test program run again on one test.
#include "DBLiteUpkeepKit.h"
#include "support/ChildTest.h"

#include <QDir>
#include <QFile>

#include <random>

namespace {

const QString kTest = QStringLiteral("DBLiteCompactKill.DISABLED_CompactorUntilKilled");
const char kFolderVariable[] = "SORVANE_COMPACT_KILL_FOLDER";

// A keyed table of fixed rows over three views and one of rows of varied length over two,
// each with much of its room free.
const QStringList kTables{QStringLiteral("TR"), QStringLiteral("TV")};

std::unique_ptr<TDBTable> MakeTable(const QString& folder, const QString& name)
{
    return name == QStringLiteral("TR") ? MakeKeyedTable(folder, name) : MakeTestTable(folder, name);
}

QString Templates(const QString& folder) { return folder + QStringLiteral("/templates"); }
QString Tables(const QString& folder) { return folder + QStringLiteral("/db"); }
QString ReadyFile(const QString& folder) { return folder + QStringLiteral("/ready"); }

// Makes the sparse tables in the templates folder; answers their live rows.
std::vector<std::vector<QByteArray>> MakeTemplates(const QString& folder)
{
    std::vector<std::vector<QByteArray>> images;
    auto keyed = OpenKeyedTable(folder, kTables[0]);
    for (uint32_t key = 0; key < 50000; ++key) InsertKeyed(*keyed, key, 1);
    for (uint32_t key = 0; key < 50000; key += 2) {
        TDBWritePassage passage(*keyed);
        keyed->DeleteRowsByKey(0, key);
    }
    images.push_back(LiveRowImages(*keyed));
    EXPECT_EQ(keyed->Close(), 0);

    auto varied = MakeTestTable(folder, kTables[1]);
    EXPECT_EQ(varied->Create(TDBOverwrite::No), 0);
    EXPECT_EQ(varied->Open(1, 2 * V), 0);
    TTestRowWriter writer(*varied);
    for (uint32_t i = 0; i < 12000; ++i)
        writer.Append(TestRowData(i, int(i * 37 % 101)), i % 3 ? dblite::kRowLink : dblite::kRowNormal);
    writer.Append(TestRowData(12000, 5));
    EXPECT_EQ(varied->Open(2), 0);
    images.push_back(LiveRowImages(*varied));
    EXPECT_EQ(varied->Close(), 0);
    return images;
}

} // namespace

// The compactor: puts the sparse tables in place (each copy replaces the file whole), opens
// and closes them, and starts over, until it is killed.
TEST(DBLiteCompactKill, DISABLED_CompactorUntilKilled)
{
    const QString folder = FileNameFromBytes(qgetenv(kFolderVariable));
    if (folder.isEmpty()) GTEST_SKIP() << "run by KilledCompactionsLoseNoRow";
    for (bool ready = false;; ready = true) {
        for (const QString& name : kTables) {
            const QByteArray from = FileNameToBytes(TDBLiteFile::GetFileName(Templates(folder), name));
            const QByteArray to = FileNameToBytes(TDBLiteFile::GetFileName(Tables(folder), name));
            ASSERT_EQ(DBLiteSys().CopyFile(from.constData(), to.constData(), true), 0);
            auto table = MakeTable(Tables(folder), name);
            table->Upkeep = StoreUpkeep();
            ASSERT_EQ(table->Open(2), 0);
            ASSERT_EQ(table->Close(), 0);
        }
        if (!ready) QFile(ReadyFile(folder)).open(QIODevice::WriteOnly);
    }
}

TEST(DBLiteCompactKill, KilledCompactionsLoseNoRow)
{
    TTestDir dir;
    ASSERT_TRUE(QDir().mkpath(Templates(dir.Path())));
    ASSERT_TRUE(QDir().mkpath(Tables(dir.Path())));
    const std::vector<std::vector<QByteArray>> images = MakeTemplates(Templates(dir.Path()));
    QStringList files;
    for (const QString& name : kTables) files << TDBLiteFile::GetFileName(Tables(dir.Path()), name);

    TKillRounds rounds;
    SCOPED_TRACE(rounds.Seed);
    int amongCompactions = 0;
    for (; rounds.More(); ++rounds.Count) {
        SCOPED_TRACE(rounds.Count);
        QFile::remove(ReadyFile(dir.Path()));
        QProcess compactor;
        StartChildTest(compactor, kTest, {QLatin1String(kFolderVariable) + QLatin1Char('=') + dir.Path()});
        ASSERT_TRUE(compactor.waitForStarted(kHangMs));
        QElapsedTimer wait;
        wait.start();
        while (!QFile::exists(ReadyFile(dir.Path())) && compactor.state() == QProcess::Running && wait.elapsed() < kHangMs)
            QThread::msleep(1);
        rounds.PauseBeforeKill();
        if (QFile::exists(ReadyFile(dir.Path()))) ++amongCompactions;
        ASSERT_EQ(compactor.state(), QProcess::Running) << compactor.readAll().toStdString();
        compactor.kill();
        ASSERT_TRUE(compactor.waitForFinished(kHangMs));
        ASSERT_EQ(compactor.exitStatus(), QProcess::CrashExit);

        WaitUntilReleased(files);
        for (qsizetype i = 0; i < kTables.size(); ++i) {
            SCOPED_TRACE(kTables[i].toStdString());
            if (!QFileInfo::exists(files[i])) continue; // killed before its first copy
            auto table = MakeTable(Tables(dir.Path()), kTables[i]);
            ASSERT_EQ(table->Open(2), 0);
            EXPECT_FALSE(QFileInfo::exists(TDBLiteFile::CompactFileName(files[i]))) << "a partial new file stays";
            EXPECT_EQ(LiveRowImages(*table), images[size_t(i)]);
            ASSERT_EQ(table->Close(), 0);
        }
    }
    EXPECT_GE(rounds.Count, 4);
    EXPECT_GT(amongCompactions, 0) << "no kill ever landed among the compactions";
}
