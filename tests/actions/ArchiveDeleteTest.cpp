// The delete job on entries of archives made by the real 7-Zip program.
#include "JobRig.h"

#include "foundation/LibSpec.h"
#include "platform/SysError.h"
#include "scan/ArchiveEntries.h"
#include "sources/Zip.h"
#include "support/Patience.h"
#include "support/SevenZipRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

namespace {

// The archive as a search that listed it now would record it.
std::shared_ptr<TArchiveOrigin> Listed(const QString& archive)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(archive).constData(), &st), 0);
    auto origin = std::make_shared<TArchiveOrigin>();
    origin->File.Folder = QFileInfo(archive).path();
    origin->File.Name = QFileInfo(archive).fileName();
    RecordScannedFile(origin->File, st);
    return origin;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList Entries(const QString& archive)
{
    TZip zip(archive);
    EXPECT_EQ(zip.List(TZipCapture::File), 0);
    QStringList paths;
    for (int32_t i = 0; i < zip.GetEntryCount(); ++i) paths << zip.GetEntry(i).Path();
    paths.sort();
    return paths;
}

// A search made with the archive side the identification hands its searches.
TScanServices WithZipEntries()
{
    TScanServices services;
    services.ArchiveEntries = &ZipEntries();
    return services;
}

struct TArchiveRig : TJobRig {
    TArchiveRig() : TJobRig(WithZipEntries()) {}

    // An archive of the tree holding the files ("folder/name" with their names as bytes).
    QString Archive(const QString& name, const QStringList& files)
    {
        TTestDir staging;
        for (const QString& file : files) {
            const QString path = staging.File(file);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(file.toUtf8()) > 0);
        }
        const QString archive = Path(name);
        QDir().mkpath(QFileInfo(archive).path());
        EXPECT_TRUE(SevenZip(staging.Path(), {"a", "-bd", "-spd", "--", archive, "."}));
        return archive;
    }
    TScanItem* Entry(const QString& archive, const QString& inside, uint8_t kind,
                     const std::shared_ptr<TArchiveOrigin>& origin)
    {
        const qsizetype slash = inside.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? archive : archive + QLatin1Char('/') + inside.left(slash);
        TScanItem* item = Rig.AddRecord(0, folder, inside.mid(slash + 1), uint64_t(inside.toUtf8().size()));
        item->Size = uint64_t(inside.toUtf8().size());
        TScanItem::CreateGridState(item, false);
        item->ArchiveEntry = std::make_unique<TScanItemArchiveEntry>();
        item->ArchiveEntry->ArchivePathLength = int16_t(archive.size());
        item->ArchiveEntry->ArchiveKind = kind;
        item->ArchiveEntry->Origin = origin;
        return item;
    }
    // The entry r.txt of the archive, which gains new.txt after the search listed it.
    TScanItem* RewrittenEntry(const QString& archive)
    {
        TScanItem* item = Entry(archive, QStringLiteral("r.txt"), 1, Listed(archive));
        TTestDir more;
        EXPECT_TRUE(QFile(more.File(QStringLiteral("new.txt"))).open(QIODevice::WriteOnly));
        EXPECT_TRUE(SevenZip(more.Path(), {"a", "-bd", "-spd", "--", archive, "new.txt"}));
        return item;
    }
};

} // namespace

// Also from an archive in a folder whose name a wildcard would take for the one beside it,
// whose namesake archive stays as it is.
TEST(ArchiveDelete, EntriesGoFromTheirArchiveWithTheirCopiesAndNothingElse)
{
    const std::pair<QString, QString> folders[] = {
        {QString(), QString()}, {QStringLiteral("x*y/"), QStringLiteral("xzy/")}, {QStringLiteral("what?/"), QStringLiteral("whatX/")}};
    for (const auto& [folder, beside] : folders) {
        SCOPED_TRACE(folder.toStdString());
        TArchiveRig rig;
        const QStringList files = {"inner folder/a b.txt", "q\"*?|.txt", "q\"ab|.txt", "keep.txt"};
        const QString zip = rig.Archive(folder + QStringLiteral("pack.zip"), files);
        const QString namesake = beside.isEmpty() ? QString() : rig.Archive(beside + QStringLiteral("pack.zip"), files);
        const auto origin = Listed(zip);
        TScanItem* first = rig.Entry(zip, QStringLiteral("inner folder/a b.txt"), 1, origin);
        TScanItem* second = rig.Entry(zip, QStringLiteral("q\"*?|.txt"), 1, origin);
        const QString copy = TScanItem::CacheFile4Analysis(first, true, nullptr);
        ASSERT_TRUE(QFileInfo::exists(copy)) << copy.toStdString();
        EXPECT_EQ(ReadAll(copy), "inner folder/a b.txt");
        EXPECT_TRUE(TScanItem::FileExists(first));
        // The whole-group check looks in the archive's listing, never on the disk.
        EXPECT_EQ(CheckScannedItem(first), 0);

        TJobParams params;
        params.Items = {first, second};
        const TFakeJobGrid grid = rig.Run(jkDeleteItems, params);
        for (TScanItem* item : params.Items) EXPECT_EQ(StateOf(item), fsDeleted) << item->FileName->toStdString();
        EXPECT_EQ(grid.Result.Volume, first->Size + second->Size);
        EXPECT_EQ(Entries(zip), (QStringList{"keep.txt", "q\"ab|.txt"}));
        if (!namesake.isEmpty()) {
            QStringList all = files;
            all.sort();
            EXPECT_EQ(Entries(namesake), all);
        }
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_FALSE(TScanItem::FileExists(first));
        EXPECT_EQ(CheckScannedItem(first), syserr::kFileNotFound);
    }
}

// An item whose path the archive gives to other entries too, or to a folder, is never deleted:
// the program would take them all. The item is faulty with its reason and the archive stays.
TEST(ArchiveDelete, AnEntryThatSharesItsPathIsRefusedAndTheArchiveStays)
{
    TArchiveRig rig;
    const QString twice = rig.Archive(QStringLiteral("twice.zip"), {"x.bin", "y.bin", "keep.txt"});
    ASSERT_TRUE(SevenZip(rig.Root(), {"rn", "-bd", "-spd", "--", twice, "y.bin", "x.bin"}));
    const QString clash = rig.Archive(QStringLiteral("clash.zip"), {"x", "z/y.txt"});
    ASSERT_TRUE(SevenZip(rig.Root(), {"rn", "-bd", "-spd", "--", clash, "z/y.txt", "x/y.txt"}));
    const QString twiceBefore = QString::fromLatin1(ReadAll(twice).toHex());
    const QString clashBefore = QString::fromLatin1(ReadAll(clash).toHex());
    TScanItem* namesake = rig.Entry(twice, QStringLiteral("x.bin"), 1, Listed(twice));
    TScanItem* beside = rig.Entry(clash, QStringLiteral("x"), 1, Listed(clash));

    TJobParams params;
    params.Items = {namesake, beside};
    const TFakeJobGrid grid = rig.Run(jkDeleteItems, params);
    for (TScanItem* item : params.Items) {
        EXPECT_EQ(StateOf(item), fsFault) << item->FileName->toStdString();
        EXPECT_EQ(FaultOf(item), syserr::kEntryNotAlone) << item->FileName->toStdString();
    }
    EXPECT_EQ(grid.Result.Volume, 0u);
    EXPECT_EQ(QString::fromLatin1(ReadAll(twice).toHex()), twiceBefore);
    EXPECT_EQ(QString::fromLatin1(ReadAll(clash).toHex()), clashBefore);
    EXPECT_EQ(Entries(twice), (QStringList{"keep.txt", "x.bin", "x.bin"}));
    EXPECT_EQ(Entries(clash), (QStringList{"x", "x/y.txt"}));
}

// An archive gone from its path, by deletion or by a move or rename, leaves its entry faulty as
// a loose file gone away does: nothing is counted as won, and the moved archive keeps it.
TEST(ArchiveDelete, VanishedMovedRewrittenAndSecondKindArchives)
{
    TArchiveRig rig;
    const QString gone = rig.Archive(QStringLiteral("gone.zip"), {"g.txt"});
    TScanItem* inGone = rig.Entry(gone, QStringLiteral("g.txt"), 1, Listed(gone));
    ASSERT_TRUE(QFile::remove(gone));
    const QString changed = rig.Archive(QStringLiteral("changed.zip"), {"e1.txt", "e2.txt"});
    TScanItem* inMoved = rig.Entry(changed, QStringLiteral("e1.txt"), 1, Listed(changed));
    const QString moved = rig.Path(QStringLiteral("moved.zip"));
    ASSERT_TRUE(QFile::rename(changed, moved));
    const QByteArray movedBefore = ReadAll(moved);

    const QString rewritten = rig.Archive(QStringLiteral("rewritten.zip"), {"r.txt"});
    TScanItem* inRewritten = rig.RewrittenEntry(rewritten);

    const QString rar = rig.Archive(QStringLiteral("other.7z"), {"o.txt"});
    TScanItem* secondKind = rig.Entry(rar, QStringLiteral("o.txt"), 2, Listed(rar));

    TJobParams params;
    params.Items = {inGone, inMoved, inRewritten, secondKind};
    const TFakeJobGrid grid = rig.Run(jkDeleteItems, params);
    for (TScanItem* item : {inGone, inMoved}) {
        EXPECT_EQ(StateOf(item), fsFault) << item->FileName->toStdString();
        EXPECT_EQ(FaultOf(item), syserr::kFileNotFound) << item->FileName->toStdString();
    }
    EXPECT_EQ(ReadAll(moved), movedBefore);
    EXPECT_EQ(Entries(moved), (QStringList{"e1.txt", "e2.txt"}));
    EXPECT_EQ(StateOf(inRewritten), fsFault);
    EXPECT_EQ(FaultOf(inRewritten), syserr::kChangedSinceSearch);
    EXPECT_EQ(Entries(rewritten), (QStringList{"new.txt", "r.txt"}));
    EXPECT_EQ(StateOf(secondKind), fsFault);
    EXPECT_EQ(FaultOf(secondKind), syserr::kAccessDenied);
    EXPECT_EQ(Entries(rar), QStringList{"o.txt"});
    EXPECT_EQ(grid.Result.Volume, 0u);
}

// The archive program matches a stored path with a "." or ".." component or a leading "/" to
// no name it is given, as stored or otherwise, and still rewrites the whole archive. "tar -C dir
// -cf x.tar ." stores every entry as "./name"; other tools store the rest ("tar -P" here). Such
// an entry is refused before the program runs and its tar keeps every byte; in a tar of plain
// names the same entry goes, alone.
TEST(ArchiveDelete, AnEntryStoredWithADotFolderIsRefusedAndItsTarKeepsEveryByte)
{
    TArchiveRig rig;
    TTestDir staging;
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub/c.txt")}) {
        QDir().mkpath(QFileInfo(staging.File(name)).path());
        QFile f(staging.File(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(name.toUtf8()) > 0);
    }
    QDir().mkpath(rig.Root());
    const auto tar = [&](const QString& archive, const QStringList& arguments) {
        QProcess p;
        p.start(QStringLiteral("tar"), QStringList{"-C", staging.Path(), "-cf", archive} + arguments);
        return p.waitForFinished(kHangMs) && p.exitCode() == 0;
    };
    const struct {
        const char* Stored;   // a.txt's path in the tar
        const char* Item;     // the path the item is known by inside the archive
        QStringList Tar;      // what tar is given
    } cases[] = {
        {"./a.txt", "a.txt", {"."}},
        {"/abs.txt", "abs.txt", {"-P", "--transform=s,^a\\.txt$,/abs.txt,", "a.txt", "b.txt"}},
        {"../up.txt", "../up.txt", {"-P", "--transform=s,^a\\.txt$,../up.txt,", "a.txt", "b.txt"}},
        {"x/../y.txt", "x/../y.txt", {"-P", "--transform=s,^a\\.txt$,x/../y.txt,", "a.txt", "b.txt"}},
    };
    std::vector<TScanItem*> refused;
    std::vector<QString> archives;
    std::vector<QByteArray> before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        const QString archive = rig.Path(QStringLiteral("t%1.tar").arg(archives.size()));
        ASSERT_TRUE(tar(archive, c.Tar));
        TZip zip(archive);
        ASSERT_EQ(zip.List(TZipCapture::File), 0);
        const QString stored = QString::fromLatin1(c.Stored);
        EXPECT_TRUE(std::any_of(zip.Entries().begin(), zip.Entries().end(),
                                [&](const TZipEntry& e) { return e.ListedPath() == stored; }));
        TScanItem* item = rig.Entry(archive, QString::fromLatin1(c.Item), 1, Listed(archive));
        item->ArchiveEntry->ListedPath = stored;
        refused.push_back(item);
        archives.push_back(archive);
        before.push_back(QCryptographicHash::hash(ReadAll(archive), QCryptographicHash::Md5).toHex());
    }
    const QString plain = rig.Path(QStringLiteral("plain.tar"));
    ASSERT_TRUE(tar(plain, {"a.txt", "b.txt"}));
    TScanItem* deleted = rig.Entry(plain, QStringLiteral("a.txt"), 1, Listed(plain));

    TJobParams params;
    params.Items = refused;
    params.Items.push_back(deleted);
    const TFakeJobGrid grid = rig.Run(jkDeleteItems, params);
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(cases[i].Stored);
        EXPECT_EQ(StateOf(refused[i]), fsFault);
        EXPECT_EQ(FaultOf(refused[i]), syserr::kEntryNotNamable);
        EXPECT_EQ(QCryptographicHash::hash(ReadAll(archives[i]), QCryptographicHash::Md5).toHex(), before[i]);
    }
    EXPECT_EQ(StateOf(deleted), fsDeleted);
    EXPECT_EQ(Entries(plain), QStringList{"b.txt"});
    EXPECT_EQ(grid.Result.Volume, deleted->Size);
}

TEST(ArchiveMove, EntriesLeaveTheirArchiveOrStayWholeWithoutACopy)
{
    TArchiveRig rig;
    const QString zip = rig.Archive(QStringLiteral("pack.zip"), {"inner/a.txt", "keep.txt"});
    TScanItem* moved = rig.Entry(zip, QStringLiteral("inner/a.txt"), 1, Listed(zip));
    const QString rewritten = rig.Archive(QStringLiteral("rewritten.zip"), {"r.txt"});
    TScanItem* refused = rig.RewrittenEntry(rewritten);
    const QString sevenZip = rig.Archive(QStringLiteral("other.7z"), {"o.txt"});
    TScanItem* secondKind = rig.Entry(sevenZip, QStringLiteral("o.txt"), 2, Listed(sevenZip));

    const QString target = rig.Rig.Dir.File(QStringLiteral("target"));
    TJobParams params;
    params.Items = {moved, refused, secondKind};
    params.TargetFolder = target;
    rig.Run(jkMove, params);
    EXPECT_EQ(StateOf(moved), fsMoved);
    EXPECT_EQ(Entries(zip), QStringList{"keep.txt"});
    QFile out(target + QStringLiteral("/a.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("inner/a.txt"));
    // The rewritten archive's entry says why it stayed.
    EXPECT_EQ(StateOf(refused), fsFault);
    EXPECT_EQ(FaultOf(refused), syserr::kChangedSinceSearch);
    EXPECT_EQ(StateOf(secondKind), fsFault);
    EXPECT_EQ(FaultOf(secondKind), syserr::kAccessDenied);
    EXPECT_EQ(Entries(rewritten), (QStringList{"new.txt", "r.txt"}));
    EXPECT_EQ(Entries(sevenZip), QStringList{"o.txt"});
    EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList{"a.txt"});
}
