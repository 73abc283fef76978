#include "sources/Zip.h"

#include "foundation/FakeSevenZip.h"
#include "foundation/LibSpec.h"
#include "platform/DateTime.h"
#include "platform/NamedLock.h"
#include "platform/SysError.h"
#include "support/ChildTest.h"
#include "support/Patience.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for the program and the clock: answers runs in order (exit 0 and no output when
// none is left), writes each answer's output where the capture goes, and records the runs,
// the capture files as they were during the run, and the waits.
class TFakeRunner : public IZipRunner {
public:
    struct TAnswer {
        TSevenZipResult Result{TSevenZipEnd::Exited, 0};
        QByteArray Output;
    };
    std::deque<TAnswer> Answers;
    std::vector<TSevenZipRun> Runs;
    std::vector<QString> Captures; // the capture file's path during each run; empty for none
    std::vector<int32_t> Sleeps;
    std::vector<QByteArray> Lists; // what each run's list file held while it ran
    // Answers IsDiskSpaceShort(). The tests that set it expect the extraction to be refused before
    // a run is recorded.
    bool Short = false;

    TSevenZipResult Run(const TSevenZipRun& run) override
    {
        // Stores a copy, so that a test can look at the arguments after the call. The descriptor
        // in that copy is just a number by then, which is why the capture's path is worked out
        // below, during the run.
        Runs.push_back(run);
        // The list file has to be read here, because it is gone once the extraction returns.
        // mid(3) drops the "-i@" and leaves the path.
        for (const QString& argument : run.Arguments)
            if (argument.startsWith(QStringLiteral("-i@"))) Lists.push_back(ReadAll(argument.mid(3)));
        TAnswer answer;
        if (!Answers.empty()) {
            answer = Answers.front();
            Answers.pop_front();
        }
        // Stays a null string when the run has no capture file; tests compare with QString() to
        // show that nothing was captured.
        QString capture;
        // A program heard as it runs says its output a byte at a time.
        if (run.Output)
            for (const char c : answer.Output) run.Output(QByteArrayView(&c, 1));
        // A negative descriptor means a run without capture.
        if (run.OutputDescriptor >= 0) {
            // On Linux /proc/self/fd/N is a link to the file open as N, so the path can be had
            // from the descriptor alone. It must be read while the file still exists under its
            // name.
            capture = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(run.OutputDescriptor)).symLinkTarget();
            EXPECT_EQ(write(run.OutputDescriptor, answer.Output.constData(), size_t(answer.Output.size())),
                      answer.Output.size());
        }
        // Added for runs without capture too, so that Captures[i] belongs to Runs[i].
        Captures.push_back(capture);
        return answer.Result;
    }
    // Notes the wait without spending it, so that the retry tests can compare exact delays and
    // still finish at once.
    void Sleep(int32_t ms) override { Sleeps.push_back(ms); }
    bool IsDiskSpaceShort() override { return Short; }
};

// An answer from a program that ended by itself with the given code. Runs that did not start or
// timed out are written out by hand where they are needed.
TFakeRunner::TAnswer Exit(int32_t code, const QByteArray& output = QByteArray())
{
    return {{TSevenZipEnd::Exited, code}, output};
}

// Permission bits of the path itself, or -1 when it can't be examined. lstat does not follow a
// link, and the mask drops the file type, so the result compares directly with a value such as
// 0700.
int Mode(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// A listing of files and folders (paths as listed), each file of 6 bytes.
QByteArray Listing(const std::vector<const char*>& files, const std::vector<const char*>& folders = {})
{
    // The dashes give the column widths: 19 for date and time, 5 for attributes, 12 for each size,
    // with the name starting at column 53 counted from 0. The rows below must keep to them. Folder
    // rows differ by the D in the attributes and come before the files, whatever order a test has
    // in mind.
    QByteArray lines = "------------------- ----- ------------ ------------  ------------------------\n";
    for (const char* folder : folders) lines += QByteArray("2000-01-02 03:04:05 D....            0            0  ") + folder + "\n";
    for (const char* file : files) lines += QByteArray("2000-01-02 03:04:05 .....            6            6  ") + file + "\n";
    return lines + "------------------- ----- ------------ ------------  ------------------------\n";
}

// A whole listing with its heading and one file. Both the folder and the file name contain a
// space, so a parser that split at spaces would lose part of the path.
const QByteArray kListing = "\n   Date      Time    Attr         Size   Compressed  Name\n"
                            "------------------- ----- ------------ ------------  ------------------------\n"
                            "2000-01-02 03:04:05 .....            6            6  inner folder/a b.txt\n"
                            "------------------- ----- ------------ ------------  ------------------------\n";

// Slots in a test folder, and a way to hold them all from elsewhere.
struct TSlotRig {
    // The order of the members matters: Slots is built from Dir.Path(), and Held, declared last,
    // is destroyed first, so the locks are let go of before the folder goes.
    TTestDir Dir;
    // Two slots, so that HoldAll has more than one to take and a test can free one while the other
    // stays held.
    TZipSlots Slots{Dir.Path(), 2};
    std::vector<TFd> Held;
    void HoldAll()
    {
        // Takes the locks by path, past TZipSlots, as another process would. They also shut out a
        // TZip in this same process, which the waiting test below relies on.
        for (int32_t i = 0; i < Slots.Count(); ++i) {
            const TNamedLock lock = TakeNamedLock(Slots.SlotPath(i));
            // In a helper this ends HoldAll and not the calling test, though the test is still
            // marked as failed.
            ASSERT_EQ(lock.State, TLockState::Taken);
            // Held takes over the descriptor; removing the element gives the slot back.
            Held.emplace_back(lock.Descriptor);
        }
    }
};

} // namespace

TEST(ZipListing, ColumnsBecomeEntriesAndUnreadableLinesAreSkipped)
{
    // The heading stands before the first separator and must yield neither an entry nor a skipped
    // line.
    const QByteArray head = "   Date      Time    Attr         Size   Compressed  Name\n"
                            "------------------- ----- ------------ ------------  ------------------------\n";
    // The totals line begins with a valid date and would pass for an entry, so parsing has to stop
    // at the second separator.
    const QByteArray foot = "------------------- ----- ------------ ------------  ------------------------\n"
                            "2000-01-02 03:04:05               5010           31  4 files, 1 folders\n";
    // 946782245 is 2000-01-02 03:04:05 UTC in Unix seconds. Times 10,000,000 it is in units of 100
    // ns, counted from the file time epoch once the offset is added; one second later is therefore
    // t2000 + 10000000.
    const int64_t t2000 = kFileTimeUnixEpoch + 946782245LL * 10000000;
    struct TCase {
        const char* Name;
        QByteArray Lines; // between the separators
        // The fifth value, Listed, is given just where the cleaned path differs from the listed
        // one: "./x/./a.txt" becomes folder "x" and name "a.txt" but keeps its original spelling.
        // Elsewhere it is expected to be empty.
        std::vector<TZipEntry> Entries;
        // Lines between the separators that could not be read. A folder line is understood and so
        // does not count.
        int32_t Skipped;
    };
    // Missing values and malformed ones part ways here. A blank time gives 0 and a blank size
    // gives -1, and the entry is kept; so is one with an impossible date such as 2000-13-40, with
    // time 0. Letters in a number column drop the line and count it as skipped. A byte that is not
    // UTF-8 is kept as a lone surrogate, 0xFF as U+DCFF, so no name is lost. In "a\nb" the first
    // line gives the entry "a" and the stray "b" counts as one skipped line.
    const TCase cases[] = {
        {"root entry", "2000-01-02 03:04:05 .....            6            6  a b.txt\n", {{t2000, 6, "", "a b.txt"}}, 0},
        {"folders", "2000-01-02 03:04:05 .....         5000           21  x/inner folder/c.txt\n",
         {{t2000, 5000, "x/inner folder", "c.txt"}}, 0},
        {"folder line", "2000-01-02 03:04:05 D....            0            0  x\n", {}, 0},
        {"every character", "2000-01-02 03:04:05 .....            1            1  <a>/\"*?|:\\.txt \n",
         {{t2000, 1, "<a>", "\"*?|:\\.txt "}}, 0},
        {"UTF-8 and CRLF", "2000-01-02 03:04:05 .....            2            2  \xc3\xbcn\xc3\xaf.txt\r\n",
         {{t2000, 2, "", QStringLiteral("\u00fcn\u00ef.txt")}}, 0},
        {"not UTF-8", "2000-01-02 03:04:05 .....            2            2  a\xff.txt\n",
         {{t2000, 2, "", QStringLiteral("a") + QChar(0xDCFF) + QStringLiteral(".txt")}}, 0},
        {"leading dash and at", "2000-01-02 03:04:05 .....            2            2  -x/@y\n", {{t2000, 2, "-x", "@y"}}, 0},
        {"no time", "                    .....        20480          273  t.tar\n", {{0, 20480, "", "t.tar"}}, 0},
        {"time that is none", "2000-13-40 03:04:05 .....            2            2  z\n", {{0, 2, "", "z"}}, 0},
        {"letters in the date", "2000-0x-02 03:04:05 .....            2            2  z\n", {}, 1},
        {"letters in the size", "2000-01-02 03:04:05 .....           2x            2  z\n", {}, 1},
        {"blank size, as .bz2 lists it", "2000-01-02 03:04:05 .....                         2  z\n",
         {{t2000, -1, "", "z"}}, 0},
        {"no time and no size", "                    .....                            f\n", {{0, -1, "", "f"}}, 0},
        {"dot components dropped", "2000-01-02 03:04:05 .....            2            2  ./x/./a.txt\n",
         {{t2000, 2, "x", "a.txt", "./x/./a.txt"}}, 0},
        {"a dot name", "2000-01-02 03:04:05 .....            2            2  x/.\n", {{t2000, 2, "", "x", "x/."}}, 0},
        {"a leading slash dropped", "2000-01-02 03:04:05 .....            2            2  /abs.txt\n",
         {{t2000, 2, "", "abs.txt", "/abs.txt"}}, 0},
        {"parent components kept", "2000-01-02 03:04:05 .....            2            2  ../up.txt\n",
         {{t2000, 2, "..", "up.txt", "../up.txt"}}, 0},
        {"a parent component inside", "2000-01-02 03:04:05 .....            2            2  x/../y.txt\n",
         {{t2000, 2, "x/..", "y.txt", "x/../y.txt"}}, 0},
        {"dots inside names are names", "2000-01-02 03:04:05 .....            2            2  x..y/..z/a..\n",
         {{t2000, 2, "x..y/..z", "a.."}}, 0},
        {"no path", "2000-01-02 03:04:05 .....            2            2  \n", {}, 1},
        {"times and folders of the line before, then others",
         "2000-01-02 03:04:05 .....            1            1  x/a\n"
         "2000-01-02 03:04:05 .....            2            2  x/b\n"
         "2000-01-02 03:04:06 .....            3            3  y/c\n"
         "                    .....            4            4  y/d\n"
         "2000-01-02 03:04:05 .....            5            5  x/e\n",
         {{t2000, 1, "x", "a"}, {t2000, 2, "x", "b"}, {t2000 + 10000000, 3, "y", "c"}, {0, 4, "y", "d"},
          {t2000, 5, "x", "e"}},
         0},
        {"line broken in a name", "2000-01-02 03:04:05 .....            2            2  a\nb\n"
                                  "2000-01-02 03:04:05 .....            3            3  c\n",
         {{t2000, 2, "", "a"}, {t2000, 3, "", "c"}}, 1},
    };
    for (const TCase& c : cases) {
        std::vector<TZipEntry> entries;
        // Text is put before the first separator and after the last as well; it must add nothing
        // to the entries or to the skipped count.
        EXPECT_EQ(ParseZipListing("7-Zip\n\n" + head + c.Lines + foot + "after\n", entries),
                  c.Skipped)
            << c.Name;
        // Ends the test on a mismatch, since the loop below indexes both lists by the same number.
        ASSERT_EQ(entries.size(), c.Entries.size()) << c.Name;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].Time, c.Entries[i].Time) << c.Name;
            EXPECT_EQ(entries[i].Size, c.Entries[i].Size) << c.Name;
            EXPECT_EQ(entries[i].Folder, c.Entries[i].Folder) << c.Name;
            EXPECT_EQ(entries[i].Name, c.Entries[i].Name) << c.Name;
            EXPECT_EQ(entries[i].Listed, c.Entries[i].Listed) << c.Name;
        }
    }
    // Folders, when asked for, without their "." components.
    std::vector<TZipEntry> entries;
    // Folder lines give no entries; the parser hands them over through this optional list, which
    // ZipEntriesAlone needs to see empty folders.
    std::vector<QString> folders;
    ParseZipListing(head + "2000-01-02 03:04:05 D....            0            0  ./x\n" + foot, entries, QString(),
                    &folders);
    EXPECT_EQ(folders, std::vector<QString>{QStringLiteral("x")});
    // Output without a separator gives 0 skipped lines and no entries, just as an empty archive
    // would. Whether the listing worked must therefore be judged from the program's exit code, not
    // from the parser.
    std::vector<TZipEntry> none;
    EXPECT_EQ(ParseZipListing("Can not open the file as archive\n", none), 0);
    EXPECT_TRUE(none.empty());
}

TEST(ZipListing, AnEntryIsAloneWhenNoOtherEntryOrFolderHasItsPathOrLiesBelowIt)
{
    struct TCase {
        const char* Name;
        std::vector<const char*> Files;
        std::vector<const char*> Folders;
        // One flag for each entry, in the order listed: 1 when the path names that entry and
        // nothing else.
        std::vector<uint8_t> Alone;
    };
    // The relation works in one direction. With "a/b" and "a/b/c/d" the first is not alone,
    // because its path is also a folder of the second, while the second has nothing below it and
    // is. A listed folder "a/b" implies its parent "a" and so takes the flag from a file "a". Case
    // counts: "A" and "a" are two paths.
    const TCase cases[] = {
        {"different paths", {"a", "b", "x/a"}, {}, {1, 1, 1}},
        {"two of one path", {"x.bin", "y", "x.bin"}, {}, {0, 1, 0}},
        {"a file and a folder of its name", {"x", "x/y.txt"}, {}, {0, 1}},
        {"a file and an empty folder of its name", {"x", "y"}, {"x"}, {0, 1}},
        {"a file and a folder deeper down", {"a/b", "a/b/c/d"}, {}, {0, 1}},
        {"a listed folder's parent", {"a"}, {"a/b"}, {0}},
        {"names alike but for case", {"A", "a"}, {}, {1, 1}},
        {"a dot path as listed is the path without it", {"./a", "a"}, {}, {0, 0}},
    };
    for (const TCase& c : cases) {
        std::vector<TZipEntry> entries;
        std::vector<QString> folders;
        // Goes through the parser instead of building entries by hand, so that "./a" arrives in
        // its cleaned form and collides with "a".
        ParseZipListing(Listing(c.Files, c.Folders), entries, QString(), &folders);
        ASSERT_EQ(entries.size(), c.Files.size()) << c.Name;
        EXPECT_EQ(ZipEntriesAlone(entries, folders), c.Alone) << c.Name;
    }
}

TEST(ZipResults, EntriesByAListFileInOneRunWithTheirFolders)
{
    TSlotRig rig;
    TTestDir out;
    struct TCase {
        const char* Name;
        QStringList Paths;
        // The exact bytes expected in the list file: one path to a line, each ended by a newline,
        // with no quoting.
        QByteArray List;
        std::vector<TFakeRunner::TAnswer> Answers;
        int32_t Result;
    };
    // A path that can't be written to the list file is left out without failing the call: of the
    // four paths in the second case just "ok" is passed on, and the result is still 0. A caller
    // who needs to know must look for the extracted file.
    const TCase cases[] = {
        {"paths as they are", {"./x/a b.txt", "q\"*?|.txt", "-@y"}, "./x/a b.txt\nq\"*?|.txt\n-@y\n", {Exit(0)}, 0},
        {"a path the list file would trim or break is left out", {" lead", "trail ", "a\rb", "ok"}, "ok\n", {Exit(0)}, 0},
        {"the program's failure", {"a"}, "a\n", {Exit(2)}, 2},
    };
    for (const TCase& c : cases) {
        TFakeRunner runner;
        runner.Answers.assign(c.Answers.begin(), c.Answers.end());
        TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
        EXPECT_EQ(zip.ExtractPaths(c.Paths, out.Path()), c.Result) << c.Name;
        // Holds for the case with exit code 2 as well: ExtractPaths does not retry a fatal end,
        // unlike ExtractRetry.
        ASSERT_EQ(runner.Runs.size(), 1u) << c.Name;
        ASSERT_EQ(runner.Lists.size(), 1u) << c.Name;
        EXPECT_EQ(runner.Lists[0], c.List) << c.Name;
        // Nothing captured, and the list file gone afterwards.
        EXPECT_EQ(runner.Captures[0], QString()) << c.Name;
        // value(0) gives an empty string when the argument is missing. The next line checks for
        // that, because otherwise a run without a list file would pass as one whose list file was
        // removed.
        const QString list = runner.Runs[0].Arguments.filter(QStringLiteral("-i@")).value(0).mid(3);
        EXPECT_FALSE(list.isEmpty() || QFileInfo::exists(list)) << c.Name;
    }
    TFakeRunner runner;
    // With too little room the call returns its own code before it starts the program.
    runner.Short = true;
    TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    EXPECT_EQ(zip.ExtractPaths({QStringLiteral("a")}, out.Path()), zip::kDiskSpaceShort);
    EXPECT_TRUE(runner.Runs.empty());
}

// The progress indicator's percentages, in any pieces; a count and "%" in a name are none.
TEST(ZipPercent, TheIndicatorsPercentagesAfterTheirBackspaces)
{
    struct TCase {
        const char* Name;
        QByteArray Said;
        std::vector<int32_t> Heard;
    };
    // A number counts when it follows backspaces, with blanks allowed between, and has "%"
    // directly behind it. In the second case this gives 9 alone: 50% and 70% stand within the text
    // after it, "9 %" has a gap, and 1000% is no percentage.
    const TCase cases[] = {
        {"as the program says it",
         "  0M Scan\b\b\b\b\b\b\b\b\b         \b\b\b\b\b\b\b\b\b  0%\b\b\b\b    \b\b\b\b"
         "  8% 3408\b\b\b\b\b\b\b\b\b 17% 7170 - d/f07170.bin\b\b\b\b\b\b\b\b 100%",
         {0, 8, 17, 100}},
        {"names and counts are no percentages", "\b\b 9% 12 - 50% off.jpg 70%\b\b 9 %\b\b 1000%", {9}},
        {"nothing shown", "Everything is Ok\n", {}},
    };
    for (const TCase& c : cases) {
        std::vector<int32_t> heard;
        TZipPercent percent;
        // Fed a byte at a time, the parser has to carry its state from call to call, as a number
        // may be split between two reads. A negative return means that this piece completed no
        // percentage.
        for (const char b : c.Said)
            if (const int32_t now = percent.Feed(QByteArrayView(&b, 1)); now >= 0) heard.push_back(now);
        EXPECT_EQ(heard, c.Heard) << c.Name;
        // The same text in one piece returns the last percentage in it, 100 in the first case, so
        // the ones before it are not reported to the caller.
        TZipPercent whole;
        EXPECT_EQ(whole.Feed(c.Said), c.Heard.empty() ? -1 : c.Heard.back()) << c.Name;
    }
}

// One run by a list file tells each new share it reaches, from what the program shows.
TEST(ZipResults, ExtractionByAListFileTellsItsProgressWhileItRuns)
{
    TSlotRig rig;
    TTestDir out;
    TFakeRunner runner;
    // The percentages shown are 10, 0, 30, 30, 90 and 100. The callback should hear 10, 30, 90 and
    // 100: the fall back to 0 and the second 30 are held back, so a progress bar neither runs
    // backwards nor is redrawn for nothing.
    runner.Answers.push_back(Exit(0, "\b\b 10% 4096 Open\b\b\b  0%\b\b 30% 3 - a\b\b 30%\b\b 90%\b\b 100%"));
    TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    std::vector<int32_t> heard;
    EXPECT_EQ(zip.ExtractPaths({QStringLiteral("a"), QStringLiteral("b")}, out.Path(),
                               [&](int32_t percent) { heard.push_back(percent); }),
              0);
    EXPECT_EQ(heard, (std::vector<int32_t>{10, 30, 90, 100}));
    ASSERT_EQ(runner.Runs.size(), 1u);
    // Progress comes through the run's Output callback, so no capture file is made for it.
    EXPECT_EQ(runner.Captures[0], QString());
}

// An extraction into a folder runs in it with "-o.", and names the archive and list file from
// anywhere: the program's -o switch reads a '*' in the folder as the archive's name.
TEST(ZipArguments, SwitchesFirstThenArchiveAndEntryAsTheyAre)
{
    // Lists the entry that the deletion names, so that it is deleted; says where it ran.
    TFakeSevenZip fake("pwd -P > \"$out/folder\"\n"
                       "[ \"$1\" = l ] && cat <<'LISTING'\n"
                       "------------------- ----- ------------ ------------  ------------------------\n"
                       "2000-01-02 03:04:05 .....            6            6  @in/-q \"*?|.txt\n"
                       "------------------- ----- ------------ ------------  ------------------------\n"
                       "LISTING\n");
    // Applies beyond this test's own objects: the TZip objects below get no program path and still
    // run the script. The quoted 'LISTING' in it keeps the shell from expanding anything in the
    // entry's name.
    SetSevenZipProgram(fake.Program());
    TTestDir dir;
    const QString out = dir.File(QStringLiteral("out*?"));
    ASSERT_TRUE(QDir().mkpath(out));
    struct TCase {
        const char* Name;
        std::function<void(TZip&)> Call;
        QStringList Expected;
        QString Folder; // where it ran
    };
    const QString odd = QStringLiteral("-a \"*?|\u00fc.zip");
    // An extraction with a target folder runs inside that folder, where the relative name would no
    // longer lead to the archive. The wrapper has to make it absolute first.
    const QString oddFromAnywhere = QDir::currentPath() + QLatin1Char('/') + odd;
    // A leading "@" would mean a list file to the program, and "*?" a pattern. The "--" in the
    // expected arguments ends the reading of switches and list files, and -spd turns pattern
    // matching off.
    const QString entry = QStringLiteral("@in/-q \"*?|.txt");
    // The script reports its folder with pwd -P, which resolves links, so the expected paths have
    // to be resolved too.
    const QString here = QFileInfo(QDir::currentPath()).canonicalFilePath();
    const QString there = QFileInfo(out).canonicalFilePath();
    // Without a target folder the archive keeps its relative name and no -o is passed. The
    // extraction by a list file uses x, which keeps folders, where the single one uses e, which
    // drops them. There -bso0 silences the ordinary output and -bsp1 sends progress to standard
    // output, so percentages can be read from it.
    const TCase cases[] = {
        {"list", [](TZip& z) { z.List(TZipCapture::File); }, {"l", "-sccUTF-8", "-bd", "-p", "-spd", "--", odd}, here},
        {"delete", [&](TZip& z) { z.Delete(entry, TZipCapture::File); }, {"d", "-bd", "-spd", "--", odd, entry}, here},
        {"extract", [&](TZip& z) { z.Extract(entry, out, TZipCapture::File); },
         {"e", "-y", "-o.", "-bd", "-spd", "--", oddFromAnywhere, entry}, there},
        {"extract here", [&](TZip& z) { z.Extract(entry, QString(), TZipCapture::None); },
         {"e", "-y", "-bd", "-spd", "--", odd, entry}, here},
        {"extract by a list file", [&](TZip& z) { z.ExtractPaths({entry}, out); },
         {"x", "-y", "-o.", "-bso0", "-bsp1", "-spd", "-scsUTF-8", "-i@<list>", "--", oddFromAnywhere}, there},
    };
    TTestDir slotDir;
    const TZipSlots slots(slotDir.Path(), 1);
    for (const TCase& c : cases) {
        // A null runner makes TZip start a real process, here the script. The runs follow one
        // another, so a single slot is enough.
        TZip zip(odd, nullptr, &slots);
        c.Call(zip);
        QStringList said;
        // A deletion lists the archive first, yet just the "d" arguments are expected for it: what
        // is compared is the last run.
        for (const QByteArray& argument : fake.ArgumentList()) {
            said << QString::fromUtf8(argument);
            // The list file, in the temporary folder, named from anywhere.
            if (said.last().startsWith(QStringLiteral("-i@"))) {
                EXPECT_TRUE(said.last().startsWith(QStringLiteral("-i@/"))) << c.Name;
                // The file's name can't be known beforehand, so a fixed text takes its place once
                // its absolute path has been checked.
                said.last() = QStringLiteral("-i@<list>");
            }
        }
        EXPECT_EQ(said, c.Expected) << c.Name;
        EXPECT_EQ(QString::fromUtf8(ReadAll(fake.File(QStringLiteral("folder")))), c.Folder + QLatin1Char('\n')) << c.Name;
    }
    // Undoes the setting made above, which would otherwise reach later tests that start the
    // program.
    SetSevenZipProgram(QString());
}

TEST(ZipResults, CodesOfEachOperationWithAFakeProgramAndClock)
{
    TSlotRig rig;
    // The second value is an exit code for a program that exited, but a system error for one that
    // did not start or timed out.
    const TSevenZipResult notStarted{TSevenZipEnd::NotStarted, syserr::kFileNotFound};
    const TSevenZipResult timedOut{TSevenZipEnd::TimedOut, syserr::kTimeout};
    struct TCase {
        const char* Name;
        std::vector<TFakeRunner::TAnswer> Answers;
        std::function<int32_t(TZip&)> Call;
        int32_t Result;
        // Tells refusals apart that might otherwise look alike: 0 means turned down before a
        // start, 1 for a deletion means stopped after the listing, and 2 means that the deletion
        // itself was run.
        size_t Runs;
    };
    // Each helper takes the capture mode and returns the call to make; delete and extract both
    // work on the entry "a".
    const auto list = [](TZipCapture c) { return [c](TZip& z) { return z.List(c); }; };
    const auto del = [](TZipCapture c) { return [c](TZip& z) { return z.Delete(QStringLiteral("a"), c); }; };
    const auto extract = [](TZipCapture c) { return [c](TZip& z) { return z.Extract(QStringLiteral("a"), QString(), c); }; };
    // List and Delete judge by the program's text and so refuse to run without capture. Extract
    // without capture goes by the exit code alone; with capture, an exit code of 0 is not enough,
    // and "No files to process" or a missing success text gives kFailed. A deletion needs the line
    // about deleted data besides "Everything is Ok". Before that it must find "a" in the listing
    // by its exact path, alone and listed in that very form; "x/a" and "A" do not count.
    const TCase cases[] = {
        {"list without capture", {}, list(TZipCapture::None), zip::kFailed, 0},
        {"list", {Exit(0, kListing)}, list(TZipCapture::File), 0, 1},
        {"list not started", {{notStarted, {}}}, list(TZipCapture::File), zip::kFailed, 1},
        {"list exit code", {Exit(7)}, list(TZipCapture::File), 7, 1},
        {"list timed out", {{timedOut, {}}}, list(TZipCapture::File), -1, 1},
        {"delete without capture", {}, del(TZipCapture::None), zip::kFailed, 0},
        {"delete", {Exit(0, Listing({"a", "b"})), Exit(0, "Delete data from archive: 1 file, 6 bytes\nEverything is Ok\n")},
         del(TZipCapture::File), 0, 2},
        {"delete of nothing", {Exit(0, Listing({"a"})), Exit(0, "Everything is Ok\n")}, del(TZipCapture::File),
         zip::kFailed, 2},
        {"delete of an entry not listed", {Exit(0, Listing({"b", "x/a", "A"}))}, del(TZipCapture::File), zip::kNoSuchEntry, 1},
        {"delete when the listing fails", {Exit(7)}, del(TZipCapture::File), zip::kUnlisted, 1},
        // The program matches no name to "./a": it would rewrite the archive and delete nothing.
        {"delete of an entry listed as ./a", {Exit(0, Listing({"./a", "b"}))}, del(TZipCapture::File), zip::kNotNamable, 1},
        {"delete of one of two namesakes", {Exit(0, Listing({"a", "b", "a"}))}, del(TZipCapture::File), zip::kNotAlone, 1},
        {"delete of a file beside a folder of its name", {Exit(0, Listing({"a", "a/b"}))}, del(TZipCapture::File),
         zip::kNotAlone, 1},
        {"delete of a file beside an empty folder of its name", {Exit(0, Listing({"a"}, {"a"}))}, del(TZipCapture::File),
         zip::kNotAlone, 1},
        {"delete of a folder's name", {Exit(0, Listing({"a/b"}, {"a"}))}, del(TZipCapture::File), zip::kNotAlone, 1},
        {"extract", {Exit(0, "Everything is Ok\n")}, extract(TZipCapture::File), 0, 1},
        {"extract of nothing", {Exit(0, "No files to process\nEverything is Ok\n")}, extract(TZipCapture::File),
         zip::kFailed, 1},
        {"extract without the success text", {Exit(0, "Errors\n")}, extract(TZipCapture::File), zip::kFailed, 1},
        {"extract without capture", {Exit(0)}, extract(TZipCapture::None), 0, 1},
        {"extract fatal", {Exit(2)}, extract(TZipCapture::None), 2, 1},
    };
    for (const TCase& c : cases) {
        TFakeRunner runner;
        runner.Answers.assign(c.Answers.begin(), c.Answers.end());
        TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
        EXPECT_EQ(c.Call(zip), c.Result) << c.Name;
        EXPECT_EQ(runner.Runs.size(), c.Runs) << c.Name;
    }
    {
        TFakeRunner runner;
        runner.Answers = {Exit(0, kListing)};
        TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
        ASSERT_EQ(zip.List(TZipCapture::File), 0);
        ASSERT_EQ(zip.GetEntryCount(), 1);
        EXPECT_EQ(zip.GetEntry(0).Path(), QStringLiteral("inner folder/a b.txt"));
        // FindEntry ignores case but wants the whole path, so the bare file name finds nothing.
        // Delete is stricter: it does not take a listed "A" for "a".
        EXPECT_EQ(zip.FindEntry(QStringLiteral("INNER folder/A B.TXT")), &zip.GetEntry(0));
        EXPECT_EQ(zip.FindEntry(QStringLiteral("a b.txt")), nullptr);
    }
    {
        // Without slots (the program's start not yet run) an extraction starts nothing.
        TFakeRunner runner;
        runner.Answers = {Exit(0, "Everything is Ok\n")};
        // With no slots at all the call has to fail at once, since waiting for one to come free
        // would not end.
        const TZipSlots none(QString(), 0);
        TZip zip(QStringLiteral("/a.zip"), &runner, &none);
        EXPECT_EQ(zip.Extract(QStringLiteral("a"), QString(), TZipCapture::File), zip::kFailed);
        EXPECT_TRUE(runner.Runs.empty());
    }
    // Short of room: nothing started, and no slot even asked for (all are held, and the stop
    // request would be looked at).
    rig.HoldAll();
    TFakeRunner runner;
    runner.Short = true;
    TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    int asked = 0;
    // Says stop at the first question. Should the call look for a slot after all, it would end
    // with another code instead of hanging on the held ones.
    zip.Stopped = [&] { return ++asked > 0; };
    EXPECT_EQ(zip.Extract(QStringLiteral("a"), QString(), TZipCapture::File), zip::kDiskSpaceShort);
    EXPECT_TRUE(runner.Runs.empty());
    EXPECT_EQ(asked, 0);
}

// A failed deletion shows what the program met, never one text for every failure. The outputs
// are those of 7-Zip 26 in each situation.
TEST(ZipResults, AFailedDeletionSaysWhatHappened)
{
    TSlotRig rig;
    // Printed before the outcome is known, so it stands in front of failures as well as successes
    // and can't by itself count as a completed deletion.
    const QByteArray deleting = "Updating archive: /a.zip\n\nDelete data from archive: 1 file, 4 bytes (1 KiB)\n";
    const struct {
        const char* Name;
        std::vector<TFakeRunner::TAnswer> Answers;
        // What ZipDeleteFault makes of Delete's result together with the program's output.
        int32_t Fault;
    } cases[] = {
        {"deleted", {Exit(0, Listing({"a"})), Exit(0, deleting + "Everything is Ok\n")}, syserr::kSuccess},
        {"no write access to the folder",
         {Exit(0, Listing({"a"})), Exit(2, deleting + "\nError:\ncannot open file\n/a.zip.tmp\nerrno=13 : Permission denied\n")},
         syserr::kAccessDenied},
        {"a read-only mount",
         {Exit(0, Listing({"a"})), Exit(2, deleting + "\nError:\ncannot open file\n/a.zip.tmp\nerrno=30 : Read-only file system\n")},
         syserr::kWriteProtect},
        {"a full disk", {Exit(0, Listing({"a"})), Exit(2, deleting + "\nSystem ERROR:\nerrno=28 : No space left on device\n")},
         syserr::kDiskFull},
        {"not an archive",
         {Exit(0, Listing({"a"})), Exit(2, "Open ERROR: Cannot open the file as [zip] archive\n\nERRORS:\nIs not archive\n")},
         syserr::kArchiveUnreadable},
        {"a fatal error of no named cause", {Exit(0, Listing({"a"})), Exit(2, "ERROR: Data Error\n")},
         syserr::kArchiveProgramFailed},
        {"success said without the deletion", {Exit(0, Listing({"a"})), Exit(0, "Everything is Ok\n")},
         syserr::kArchiveProgramFailed},
        {"out of memory", {Exit(0, Listing({"a"})), Exit(8)}, syserr::kOutOfMemory},
        {"the listing fails", {Exit(2)}, syserr::kArchiveUnreadable},
        {"the entry is not listed", {Exit(0, Listing({"A", "b"}))}, syserr::kFileNotFound},
        {"another entry has the path", {Exit(0, Listing({"a", "a"}))}, syserr::kEntryNotAlone},
        {"listed as ./a", {Exit(0, Listing({"./a"}))}, syserr::kEntryNotNamable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeRunner runner;
        runner.Answers.assign(c.Answers.begin(), c.Answers.end());
        TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
        // The result and the output belong together: exit code 2 alone covers several causes. With
        // errno=13 in the text it becomes kAccessDenied, with errno=30 kWriteProtect and with
        // errno=28 kDiskFull, while exit code 8 means out of memory without any text.
        const int32_t result = zip.Delete(QStringLiteral("a"), TZipCapture::File);
        const int32_t fault = ZipDeleteFault(result, zip.Output());
        EXPECT_EQ(fault, c.Fault);
        // Just the one case that really is about access may show this sentence.
        if (fault != syserr::kAccessDenied) {
            EXPECT_NE(syserr::ErrorText(fault), QStringLiteral("Permission denied."));
        }
        EXPECT_FALSE(syserr::SystemText(fault).isEmpty());
    }
}

TEST(ZipResults, FatalExtractionsAreRetriedAfter200And400Ms)
{
    TSlotRig rig;
    struct TCase {
        const char* Name;
        std::vector<int32_t> Codes;
        int32_t Result;
        std::vector<int32_t> Sleeps;
        size_t Runs;
    };
    // In the first case the fourth answer, a success, must stay unused: runs 1 and 2 are followed
    // by waits of 200 and 400 ms, and the third failure is final. Code 7 is not taken as passing,
    // so it ends the attempt without a wait.
    const TCase cases[] = {
        {"fatal three times", {2, 2, 2, 0}, 2, {200, 400}, 3},
        {"fatal then done", {2, 0}, 0, {200}, 2},
        {"other codes end it", {7, 0}, 7, {}, 1},
    };
    for (const TCase& c : cases) {
        TFakeRunner runner;
        for (int32_t code : c.Codes) runner.Answers.push_back(Exit(code));
        TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
        EXPECT_EQ(zip.ExtractRetry(QStringLiteral("a"), QString(), TZipCapture::None), c.Result) << c.Name;
        EXPECT_EQ(runner.Sleeps, c.Sleeps) << c.Name;
        EXPECT_EQ(runner.Runs.size(), c.Runs) << c.Name;
    }
    // A copy that never appears: three passes, then 0 all the same.
    TTestDir dir;
    TFakeRunner runner;
    TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    // The runner has no answers queued, so each run exits with 0 and writes no file.
    // ExtractToCache looks for the copy itself and tries again, but returns the program's 0 in the
    // end. A caller must therefore check that the file exists.
    EXPECT_EQ(zip.ExtractToCache(QStringLiteral("x/never.txt"), dir.Path()), 0);
    EXPECT_EQ(runner.Runs.size(), 3u);
    EXPECT_EQ(runner.Sleeps, (std::vector<int32_t>{200, 400}));
}

TEST(ZipCapture, NewFileOfTheUsersOwnInTheProgramsTemporaryFolderGoneAfterwards)
{
    TSlotRig rig;
    TFakeRunner runner;
    runner.Answers = {Exit(0, kListing), Exit(0, kListing)};
    TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    ASSERT_EQ(zip.List(TZipCapture::File), 0);
    const QString first = runner.Captures.at(0);
    const QString folder = GetAppTempDir();
    EXPECT_EQ(QFileInfo(first).path(), folder);
    // Only the owner may enter the folder, which keeps the names of archived files from other
    // users.
    EXPECT_EQ(Mode(folder), 0700);
    const QString name = QFileInfo(first).fileName();
    // The name is made of a running number, the operation and the thread's id in eight hexadecimal
    // digits.
    const QRegularExpression pattern(QStringLiteral("^ZipOutput_(\\d+)_LIST_([0-9A-F]{8})\\.txt$"));
    const QRegularExpressionMatch match = pattern.match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    // The id is that of the calling thread, as List works on it. Thread 4660, for example, appears
    // as 00001234.
    EXPECT_EQ(match.captured(2).toUInt(nullptr, 16), uint32_t(gettid()));
    EXPECT_FALSE(QFileInfo::exists(first));

    // A name set up in advance, a link to someone else's file, is passed over, never opened.
    TTestDir other;
    const QString victim = other.File(QStringLiteral("victim"));
    ASSERT_TRUE(WriteAll(victim, "keep"));
    // Foretells the name the next listing on this thread would try: the first capture's number
    // plus one, with the same operation and thread id.
    const QString next = folder + QLatin1Char('/') +
                         ZipCaptureName(match.captured(1).toUInt() + 1, "LIST_", uint32_t(gettid()));
    ASSERT_TRUE(QFile::link(victim, next));
    TZip again(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    ASSERT_EQ(again.List(TZipCapture::File), 0);
    // The listing must still succeed under another name; giving up at the taken one would protect
    // the other file but lose the result.
    EXPECT_EQ(again.GetEntryCount(), 1);
    EXPECT_NE(runner.Captures.at(1), next);
    EXPECT_EQ(ReadAll(victim), "keep");
    // The link lies in the program's temporary folder, which no TTestDir clears. Removing it takes
    // away the link and leaves its target alone.
    QFile::remove(next);
}

TEST(ZipSlots, CountFollowsTheCores)
{
    // The pairs fit one less than the number of cores, kept between 1 and 12: 3 gives 2, 13 gives
    // 12 and 16 still gives 12. The count is unsigned, so 0 cores must not wrap round to a huge
    // number when one is taken off.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {13, 12}, {16, 12}};
    for (const auto& [cores, count] : cases) EXPECT_EQ(ZipSlotCount(cores), count) << cores;
}

TEST(ZipSlots, AnExtractionWaitsForAFreeSlotUntilStopped)
{
    TSlotRig rig;
    rig.HoldAll();
    TFakeRunner runner;
    // These three are shared between the test and the extraction thread, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    // A mark for "not returned yet", checked below while the extraction should still be waiting.
    std::atomic<int32_t> result{-100};
    std::thread extraction([&] {
        TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
        // Called on the extraction thread while it waits, so the count shows how often it has
        // looked.
        zip.Stopped = [&] {
            ++asked;
            return stop.load();
        };
        result = zip.Extract(QStringLiteral("a"), QString(), TZipCapture::None);
    });
    // It has looked for a slot several times and still waits.
    for (int i = 0; i < kHangMs && asked < 5; ++i) QThread::msleep(1);
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole process.
    EXPECT_GE(asked.load(), 5);
    EXPECT_EQ(result.load(), -100);
    // Has to come before the join, as the extraction waits for as long as all slots are held and
    // nobody stops it.
    stop = true;
    extraction.join();
    EXPECT_EQ(result.load(), zip::kStopped);
    // The runner has no lock of its own; reading it is sound here because the thread has been
    // joined.
    EXPECT_TRUE(runner.Runs.empty());

    // A slot let go of is taken.
    rig.Held.pop_back();
    TZip zip(QStringLiteral("/a.zip"), &runner, &rig.Slots);
    EXPECT_EQ(zip.Extract(QStringLiteral("a"), QString(), TZipCapture::None), 0);
    EXPECT_EQ(runner.Runs.size(), 1u);
}

// Run by the next test in a process of its own: holds the first slot, says so, and waits.
TEST(ZipSlots, DISABLED_HoldASlot)
{
    // The parent test passes its folder in this variable, so that both processes mean the same
    // lock file.
    const TZipSlots slots(qEnvironmentVariable("ZIP_SLOTS"), 1);
    int32_t error = 0;
    const TFd slot = slots.Take(nullptr, error);
    ASSERT_TRUE(slot.Valid()) << error;
    // Written after the slot is taken, because the parent checks the lock as soon as it sees this
    // file.
    ASSERT_TRUE(WriteAll(qEnvironmentVariable("ZIP_SLOTS") + QStringLiteral("/held"), "1"));
    // Keeps the slot until the parent kills this process; the limit lets it end by itself if that
    // does not happen.
    QThread::msleep(kHangMs);
}

TEST(ZipSlots, AProcessKilledWhileHoldingASlotFreesIt)
{
    TTestDir dir;
    // Declared after dir, so that on an early exit the child is ended before its folder is
    // removed.
    QProcess child;
    StartChildTest(child, QStringLiteral("ZipSlots.DISABLED_HoldASlot"), {QStringLiteral("ZIP_SLOTS=") + dir.Path()});
    // Polls every 10 ms for kHangMs / 10 rounds, about kHangMs in all.
    for (int i = 0; i < kHangMs / 10 && !QFileInfo::exists(dir.File(QStringLiteral("held"))); ++i) QThread::msleep(10);
    ASSERT_TRUE(QFileInfo::exists(dir.File(QStringLiteral("held"))));
    const TZipSlots slots(dir.Path(), 1);
    EXPECT_EQ(TakeNamedLock(slots.SlotPath(0)).State, TLockState::HeldElsewhere);
    // The child gets no chance to clean up, so its slot can come free only through the system
    // closing its descriptors.
    child.kill();
    // The lock may still be held until the process is really gone, so the wait must come before
    // the next attempt to take it.
    ASSERT_TRUE(child.waitForFinished(kHangMs));
    const TNamedLock freed = TakeNamedLock(slots.SlotPath(0));
    EXPECT_EQ(freed.State, TLockState::Taken);
    // TNamedLock carries a bare descriptor that its taker has to close; elsewhere a TFd does this.
    close(freed.Descriptor);
}

namespace {

// Names a shell or the program would take for something else, and a file in a folder.
const QStringList kLoose = {QStringLiteral("a b.txt"),    QStringLiteral("\u00fcn\u00ef.txt"),
                            QStringLiteral("q\"*?|.txt"), QStringLiteral("q\"abc|.txt"),
                            QStringLiteral("-lead.txt"),  QStringLiteral("@at.txt"),
                            QStringLiteral("inner folder/deep.txt")};
const QString kOdd = QStringLiteral("q\"*?|.txt"); // as a wildcard it would match q"abc|.txt too

// Differs from file to file, so extracting the wrong entry shows in the text and not just in the
// name.
QByteArray Content(const QString& name) { return name.toUtf8() + " inside\n"; }

// The real program, run in the folder; true when it ends with 0.
bool SevenZip(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    // The names passed are relative to this folder and are stored that way in the archive.
    p.setWorkingDirectory(folder);
    // The arguments go to the program as a list with no shell between, so quotes and wildcards
    // arrive unchanged.
    p.start(Get7zPath(), arguments);
    // A timeout or a failed start makes the wait return false. The exit status is looked at before
    // the code, as the code means nothing after a crash.
    return p.waitForFinished(kHangMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList Listed(const QString& archive, const TZipSlots& slots)
{
    TZip zip(archive, nullptr, &slots);
    EXPECT_EQ(zip.List(TZipCapture::File), 0) << archive.toStdString();
    QStringList paths;
    for (int32_t i = 0; i < zip.GetEntryCount(); ++i) paths << zip.GetEntry(i).Path();
    // The order inside an archive depends on its type and on how it was made, so the lists are
    // compared sorted.
    paths.sort();
    return paths;
}

} // namespace

TEST(ZipProgram, ArchivesOfOddNamesListExtractAndDeleteExactlyTheNamedEntry)
{
    TSlotRig rig;
    TTestDir dir;
    const QString loose = dir.File(QStringLiteral("loose"));
    ASSERT_TRUE(QDir().mkpath(loose + QStringLiteral("/inner folder")));
    for (const QString& name : kLoose) ASSERT_TRUE(WriteAll(loose + QLatin1Char('/') + name, Content(name)));
    QStringList tops = kLoose;
    // Relies on the file in the folder being the last of kLoose. Its folder is added in its place,
    // so the archive may hold a folder entry too, which must not appear among the listed files.
    tops.removeLast();
    tops << QStringLiteral("inner folder");
    QStringList sorted = kLoose;
    sorted.sort();

    // An archive in a folder whose name a wildcard would take for the folder beside it (whose
    // namesake archive nothing may touch), and folders to extract into whose '*' the program's
    // -o switch would take for the archive's name.
    struct TCase {
        QString Folder;
        QString Beside;
        QString Name;
        QString Type;
    };
    // The tar lies directly in the test folder and has no neighbour; it is the one packed again as
    // e.tar.gz.
    const TCase archives[] = {{QStringLiteral("x*y"), QStringLiteral("xzy"), QStringLiteral("-a \"*?|\u00fc.7z"),
                               QStringLiteral("7z")},
                              {QStringLiteral("what?"), QStringLiteral("whatX"), QStringLiteral("@b \u00fc.zip"),
                               QStringLiteral("zip")},
                              {QStringLiteral("."), QString(), QStringLiteral("c d.tar"), QStringLiteral("tar")}};
    for (const auto& [folder, beside, name, type] : archives) {
        SCOPED_TRACE(type.toStdString());
        const QString archive = dir.File(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(QDir().mkpath(dir.File(folder)));
        ASSERT_TRUE(SevenZip(loose, QStringList{"a", "-bd", "-spd", "-t" + type, "--", archive} + tops));
        EXPECT_EQ(Listed(archive, rig.Slots), sorted);
        const QString namesake = dir.File(beside + QLatin1Char('/') + name);
        if (!beside.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(dir.File(beside)));
            ASSERT_TRUE(QFile::copy(archive, namesake));
        }

        const QString out = dir.File(QStringLiteral("out*") + type);
        ASSERT_TRUE(QDir().mkpath(out));
        TZip extract(archive, nullptr, &rig.Slots);
        EXPECT_EQ(extract.Extract(kOdd, out, TZipCapture::File), 0);
        // As a pattern the name would also bring out q"abc|.txt, so the folder must hold this one
        // file.
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{kOdd});
        EXPECT_EQ(ReadAll(out + QLatin1Char('/') + kOdd), Content(kOdd));
        TZip missing(archive, nullptr, &rig.Slots);
        // The pattern would match two entries, but no entry has it as its name, so the extraction
        // must fail.
        EXPECT_EQ(missing.Extract(QStringLiteral("q*"), out, TZipCapture::File), zip::kFailed);
        // By a list file, in one run.
        const QString outList = dir.File(QStringLiteral("list*?") + type);
        ASSERT_TRUE(QDir().mkpath(outList));
        TZip extractList(archive, nullptr, &rig.Slots);
        // Unlike Extract, this keeps the entry's folder: deep.txt is expected below "inner
        // folder".
        EXPECT_EQ(extractList.ExtractPaths({kOdd, QStringLiteral("inner folder/deep.txt")}, outList), 0);
        EXPECT_EQ(QDir(outList).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{QStringLiteral("inner folder"), kOdd}));
        EXPECT_EQ(ReadAll(outList + QStringLiteral("/inner folder/deep.txt")), Content(QStringLiteral("inner folder/deep.txt")));

        // Packed before the deletion below, so e.tar.gz holds the tar with its full contents.
        if (type == QStringLiteral("tar")) {
            ASSERT_TRUE(SevenZip(dir.Path(), {"a", "-bd", "-spd", "-tgzip", "--", dir.File(QStringLiteral("e.tar.gz")), archive}));
        }
        TZip remove(archive, nullptr, &rig.Slots);
        EXPECT_EQ(remove.Delete(kOdd, TZipCapture::File), 0);
        QStringList left = sorted;
        left.removeOne(kOdd);
        EXPECT_EQ(Listed(archive, rig.Slots), left);
        if (!beside.isEmpty()) {
            // The archive of the same name in the neighbouring folder must still have all its
            // entries after the deletion.
            EXPECT_EQ(Listed(namesake, rig.Slots), sorted);
        }
    }
    // Nothing came out anywhere else.
    QStringList made = QDir(dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Sorted by character code so that the order is fixed for names with "*" and "?". The folder
    // out-gz is made after this check and so is not in the expected list.
    made.sort();
    EXPECT_EQ(made, (QStringList{"c d.tar", "e.tar.gz", "list*?7z", "list*?tar", "list*?zip", "loose", "out*7z",
                                 "out*tar", "out*zip", "what?", "whatX", "x*y", "xzy"}));

    // A packed tar: one entry without a listed time, copied out whole.
    const QString gz = dir.File(QStringLiteral("e.tar.gz"));
    TZip packed(gz, nullptr, &rig.Slots);
    ASSERT_EQ(packed.List(TZipCapture::File), 0);
    ASSERT_EQ(packed.GetEntryCount(), 1);
    // A copy, so it stays usable whatever the extraction does to the entries held by packed.
    const TZipEntry tar = packed.GetEntry(0);
    const QString out = dir.File(QStringLiteral("out-gz"));
    ASSERT_TRUE(QDir().mkpath(out));
    EXPECT_EQ(packed.ExtractToCache(tar.Path(), out), 0);
    // The real proof of the copy, since ExtractToCache also returns 0 when no file appears; a
    // missing file would have size 0.
    EXPECT_EQ(QFileInfo(out + QLatin1Char('/') + tar.Name).size(), tar.Size);
}
