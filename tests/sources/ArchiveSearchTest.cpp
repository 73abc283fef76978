// Searches over a tree holding archives: their entries are items under the archive's path, and
// their copies for reading lie below Cache/ZIP.
#include "SearchRig.h"
#include "foundation/FakeSevenZip.h"
#include "foundation/Logs.h"
#include "foundation/LibSpec.h"
#include "platform/DateTime.h"
#include "scan/ArchiveEntries.h"
#include "sources/Zip.h"
#include "support/LogReader.h"
#include "support/Patience.h"
#include "support/TarFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <sys/stat.h>

namespace {

QByteArray Pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

bool Put(const QString& path, const QByteArray& bytes)
{
    return QDir().mkpath(QFileInfo(path).path()) && WriteAll(path, bytes);
}

// The archive made by the real program from the files below the folder.
bool Pack(const QString& folder, const QString& archive)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(Get7zPath(), {"a", "-bd", "-spd", "-tzip", "--", archive, "."});
    return p.waitForFinished(kHangMs) && p.exitCode() == 0;
}

struct TStat {
    ino_t Inode = 0;
    int64_t Seconds = -1;
};

TStat StatOf(const QString& path)
{
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_ino, st.st_mtim.tv_sec};
}

} // namespace

TEST(ArchiveSearch, EntriesAreItemsUnderTheirArchivesPathWithinTheLimits)
{
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    const QByteArray shared = Pattern(3000, 1);
    TTestDir staging;
    ASSERT_TRUE(Put(staging.File(QStringLiteral("inner folder/a copy.txt")), shared));
    ASSERT_TRUE(Put(staging.File(QStringLiteral("lone.txt")), Pattern(10, 2)));
    ASSERT_TRUE(Put(root + QStringLiteral("/a.txt"), shared));
    ASSERT_TRUE(Pack(staging.Path(), root + QStringLiteral("/archive.zip")));
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/archive.zip"), root + QStringLiteral("/twin.zip")));
    const uint64_t zipSize = uint64_t(QFileInfo(root + QStringLiteral("/archive.zip")).size());

    const std::vector<QString> copies = {"a.txt", "archive.zip/inner folder/a copy.txt", "twin.zip/inner folder/a copy.txt"};
    const std::vector<QString> lones = {"archive.zip/lone.txt", "twin.zip/lone.txt"};
    const std::vector<QString> zips = {"archive.zip", "twin.zip"};
    struct TCase {
        const char* Name;
        uint8_t Archives;
        uint8_t LikeFolder;
        uint64_t SizeMax;
        uint64_t EntrySizeMax;
        TGroups Expected;
    };
    const TCase cases[] = {
        {"archives off", 0, 0, zipSize, 1 << 20, {zips}},
        {"entries and the archives", 1, 0, zipSize, 1 << 20, {copies, lones, zips}},
        {"archives as folders", 1, 1, zipSize, 1 << 20, {copies, lones}},
        {"archive one byte too large", 1, 0, zipSize - 1, 1 << 20, {zips}},
        {"too large, as a folder", 1, 1, zipSize - 1, 1 << 20, {}},
        {"entry of the largest size left out", 1, 1, zipSize, uint64_t(shared.size()), {lones}},
    };
    for (const TCase& c : cases) {
        rig.Adjust = [&c](TPrepareSetup& setup) {
            TScanParameters& p = setup.Job.Parameters;
            p.ScanArchives = c.Archives;
            p.ArchivesLikeFolder = c.LikeFolder;
            p.ArchivesSizeMax = c.SizeMax;
            p.ArchivesFileSizeMax = c.EntrySizeMax;
        };
        TScan* scan = rig.Search();
        EXPECT_EQ(rig.Groups(scan), c.Expected) << c.Name;
    }

    // The copies read lie below the hashed archive path, with the entry's listed time.
    const QString archive = root + QStringLiteral("/archive.zip");
    const QString copy = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/') + TScanItem::MakeHashName(archive) +
                         QStringLiteral("/inner folder/a copy.txt");
    TZip zip(archive);
    ASSERT_EQ(zip.List(TZipCapture::File), 0);
    const TZipEntry* entry = zip.FindEntry(QStringLiteral("inner folder/a copy.txt"));
    ASSERT_NE(entry, nullptr);
    const TStat made = StatOf(copy);
    ASSERT_NE(made.Inode, ino_t(0)) << copy.toStdString();
    EXPECT_EQ(ReadAll(copy), shared);
    EXPECT_EQ(made.Seconds, (entry->Time - kFileTimeUnixEpoch) / 10000000);
    EXPECT_TRUE(QDir(QFileInfo(copy).path()).entryList({QStringLiteral(".extract-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // A later search reads the same copy: nothing is extracted again.
    rig.Adjust = [&](TPrepareSetup& setup) {
        setup.Job.Parameters.ScanArchives = 1;
        setup.Job.Parameters.ArchivesSizeMax = zipSize;
        setup.Job.Parameters.ArchivesFileSizeMax = 1 << 20;
    };
    // A new table store: the checksums are read from the copies again.
    rig.ReopenStore([&] {
        ASSERT_TRUE(QDir(rig.Data.Path()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(rig.Data.Path()));
    });
    EXPECT_EQ(rig.Groups(rig.Search()), (TGroups{copies, lones, zips}));
    EXPECT_EQ(StatOf(copy).Inode, made.Inode);
}

TEST(ArchiveSearch, EntriesThatCouldNameAPlaceOutsideTheirFolderAreNeitherItemsNorCopied)
{
    const struct {
        const char* Folder;
        const char* Name;
        bool Usable;
    } cases[] = {
        {"", "a.txt", true},     {"x/y", "a.txt", true}, {"x/./y", "-@*?|.txt", true}, {"..", "a", false},
        {"x/../y", "a", false},  {"x//y", "a", false},   {"/x", "a", false},           {"x/", "a", false},
        {"", "..", false},       {"", ".", false},       {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUsableZipEntry({0, 1, QString::fromUtf8(c.Folder), QString::fromUtf8(c.Name)}), c.Usable)
            << c.Folder << " " << c.Name;
    EXPECT_FALSE(IsUsableZipEntry({0, 1, QString(), QStringLiteral("a") + QChar(0) + QStringLiteral("b")}));

    TSearchRig rig;
    const QString root = rig.Tree.Path();
    const QByteArray shared = Pattern(3000, 3);
    ASSERT_TRUE(Put(root + QStringLiteral("/in/a.txt"), shared));
    QByteArray tar;
    for (const char* name : {"../up.txt", "../../up2.txt", "x//b.txt", "/abs.txt", "ok/c.txt"})
        tar += TarRecord(name, shared);
    tar += QByteArray(1024, '\0');
    ASSERT_TRUE(Put(root + QStringLiteral("/in/hostile.tar"), tar));
    rig.Adjust = [](TPrepareSetup& setup) {
        setup.Job.Parameters.ScanArchives = 1;
        setup.Job.Parameters.ArchivesLikeFolder = 1;
        setup.Job.Parameters.ArchivesSizeMax = 1 << 20;
        setup.Job.Parameters.ArchivesFileSizeMax = 1 << 20;
    };
    EXPECT_EQ(rig.Groups(rig.Search()), (TGroups{{"in/a.txt", "in/hostile.tar/ok/c.txt"}}));
    const QString hashFolder = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/') +
                               TScanItem::MakeHashName(root + QStringLiteral("/in/hostile.tar"));
    EXPECT_EQ(QDir(hashFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"ok"});
    for (const QString& outside : {GetCacheDir(QStringLiteral("ZIP/up.txt")), GetCacheDir(QStringLiteral("up2.txt")),
                                   root + QStringLiteral("/in/up.txt"), root + QStringLiteral("/up.txt")})
        EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
}

// With the log at its most detailed level, the found files' text lists the walked files and,
// right after an archive, the entries it holds, whether or not the archive is a file itself.
TEST(ArchiveSearch, EntriesFollowTheirArchiveInTheFoundFilesLog)
{
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    TTestDir staging;
    ASSERT_TRUE(Put(staging.File(QStringLiteral("inner folder/a copy.txt")), Pattern(3000, 4)));
    ASSERT_TRUE(Put(staging.File(QStringLiteral("lone.txt")), Pattern(10, 5)));
    ASSERT_TRUE(Pack(staging.Path(), root + QStringLiteral("/archive.zip")));
    for (const char* loose : {"a.txt", "sub/b.txt", "z.txt"})
        ASSERT_TRUE(Put(root + QLatin1Char('/') + QLatin1String(loose), Pattern(100, 6)));
    const QStringList entries = {root + QStringLiteral("/archive.zip/inner folder/a copy.txt"),
                                 root + QStringLiteral("/archive.zip/lone.txt")};
    const QStringList loose = {root + QStringLiteral("/a.txt"), root + QStringLiteral("/sub/b.txt"),
                               root + QStringLiteral("/z.txt")};

    for (const uint8_t likeFolder : {0, 1}) {
        SCOPED_TRACE(likeFolder);
        rig.Adjust = [likeFolder](TPrepareSetup& setup) {
            setup.Job.Parameters.ScanArchives = 1;
            setup.Job.Parameters.ArchivesLikeFolder = likeFolder;
            setup.Job.Parameters.ArchivesSizeMax = 1 << 20;
            setup.Job.Parameters.ArchivesFileSizeMax = 1 << 20;
        };
        TTestDir logs;
        SetLogs(std::make_shared<TLogs>(3, logs.Path()));
        rig.Search();
        FreeLogs();
        const TLogContent log = ReadLogFolder(logs.Path());
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QStringList found = log.Records.filter(QStringLiteral("Device visible filenames"));
        ASSERT_EQ(found.size(), 1);
        QStringList lines;
        for (const QString& line : found[0].split(QStringLiteral("\r\n")))
            if (line.startsWith(root + QLatin1Char('/'))) lines << line;
        const qsizetype archive = lines.indexOf(root + QStringLiteral("/archive.zip"));
        ASSERT_GE(archive, 0) << lines.join(' ').toStdString();
        EXPECT_EQ(QSet<QString>(lines.begin() + archive + 1, lines.begin() + archive + 3),
                  QSet<QString>(entries.begin(), entries.end()))
            << lines.join(' ').toStdString();
        lines.remove(archive, 3);
        EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()), QSet<QString>(loose.begin(), loose.end()))
            << lines.join(' ').toStdString();
        EXPECT_EQ(lines.size(), loose.size());
    }
}
