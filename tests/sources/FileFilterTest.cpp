// The filter alone, over find records: no tree, no thread.
#include "sources/FileFilter.h"
#include "sources/walk/Listing.h"

#include "IdentificationFixtures.h"
#include "foundation/Crashfiles.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "platform/FileStat.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace {

using TOutcome = TFileFilter::TOutcome;

// FILETIME counts steps of 100 nanoseconds, so a day is 86,400 s times 10,000,000.
constexpr FILETIME kDay = 864000000000LL;
// 2001-02-10, and a day a year later.
constexpr FILETIME kOld = kFileTimeUnixEpoch + (978307200LL + 86400 * 40) * 10000000LL;
// 2001 has no leap day, so this is 2002-02-10, outside the year the date cases ask for. kOld lies
// 40 days into its year, so that no time zone can shift it out of 2001.
constexpr FILETIME kNew = kOld + 365 * kDay;

// Builds what the listing would hand to the filter for a plain local file. The inode is left
// alone, which lets the link cases prove that theirs came from the target.
TFindRecord Record(const QString& name, uint64_t size, uint32_t attributes = FILE_ATTRIBUTE_NORMAL)
{
    TFindRecord find;
    find.FileName = name;
    find.Size = size;
    find.Attributes = attributes;
    // The three times start out equal and outside 2001. A date case then moves a single one to
    // kOld, and its outcome shows which of them the filter read.
    find.CreationTime = find.LastAccessTime = find.LastWriteTime = kNew;
    return find;
}

// A job that looks for identical files whatever their type: index 0 of TypeIncluded stands for
// that mode, 1 to 3 for image, video and audio. The job keeps a pointer to the extension table,
// not a table of its own.
TIdentificationJob Identical()
{
    TIdentificationJob job;
    job.TypeIncluded = {true, false, false, false};
    job.ExtTypes = &ExtTable();
    return job;
}

// Starts from the identical job for its extension table, then switches index 0 off, so that a file
// has to be of an included type to become an item.
TIdentificationJob Media(bool image, bool video, bool audio)
{
    TIdentificationJob job = Identical();
    job.TypeIncluded = {false, image, video, audio};
    return job;
}

// A link the listing followed, to a file of 5,000 bytes or to a folder, or one it could not follow.
walk::TFollowedLink Link(mode_t mode, int error)
{
    walk::TFollowedLink link;
    link.Target.stx_mode = mode;
    // Far from the 20 bytes the link records have themselves, so an item's size tells whether the
    // link or its target was measured.
    link.Target.stx_size = 5000;
    // Looked for in the find data of each accepted link, which must carry the target's inode.
    link.Target.stx_ino = 77;
    link.RealPath = "/elsewhere/target.jpg";
    link.Error = error;
    return link;
}

} // namespace

// Runs a table of single files through ProcessFile, each with a job and a filter of its own, and
// compares the decision and, for accepted files, the filled item. The log is read once at the end,
// because the reasons for rejections show up there and not in the decision.
TEST(FileFilter, DecidesEachFileByTheRulesInTheirOrder)
{
    TTestDir dir;
    const QString folder = QStringLiteral("/data/photos");
    TCrashFiles crashes(dir.File(QStringLiteral("registry")), [] { return 1700000000u; });
    crashes.MarkCrashed(folder + QStringLiteral("/crash.jpg"));
    // Without a working registry the case "crash file" would fail for a reason that has nothing to
    // do with the filter, so the mark is checked first.
    ASSERT_TRUE(crashes.IsCrashFile(folder + QStringLiteral("/crash.jpg")));
    // The jobs hold the address of this switch, of the crash list and of the links below, so these
    // have to outlive the table.
    std::atomic<bool> processExcluded{true};
    const walk::TFollowedLink toFile = Link(S_IFREG | 0644, 0);
    const walk::TFollowedLink toFolder = Link(S_IFDIR | 0755, 0);
    const walk::TFollowedLink dangling = Link(0, ENOENT);

    using TSet = std::function<void(TIdentificationJob&)>;
    // Mode 1 keeps the sizes in the range and 255 rejects them. Both ends belong to it: with 300
    // to 400, a file of 400 is kept in mode 1 and one of 300 is rejected in mode 255. The inner
    // lambda copies the values, since it runs long after this call has returned.
    const auto size = [](uint8_t mode, uint64_t min, uint64_t max) -> TSet {
        return [=](TIdentificationJob& job) {
            job.Parameters.FileSizeMode = mode;
            job.Parameters.FileSizeMin = min;
            job.Parameters.FileSizeMax = max;
        };
    };
    // The year 2001 by the time the date type names.
    const auto date = [](uint8_t mode, int32_t type) -> TSet {
        // Type 0 reads the creation time, 1 the last access and 2 the last write. The modes work
        // as for sizes: 1 keeps the year, 255 rejects it.
        return [=](TIdentificationJob& job) {
            job.Parameters.FileDateMode = mode;
            job.Parameters.ItemDateType = type;
            job.Parameters.FileDateMin = EncodeDate16(2001, 1, 1);
            job.Parameters.FileDateMax = EncodeDate16(2001, 12, 31);
        };
    };
    // The last mask would fit "photos/a.jpg" if the filter matched against the path. That a.jpg is
    // rejected in mode 1 and accepted in mode 255 shows that the folder plays no part.
    const auto masks = [](uint8_t mode) -> TSet {
        return [=](TIdentificationJob& job) {
            job.Parameters.FilenameWildcardsMode = mode;
            job.Parameters.FilenameWildcards = QStringLiteral("*.png|c.*|photos/*");
        };
    };
    // One time in 2001, the other two in 2002. oldBy(0) therefore passes a filter by creation, yet
    // fails the same year by last write.
    const auto oldBy = [](int which) {
        TFindRecord find = Record(QStringLiteral("dated%1.jpg").arg(which), 300);
        (which == 0 ? find.CreationTime : which == 1 ? find.LastAccessTime : find.LastWriteTime) = kOld;
        return find;
    };
    TFindRecord hidden = Record(QStringLiteral("h.jpg"), 300, FILE_ATTRIBUTE_HIDDEN);
    // Both ends are allowed: 100 and 1000 pass, 99 and 1001 do not. The range needs no mode, and
    // an unknown size passes it.
    const auto wpdSizes = [](TIdentificationJob& job) {
        job.Parameters.WpdSizeMin = 100;
        job.Parameters.WpdSizeMax = 1000;
    };
    const walk::TDeviceObject phoneObject{QStringLiteral("Phone"), QStringLiteral("o17"), QStringLiteral("#Phone/DCIM")};
    const QString phoneFolder = QStringLiteral("#Phone/DCIM");

    struct TCase {
        const char* What;
        // The base job, copied for the run before Set changes the copy.
        TIdentificationJob Job;
        // Left empty where the base job will do.
        TSet Set;
        QString Folder;
        TFindRecord Find;
        TOutcome Outcome;
        // Compared for accepted and counted files alone.
        uint8_t Type = 0;
        // Compared for accepted files alone; rejected rows leave it at 0. For a followed link it
        // is the target's size.
        uint64_t Size = 0;                         // of the item
        const walk::TFollowedLink* Followed = nullptr;
        bool FromList = false;
        // Null means that the file must leave no entry at all, which the count at the end of the
        // test enforces.
        const char* Logged = nullptr; // the entry that tells the rejection
        const walk::TDeviceObject* Device = nullptr;
    };
    const TSet none;
    // The lambdas with [&] refer to the locals above and run in the loop below, within the same
    // scope. Most rows differ from a neighbour in a single setting or a single byte, so that a
    // failure points at one rule.
    const TCase cases[] = {
        // Identical mode: every file that passes the filters is an item of type 0, whatever its size.
        {"any file", Identical(), none, folder, Record("notes.txt", 50), TOutcome::Accepted, 0, 50},
        {"empty file", Identical(), none, folder, Record("empty.jpg", 0), TOutcome::Accepted, 0, 0},
        {"unknown size", Identical(), size(1, 10, 20), folder, Record("u.jpg", kUnknownSize), TOutcome::Accepted, 0,
         kUnknownSize},
        // Size filter.
        {"size inside kept", Identical(), size(1, 300, 400), folder, Record("in.jpg", 400), TOutcome::Accepted, 0, 400},
        {"size below kept range", Identical(), size(1, 300, 400), folder, Record("below.jpg", 299), TOutcome::Rejected,
         0, 0, nullptr, false, "Rejected file: bad size!"},
        {"size inside rejected range", Identical(), size(255, 300, 400), folder, Record("out.jpg", 300),
         TOutcome::Rejected, 0, 0, nullptr, false, "Rejected file: bad size!"},
        {"size outside rejected range", Identical(), size(255, 300, 400), folder, Record("big.jpg", 401),
         TOutcome::Accepted, 0, 401},
        // Date filter, by the time the date type names.
        {"created in 2001", Identical(), date(1, 0), folder, oldBy(0), TOutcome::Accepted, 0, 300},
        {"accessed in 2001", Identical(), date(1, 1), folder, oldBy(1), TOutcome::Accepted, 0, 300},
        {"written in 2001", Identical(), date(1, 2), folder, oldBy(2), TOutcome::Accepted, 0, 300},
        {"created in 2001, written later", Identical(), date(1, 2), folder, oldBy(0), TOutcome::Rejected, 0, 0, nullptr,
         false, "Rejected file: bad date!"},
        {"written in a rejected year", Identical(), date(255, 2), folder, oldBy(2), TOutcome::Rejected, 0, 0, nullptr,
         false, "Rejected file: bad date!"},
        {"written outside a rejected year", Identical(), date(255, 2), folder, oldBy(0), TOutcome::Accepted, 0, 300},
        // Name masks see the name alone, never the folder.
        {"mask kept", Identical(), masks(1), folder, Record("b.png", 3), TOutcome::Accepted, 0, 3},
        {"mask kept by its start", Identical(), masks(1), folder, Record("c.JPG", 3), TOutcome::Accepted, 0, 3},
        {"no mask but the folder's", Identical(), masks(1), folder, Record("a.jpg", 3), TOutcome::Rejected, 0, 0,
         nullptr, false, "Rejected file: bad filename!"},
        {"mask rejected", Identical(), masks(255), folder, Record("b.png", 3), TOutcome::Rejected, 0, 0, nullptr, false,
         "Rejected file: bad filename!"},
        {"mask not rejected", Identical(), masks(255), folder, Record("a.jpg", 3), TOutcome::Accepted, 0, 3},
        // Device objects have a size range of their own; local files do not.
        {"device object below the range", Identical(), wpdSizes, phoneFolder, Record("d99.jpg", 99),
         TOutcome::Rejected, 0, 0, nullptr, false, "Rejected file: rejected file size for WPD!", &phoneObject},
        {"device object at the low end", Identical(), wpdSizes, phoneFolder, Record("d100.jpg", 100),
         TOutcome::Accepted, 0, 100, nullptr, false, nullptr, &phoneObject},
        {"device object at the high end", Identical(), wpdSizes, phoneFolder, Record("d1000.jpg", 1000),
         TOutcome::Accepted, 0, 1000, nullptr, false, nullptr, &phoneObject},
        {"device object above the range", Identical(), wpdSizes, phoneFolder, Record("d1001.jpg", 1001),
         TOutcome::Rejected, 0, 0, nullptr, false, "Rejected file: rejected file size for WPD!", &phoneObject},
        {"device object of unknown size", Identical(), wpdSizes, phoneFolder, Record("du.jpg", kUnknownSize),
         TOutcome::Accepted, 0, kUnknownSize, nullptr, false, nullptr, &phoneObject},
        {"local file outside the device range", Identical(), wpdSizes, folder, Record("local.jpg", 99),
         TOutcome::Accepted, 0, 99},
        // Hidden files.
        {"hidden", Identical(), none, folder, hidden, TOutcome::Rejected, 0, 0, nullptr, false,
         "Rejected file: hidden!"},
        {"hidden asked for", Identical(), [](TIdentificationJob& job) { job.Parameters.ScanHiddenFiles = 1; }, folder,
         hidden, TOutcome::Accepted, 0, 300},
        // The crash list, unless the main window's switch lets such files in.
        {"crash file", Identical(), [&](TIdentificationJob& job) { job.CrashFiles = &crashes; }, folder,
         Record("crash.jpg", 300), TOutcome::Rejected, 0, 0, nullptr, false, "Rejected file: can crash ZQM!"},
        {"crash file let in", Identical(),
         [&](TIdentificationJob& job) {
             // The file is still on the crash list here; the switch alone turns the rejection of
             // the case before into an acceptance.
             job.CrashFiles = &crashes;
             job.ProcessExcludedItems = &processExcluded;
         },
         folder, Record("crash.jpg", 300), TOutcome::Accepted, 0, 300},
        // System folders, silently.
        {"system folder", Identical(), none, QStringLiteral("/usr/share/pixmaps"), Record("sys.png", 300),
         TOutcome::Rejected},
        {"system folder asked for", Identical(), [](TIdentificationJob& job) { job.Parameters.ScanSystemFolders = 1; },
         QStringLiteral("/usr/share/pixmaps"), Record("sys.png", 300), TOutcome::Accepted, 0, 300},
        // The explicit list's files are its thread's, silently.
        {"listed, met by a walk", Identical(),
         [&](TIdentificationJob& job) {
             // This job and the next one are the same. What differs is FromList: the walk's find
             // is turned away and the list's own is accepted, so the file becomes an item once.
             job.Parameters.SearchFilesMode = 1;
             job.ExplicitFiles = {folder + QStringLiteral("/listed.jpg")};
         },
         folder, Record("listed.jpg", 300), TOutcome::Rejected},
        {"listed, from the list", Identical(),
         [&](TIdentificationJob& job) {
             job.Parameters.SearchFilesMode = 1;
             job.ExplicitFiles = {folder + QStringLiteral("/listed.jpg")};
         },
         folder, Record("listed.jpg", 300), TOutcome::Accepted, 0, 300, nullptr, true},
        // Links: the size filter sees the link, the item takes its target's size.
        {"link to a file", Identical(), size(1, 0, 100), folder,
         Record("link.jpg", 20, FILE_ATTRIBUTE_REPARSE_POINT), TOutcome::Accepted, 0, 5000, &toFile},
        {"link to a folder", Identical(), none, folder, Record("dir.jpg", 20, FILE_ATTRIBUTE_REPARSE_POINT),
         TOutcome::Rejected, 0, 0, &toFolder, false, "Symbolic link target analysis failed!"},
        {"dangling link", Identical(), none, folder, Record("gone.jpg", 20, FILE_ATTRIBUTE_REPARSE_POINT),
         TOutcome::Rejected, 0, 0, &dangling, false, "Symbolic link target analysis failed!"},
        {"link to an image", Media(true, false, false), none, folder,
         Record("small-link.jpg", 20, FILE_ATTRIBUTE_REPARSE_POINT), TOutcome::Accepted, 1, 5000, &toFile},
        // Media modes: each type's size limits.
        {"image of 127 bytes", Media(true, false, false), none, folder, Record("i127.jpg", 127), TOutcome::Rejected, 0,
         0, nullptr, false, "Rejected file: file size too small!"},
        {"image of 128 bytes", Media(true, false, false), none, folder, Record("i128.jpg", 128), TOutcome::Accepted, 1,
         128},
        {"image at the largest size", Media(true, false, false),
         [](TIdentificationJob& job) { job.ImageFileSizeMax = 200; }, folder, Record("i200.jpg", 200),
         TOutcome::Accepted, 1, 200},
        {"image above the largest size", Media(true, false, false),
         [](TIdentificationJob& job) { job.ImageFileSizeMax = 200; }, folder, Record("i201.jpg", 201),
         TOutcome::TooLarge, 1, 0, nullptr, false, "Rejected file: size too big!"},
        {"audio of 10,239 bytes", Media(false, false, true), none, folder, Record("a.mp3", 10239), TOutcome::Rejected,
         0, 0, nullptr, false, "Rejected file: size too small!"},
        {"audio of 10,240 bytes", Media(false, false, true), none, folder, Record("a.mp3", 10240), TOutcome::Accepted,
         3, 10240},
        {"video of 10,239 bytes", Media(false, true, false), none, folder, Record("v.mp4", 10239), TOutcome::Rejected,
         0, 0, nullptr, false, "Rejected file: size too small!"},
        {"video of 10,240 bytes", Media(false, true, false), none, folder, Record("v.mp4", 10240), TOutcome::Accepted,
         2, 10240},
        {"media of unknown size", Media(false, true, false), none, folder, Record("v.mp4", kUnknownSize),
         TOutcome::Accepted, 2, kUnknownSize},
        {"type left out", Media(true, false, false), none, folder, Record("s.mp3", 20000), TOutcome::Counted, 3},
        {"text in a media mode", Media(true, true, true), none, folder, Record("t.txt", 20000), TOutcome::Counted, 5},
        {"empty media file", Media(true, false, false), none, folder, Record("e.jpg", 0), TOutcome::Rejected},
        {"empty file of a type left out", Media(true, false, false), none, folder, Record("e.mp3", 0),
         TOutcome::Rejected},
    };

    // A folder apart from the registry's, so that the reader meets nothing but this run's log.
    TTestDir logs;
    SetLogs(std::make_shared<TLogs>(3, logs.Path()));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TIdentificationJob job = c.Job;
        if (c.Set) c.Set(job);
        // Built after the settings are in place, and anew for each case, so that no folder or
        // extension remembered from one case can sway the next.
        TFileFilter filter(job, QString());
        TIdentifiedFile file;
        const TFileFilter::TDecision decision =
            filter.ProcessFile(c.Folder, c.Find, c.Device, 0, c.FromList, c.Followed, file);
        EXPECT_EQ(decision.Outcome, c.Outcome);
        if (c.Outcome == TOutcome::Accepted || c.Outcome == TOutcome::Counted) {
            EXPECT_EQ(decision.MediaType, c.Type);
        }
        // The checks below read the item, which has to be complete only when the file was
        // accepted.
        if (c.Outcome != TOutcome::Accepted) continue;
        EXPECT_EQ(file.Size, c.Size);
        EXPECT_EQ(file.Folder, c.Folder);
        EXPECT_EQ(file.FindData.FileName, c.Find.FileName);
        EXPECT_EQ(file.FromExplicitList, c.FromList);
        // The folder and the name are also handed over as pointers to interned strings. They are
        // checked for null first because the next line dereferences them.
        ASSERT_NE(file.InternedFolder, nullptr);
        EXPECT_EQ(*file.InternedFolder, c.Folder);
        ASSERT_NE(file.InternedName, nullptr);
        EXPECT_EQ(*file.InternedName, c.Find.FileName);
        // The resolved path for a followed link, empty for an ordinary file.
        EXPECT_EQ(file.LinkTarget, c.Followed ? QStringLiteral("/elsewhere/target.jpg") : QString());
        if (c.Followed) {
            EXPECT_EQ(file.FindData.Inode, 77u);
        }
        EXPECT_EQ(file.WpdObject != nullptr, c.Device != nullptr);
    }
    // The log is taken down before its folder is read; no case runs after this point.
    FreeLogs();

    // Each rejection that is told is told once, with its file; the silent ones are not.
    const TLogContent log = ReadLogFolder(logs.Path());
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QStringList rejections = log.Records.filter(QStringLiteral("ProcessFile"));
    int told = 0;
    for (const TCase& c : cases) {
        if (!c.Logged) continue;
        ++told;
        // Reason and full path together pick out one case. The path alone would not do as a rule:
        // a.mp3 and v.mp4 each occur both rejected and accepted.
        const QStringList entries = rejections.filter(QString::fromUtf8(c.Logged))
                                        .filter(JoinPath(c.Folder, c.Find.FileName));
        EXPECT_FALSE(entries.isEmpty()) << c.What;
    }
    // Each expected entry was found above, so an equal total leaves no room for a second entry or
    // for one from a silent case. As the table stands, 16 rows are told.
    EXPECT_EQ(rejections.size(), told) << rejections.join(QLatin1Char('\n')).toStdString();
}

// Here one filter serves all calls on purpose, since what it remembers between them is what is
// tested.
TEST(FileFilter, KnowsTheFormatOfEachNameAndTellsEachNewFolder)
{
    const TIdentificationJob job = Identical();
    TFileFilter filter(job, QString());
    // True when the folder differs from the one just entered, false when it is entered again
    // straight away.
    EXPECT_TRUE(filter.EnterFolder(QStringLiteral("/data/a")));
    EXPECT_FALSE(filter.EnterFolder(QStringLiteral("/data/a")));
    EXPECT_TRUE(filter.EnterFolder(QStringLiteral("/data/b")));
    // The same extension in any letter case, one after the other: the cache must not mix them.
    const struct {
        const char* Name;
        uint8_t Media;
        // Whether the row must get the format code of a.jpg. That row has to come first, as it
        // supplies the code the others are compared with.
        bool SameCodeAsJpg;
    } names[] = {{"a.jpg", 1, true}, {"b.JPG", 1, true}, {"c.mp3", 3, false}, {"d.jpg", 1, true}, {"e", 5, false}};
    // The order of the names matters: b.JPG follows the same extension in lower case, d.jpg comes
    // back after an MP3, and "e", with no extension, must not inherit the format of d.jpg.
    uint8_t jpg = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.Name);
        TIdentifiedFile file;
        const auto decision =
            filter.ProcessFile(QStringLiteral("/data/b"), Record(n.Name, 300), nullptr, 0, false, nullptr, file);
        ASSERT_EQ(decision.Outcome, TOutcome::Accepted);
        EXPECT_EQ(file.MediaType, n.Media);
        if (QLatin1String(n.Name) == QLatin1String("a.jpg")) jpg = file.FormatCode;
        EXPECT_EQ(file.FormatCode == jpg, n.SameCodeAsJpg);
    }
    // Pins the code itself; the comparisons above would accept any value the JPEG names share.
    EXPECT_EQ(jpg, 2);
}

// Checks two answers that vary separately: whether the archive is to be opened and listed, and
// whether the archive file is an item itself. A listed archive is both, unless archives count as
// folders; then it is listed and rejected as an item.
TEST(FileFilter, ArchivesAreListedByKindAndSizeAndAsFoldersAreNoItems)
{
    struct TCase {
        const char* Name;
        const char* File;
        uint64_t Size;
        // Kind 2, here a.rar and a.tar.gz, is listed only when this is 1. Otherwise it stays an
        // ordinary file, even with archives as folders.
        uint8_t Unalterable;
        uint8_t LikeFolder;
        bool Device;
        bool List;
        TOutcome Outcome;
    };
    // The largest size is allowed itself: 1000 is listed, while 1001 as a folder is neither listed
    // nor an item. An archive of unknown size or on a device is not listed and stays an item.
    const TCase cases[] = {
        {"kind 1", "a.ZIP", 100, 0, 0, false, true, TOutcome::Accepted},
        {"kind 1 as a folder", "a.7z", 100, 0, 1, false, true, TOutcome::Rejected},
        {"kind 2 alone", "a.rar", 100, 0, 1, false, false, TOutcome::Accepted},
        {"kind 2 allowed", "a.tar.gz", 100, 1, 1, false, true, TOutcome::Rejected},
        {"at the largest size", "a.zip", 1000, 0, 0, false, true, TOutcome::Accepted},
        {"above it, as a folder", "a.zip", 1001, 0, 1, false, false, TOutcome::Rejected},
        {"unknown size", "a.zip", kUnknownSize, 0, 0, false, false, TOutcome::Accepted},
        {"on a device", "a.zip", 100, 0, 1, true, false, TOutcome::Accepted},
        {"no archive", "a.tgz", 100, 1, 1, false, false, TOutcome::Accepted},
    };
    for (const TCase& c : cases) {
        TIdentificationJob job = Identical();
        job.Parameters.ScanArchives = 1;
        job.Parameters.ScanArchivesUnalterable = c.Unalterable;
        job.Parameters.ArchivesLikeFolder = c.LikeFolder;
        job.Parameters.ArchivesSizeMax = 1000;
        TFileFilter filter(job, QString());
        TIdentifiedFile file;
        const walk::TDeviceObject phoneFile{QStringLiteral("Phone"), QStringLiteral("O1"), QStringLiteral("#Phone")};
        // The folder passed stays "/data" in each case, so it is this object, not the path, that
        // marks the file as a device's.
        const walk::TDeviceObject* device = c.Device ? &phoneFile : nullptr;
        const TFileFilter::TDecision d = filter.ProcessFile(QStringLiteral("/data"), Record(QString::fromLatin1(c.File), c.Size),
                                                            device, 0, false, nullptr, file);
        EXPECT_EQ(d.ListArchive, c.List) << c.Name;
        EXPECT_EQ(d.Outcome, c.Outcome) << c.Name;
    }
    // An entry of an archive carries its archive's kind.
    TIdentificationJob job = Identical();
    // This job sets no archive option: the kind must reach the item from the call alone.
    TFileFilter filter(job, QString());
    TIdentifiedFile file;
    filter.ProcessFile(QStringLiteral("/data/b.cbz/in"), Record(QStringLiteral("x.txt"), 5), nullptr, 11, false, nullptr, file);
    // The same kind as the zip and 7z files above.
    EXPECT_EQ(file.ArchiveKind, 1);
}
