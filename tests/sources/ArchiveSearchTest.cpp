// Searches over a tree holding archives: their entries are items under the archive's path, and
// their copies for reading lie below Cache/ZIP.
#include "SearchRig.h"
#include "foundation/FakeSevenZip.h"
#include "foundation/Logs.h"
#include "foundation/LibSpec.h"
#include "platform/DateTime.h"
#include "scan/ArchiveEntries.h"
#include "sources/Zip.h"
#include "sources/walk/ArchiveListing.h"
#include "support/LogCapture.h"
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

// The real program run in the folder; true when it ended well.
bool SevenZipIn(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(Get7zPath(), arguments);
    return p.waitForFinished(kHangMs) && p.exitCode() == 0;
}

// The archive made by the real program from the files below the folder.
bool Pack(const QString& folder, const QString& archive)
{
    return SevenZipIn(folder, {"a", "-bd", "-spd", "-tzip", "--", archive, "."});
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
    EXPECT_FALSE(IsUsableZipEntry({0, 1, QString(), QStringLiteral("abs.txt"), QStringLiteral("/abs.txt")}));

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

namespace {

// A zip of the files (name, bytes) in that order, then each rename (from, to) done inside it:
// the way to give two entries one path.
bool MakeZip(const QString& archive, const std::vector<std::pair<QString, QByteArray>>& files,
             const std::vector<std::pair<QString, QString>>& renames = {})
{
    TTestDir staging;
    QStringList names;
    for (const auto& [name, bytes] : files) {
        if (!Put(staging.File(name), bytes)) return false;
        names << name;
    }
    if (!SevenZipIn(staging.Path(), QStringList{"a", "-bd", "-spd", "-tzip", "--", archive} + names)) return false;
    for (const auto& [from, to] : renames)
        if (!SevenZipIn(staging.Path(), {"rn", "-bd", "-spd", "--", archive, from, to})) return false;
    return true;
}

// The listing as lines of size and path, in the archive's order.
QStringList ListingOf(const QString& archive)
{
    TZip zip(archive);
    EXPECT_EQ(zip.List(TZipCapture::File), 0);
    QStringList lines;
    for (const TZipEntry& entry : zip.Entries()) lines << QString::number(entry.Size) + QLatin1Char(' ') + entry.ListedPath();
    for (const QString& folder : zip.Folders()) lines << QStringLiteral("folder ") + folder;
    return lines;
}

// The items the search made of entries of the archive, below the tree.
std::vector<TScanItem*> EntryItems(TScan* scan, const QString& archive)
{
    std::vector<TScanItem*> items;
    auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
    if (!pool) return items;
    std::vector<TScanItem*> all;
    pool->GetAllItems(all, false);
    for (TScanItem* item : all)
        if (item->ArchiveEntry && TScanItem::GetArchivePath(item) == archive) items.push_back(item);
    return items;
}

} // namespace

// Archives whose paths name more than one thing to the archive program: two entries of one path
// (two different files, two versions in a tar), a file beside a folder of its name, a name the
// listing shows otherwise than stored. Such entries are no items, so none shares another's copy;
// each item deleted leaves every other entry as it was, and a deletion by a shared path is
// refused with the archive's bytes untouched.
TEST(ArchiveSearch, EntriesThatShareTheirPathAreNoItemsAndDeletionsTakeNothingElse)
{
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    const QByteArray p = Pattern(3000, 7), q = Pattern(3000, 8);
    ASSERT_TRUE(Put(root + QStringLiteral("/p.bin"), p));
    ASSERT_TRUE(Put(root + QStringLiteral("/q.bin"), q));
    const QString newline = QStringLiteral("a\nb"), shown = QStringLiteral("a_b");
    QByteArray tar = TarRecord("notes.txt", p) + TarRecord("notes.txt", q) + TarRecord("other.txt", q);
    tar += QByteArray(1024, '\0');
    ASSERT_TRUE(Put(root + QStringLiteral("/versions.tar"), tar));
    ASSERT_TRUE(MakeZip(root + QStringLiteral("/two.zip"), {{"x.bin", p}, {"y.bin", q}, {"keep.bin", p}},
                        {{"y.bin", "x.bin"}}));
    ASSERT_TRUE(MakeZip(root + QStringLiteral("/clash.zip"), {{"x", p}, {"z/y.txt", q}}, {{"z/y.txt", "x/y.txt"}}));
    ASSERT_TRUE(MakeZip(root + QStringLiteral("/newline.zip"),
                        {{newline, p}, {shown, q}, {QStringLiteral("n\nl.txt"), p}}));

    rig.Adjust = [](TPrepareSetup& setup) {
        setup.Job.Parameters.ScanArchives = 1;
        setup.Job.Parameters.ArchivesLikeFolder = 1;
        setup.Job.Parameters.ArchivesSizeMax = 1 << 20;
        setup.Job.Parameters.ArchivesFileSizeMax = 1 << 20;
    };
    TLogCapture log;
    TScan* scan = rig.Search();
    // One log line an archive counts the entries left out.
    const QStringList refused = log.Entries().filter(QStringLiteral("Archive entries refused!"));
    EXPECT_EQ(refused.size(), 4) << refused.join(QLatin1Char('|')).toStdString();
    const QString shared = QStringLiteral("\r\nEntries whose path another entry or a folder shares: ");
    for (const auto& [archive, count] : {std::pair{"clash.zip", 1}, {"newline.zip", 2}, {"two.zip", 2}, {"versions.tar", 2}})
        EXPECT_EQ(refused.filter(root + QLatin1Char('/') + QLatin1String(archive) + shared + QString::number(count)).size(), 1)
            << archive;
    // Only entries alone on their path are items; "n_l.txt" is one, but the program finds no
    // entry by the name it shows, so it has no copy and no group.
    EXPECT_EQ(rig.Groups(scan),
              (TGroups{{"p.bin", "two.zip/keep.bin"}, {"clash.zip/x/y.txt", "q.bin", "versions.tar/other.txt"}}));

    const struct {
        const char* Archive;
        QStringList Items;  // what the search made, below the archive
        QStringList Shared; // paths the program would take more than one thing by
    } cases[] = {
        {"two.zip", {"keep.bin"}, {"x.bin"}},
        {"versions.tar", {"other.txt"}, {"notes.txt"}},
        {"clash.zip", {"x/y.txt"}, {"x"}},
        {"newline.zip", {"n_l.txt"}, {"a_b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        const QString archive = root + QLatin1Char('/') + QLatin1String(c.Archive);
        const std::vector<TScanItem*> items = EntryItems(scan, archive);
        QStringList made;
        for (const TScanItem* item : items) made << TScanItem::GetPathInArchive(item);
        made.sort();
        EXPECT_EQ(made, c.Items);

        for (const QString& path : c.Shared) {
            const QByteArray before = ReadAll(archive);
            TZip zip(archive);
            EXPECT_EQ(zip.Delete(path, TZipCapture::File), zip::kNotAlone) << path.toStdString();
            EXPECT_EQ(ReadAll(archive), before) << path.toStdString();
        }
        for (TScanItem* item : items) {
            const QStringList before = ListingOf(archive);
            const QString listed = QString::number(item->Size) + QLatin1Char(' ') + TScanItem::GetListedPathInArchive(item);
            int32_t error = 0;
            const bool deleted = TScanItem::DeleteZipFile(item, &error);
            QStringList expected = before;
            // A name the program does not find by what it shows is not deleted.
            if (QLatin1String(c.Archive) != QLatin1String("newline.zip")) {
                EXPECT_TRUE(deleted) << error;
                expected.removeOne(listed);
            } else {
                EXPECT_FALSE(deleted);
            }
            EXPECT_EQ(ListingOf(archive), expected);
        }
    }
}

namespace {

// Keeps what a listing hands on, until told to stop.
class TKeptEntries : public walk::IListingOutput {
public:
    std::vector<walk::TListedFile> Files;
    bool Stop = false;

    void PausePoint() override {}
    void WaitWhilePaused() override {}
    bool Terminated() const override { return Stop; }
    walk::TListedFile& Next() override { return Files.emplace_back(); }
    void Added() override {}
    void ShowFolder(const QString&) override {}
    bool WantsFilePath() override { return false; }
    void ShowFile(const QString&, const QString&) override {}
};

} // namespace

// The archive listing alone: each entry below the size limit, as a file of the archive's path
// and the entry's folder, carrying its archive; nothing once its output is stopped.
TEST(ArchiveListing, EntriesComeWithTheirArchiveBelowTheLimitUntilAStop)
{
    TTestDir dir;
    const QString archive = dir.File(QStringLiteral("one.zip"));
    ASSERT_TRUE(MakeZip(archive, {{"big.bin", Pattern(900, 'a')}, {"sub/small.bin", Pattern(40, 'b')}}));
    TFindRecord archiveFind;
    archiveFind.FileName = QStringLiteral("one.zip");
    archiveFind.Size = uint64_t(QFileInfo(archive).size());

    struct TCase {
        uint64_t SizeMax;
        bool Stopped;
        QStringList Paths; // folder/name, sorted
    };
    const TCase cases[] = {
        {1000, false, {archive + QStringLiteral("/big.bin"), archive + QStringLiteral("/sub/small.bin")}},
        {900, false, {archive + QStringLiteral("/sub/small.bin")}},
        {1000, true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("limit %1, stopped %2").arg(c.SizeMax).arg(c.Stopped).toStdString());
        walk::TArchiveListing listing(dir.Path(), archiveFind, c.SizeMax);
        TKeptEntries out;
        out.Stop = c.Stopped;
        listing.List(out);
        QStringList paths;
        for (const walk::TListedFile& file : out.Files) {
            ASSERT_TRUE(file.Find && file.Archive && file.Archive->Origin);
            paths << file.Folder + QLatin1Char('/') + file.Find->FileName;
            EXPECT_EQ(file.ArchivePathLength, archive.size());
            EXPECT_EQ(file.Archive->Origin->File.Name, QStringLiteral("one.zip"));
            EXPECT_EQ(file.Archive->Origin->File.Folder, dir.Path());
            EXPECT_EQ(file.Find->Size, file.Find->FileName == QStringLiteral("big.bin") ? 900u : 40u);
        }
        paths.sort();
        EXPECT_EQ(paths, c.Paths);
    }
}
