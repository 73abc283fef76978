/*
 * Runs jobs to their end and checks what they report, then checks how a result becomes a message.
 * The rig starts a job on its thread and serves the main thread until the fake grid has the end
 * report; the inline form runs on the caller's thread and is asked for its result directly. The
 * report tests run no job: they fill a TJobResult by hand, let JobResultText make the text and
 * pass it to ReportJobResult, which decides whether a box appears. The table behind JobFileOps
 * outlives a single test, so a changed entry has to be put back.
 */
#include "JobRig.h"

#include "../foundation/LiveLog.h"
#include "actions/GridJobs.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFile.h"
#include "platform/SysError.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"

#include <stdexcept>

using namespace fixtures;

namespace {

constexpr QLatin1String kSourceUnit("Test");

TEST(JobThread, UnknownKindsDoNothingAndStillReport)
{
    TLiveLog log;
    TJobRig rig;
    TJobParams params;
    // A file and an empty folder are offered, so a kind that wrongly fell through to deleting
    // items or empty folders would show in the checks below.
    params.Items = {rig.File(QStringLiteral("a.txt:3"))};
    params.Folders = {rig.Path(QStringLiteral("empty"))};
    QDir().mkpath(rig.Path(QStringLiteral("empty/inner")));
    const int before = log.Records().size();
    for (TJobKind kind : {jkNone, TJobKind(7)}) {
        const TFakeJobGrid grid = rig.Run(kind, params);
        EXPECT_EQ(grid.Started, 1) << kind;
        EXPECT_EQ(grid.Ended, 1) << kind;
        EXPECT_EQ(grid.Kind, kind);
        EXPECT_EQ(grid.Result.Volume, 0u) << kind;
        EXPECT_EQ(grid.Result.RemovedFolders, 0) << kind;
    }
    EXPECT_EQ(log.Records().size(), before);
    EXPECT_EQ(StateOf(params.Items[0]), fsPresent);
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("a.txt"))));
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("empty/inner"))));
}

// Folders f1 to f5 hold files of 1 to 5 bytes. Measuring f3 throws, so the job ends after two
// folders with a Volume of 1 + 2 = 3, and f3 survives because a folder is measured before it is
// deleted. The end report must still arrive, as the rig waits for it.
TEST(JobThread, AnExceptionEndsTheJobAndTheGridStillHearsOfIt)
{
    struct TCase {
        const char* Name;
        std::function<void()> Throw;
        QString Logged; // the "Desc: " of the entry
    };
    const TCase cases[] = {
        {"own exception",
         [] { SV_RAISE(QStringLiteral("Measuring failed"), llError, QStringLiteral("detail"), syserr::kAccessDenied); },
         QStringLiteral("Measuring failed")},
        {"standard exception", [] { throw std::runtime_error("measure broke"); }, QStringLiteral("measure broke")},
        {"anything else", [] { throw 42; }, QStringLiteral("Generic exception ...!")},
    };
    for (const TCase& c : cases) {
        TLiveLog log;
        TJobRig rig;
        TJobParams params;
        for (int i = 1; i <= 5; ++i)
            params.Items.push_back(rig.File(QStringLiteral("f%1/x.txt:%1").arg(i)));
        // Puts the operation table back at the end of each pass. It has to stand before the
        // assignment, or the throwing FolderSize would be what it saves.
        TJobOpsOverride restore;
        JobFileOps().FolderSize = [&](const QString& folder) {
            if (folder.endsWith(QStringLiteral("/f3"))) c.Throw();
            return GetFolderSize(folder);
        };
        const TFakeJobGrid grid = rig.Run(jkDeleteDirItem, params);
        EXPECT_EQ(grid.Ended, 1) << c.Name;
        EXPECT_EQ(grid.Result.Volume, 3u) << c.Name; // the folders of items 1 and 2
        EXPECT_FALSE(Exists(rig.Path(QStringLiteral("f1")))) << c.Name;
        EXPECT_FALSE(Exists(rig.Path(QStringLiteral("f2")))) << c.Name;
        for (const char* kept : {"f3/x.txt", "f4/x.txt", "f5/x.txt"})
            EXPECT_TRUE(Exists(rig.Path(QLatin1String(kept)))) << c.Name << kept;
        // Even items 1 and 2, whose folders are gone, still count as present after such an end.
        for (TScanItem* item : params.Items) EXPECT_EQ(StateOf(item), fsPresent) << c.Name;
        EXPECT_EQ(log.With(c.Logged).size(), 1) << c.Name;
        EXPECT_TRUE(log.With(QStringLiteral("Folder deletion End")).isEmpty()) << c.Name;
    }
}

TEST(JobThread, InlineFormRunsOnTheCallersThreadWithoutAGrid)
{
    TJobRig rig;
    TJobParams params;
    params.Items = {rig.File(QStringLiteral("a.txt:3")), rig.File(QStringLiteral("b.txt:4"))};
    TJobTh job;
    {
        // The copy dies before the results are read, so what the job reports later must not depend
        // on the launcher's record.
        TJobParams copy = params;
        job.SetJob(jkDeleteItems, &copy, true);
    }
    EXPECT_EQ(job.Result().Volume, 7u);
    EXPECT_FALSE(job.Cancelled());
    for (TScanItem* item : params.Items) EXPECT_EQ(StateOf(item), fsDeleted);
    EXPECT_EQ(job.ListFiles(), rig.Path(QStringLiteral("a.txt")) + QStringLiteral("\r\n") +
                                   rig.Path(QStringLiteral("b.txt")) + QStringLiteral("\r\n"));
    // The next job of the same object starts from nothing.
    job.SetJob(TJobKind(7), nullptr, true);
    EXPECT_EQ(job.Result().Volume, 0u);
}

// The job has to store the error code first and then the state with release order. The acquire
// load below pairs with that store, so a reader that sees fsFault sees the code too, even with a
// relaxed load. Many items give a wrong order more chances to show.
TEST(JobThread, APainterNeverSeesAFaultWithoutItsCode)
{
    // The main thread paints the items while the job marks them.
    TJobRig rig;
    TJobParams params;
    for (int i = 0; i < 2000; ++i) {
        TScanItem* item = rig.Rig.AddRecord(0, rig.Root(), QStringLiteral("d%1").arg(i), 1);
        TScanItem::CreateGridState(item, false);
        item->WpdObject = std::make_unique<TScanItemWpdObject>(); // no such device: kNotReady
        params.Items.push_back(item);
    }
    TFakeJobGrid grid;
    TJobTh::Start(jkDeleteItems, &params, &grid);
    int faults = 0;
    int withoutCode = 0;
    // Each pass counts anew until all 2000 items are faulty. This loop serves no synchronous
    // calls, so the job must be able to mark every item without one, or both threads would wait
    // for good.
    while (faults < int(params.Items.size())) {
        faults = 0;
        for (const TScanItem* item : params.Items) {
            if (item->GridState->FileState.load(std::memory_order_acquire) != fsFault) continue;
            ++faults;
            if (item->GridState->ErrorCode.load(std::memory_order_relaxed) != syserr::kNotReady) ++withoutCode;
        }
    }
    ServeSynchronize([&] { return grid.Ended > 0; });
    EXPECT_EQ(withoutCode, 0);
    EXPECT_EQ(grid.Result.Volume, 0u);
}

// A cancelled job shows no box, and neither does jkDeleteItems without faults. The fault count is
// passed apart from the result, so the first table can have faults without any reasons in the
// text.
TEST(JobReport, MessageByKindFaultsAndCancellation)
{
    TOwnLanguage english;
    const QString faulty = QStringLiteral("Operation terminated. Faults have been detected.\r\n"
                                          "These duplicates have an exclamation mark!");
    const QString done = QStringLiteral("Operation successfully terminated.");
    const QString folders = QStringLiteral("\r\n\r\n2 folders have been deleted.");
    struct TCase {
        TJobKind Kind;
        int32_t Faults;
        bool Cancelled;
        bool Shown;
        MsgDlgKind Box;
        QString Text;
    };
    const TCase cases[] = {
        {jkDeleteItems, 0, false, false, MsgDlgKind::Information, QString()},
        {jkDeleteItems, 2, false, true, MsgDlgKind::Warning, faulty},
        {jkDeleteItems, 2, true, false, MsgDlgKind::Warning, QString()},
        {jkDeleteDirItem, 0, false, true, MsgDlgKind::Information, done},
        {jkDeleteDirItem, 1, false, true, MsgDlgKind::Warning, faulty},
        {jkDeleteDirItem, 0, true, false, MsgDlgKind::Information, QString()},
        {jkDeleteEmptyDir, 0, false, true, MsgDlgKind::Information, done + folders},
        {jkDeleteEmptyDir, 3, false, true, MsgDlgKind::Warning, faulty + folders},
        {TJobKind(7), 0, false, true, MsgDlgKind::Information, done},
    };
    // The same result serves all rows: the two folders may show only in the text of
    // jkDeleteEmptyDir, and the volume in none.
    TJobResult result;
    result.RemovedFolders = 2;
    result.Volume = 99;
    for (const TCase& c : cases) {
        const std::string name = std::to_string(c.Kind) + "/" + std::to_string(c.Faults) + "/" + std::to_string(c.Cancelled);
        TFakeMsgDlg box;
        ReportJobResult(c.Kind, c.Cancelled, JobResultText(c.Kind, result), c.Faults);
        ASSERT_EQ(box.Calls.size(), c.Shown ? 1u : 0u) << name;
        if (!c.Shown) continue;
        EXPECT_EQ(box.Calls[0].Text, c.Text) << name;
        EXPECT_EQ(box.Calls[0].Kind, c.Box) << name;
    }

    // What a job did not handle is counted by reason, after the warning; folders for kind 3.
    TJobResult left;
    // The total is the sum over the reasons, 2 + 1 = 3, and the kind decides between files and
    // folders.
    left.NotHandled = {{syserr::kDiskFull, 2}, {syserr::kChangedSinceSearch, 1}};
    const QString reasons = QStringLiteral("\r\n- 2: ") + syserr::ErrorText(syserr::kDiskFull) +
                            QStringLiteral("\r\n- 1: The file has changed since the search.");
    const struct {
        TJobKind Kind;
        QString Text;
    } counted[] = {
        {jkCopy, faulty + QStringLiteral("\r\n\r\n3 files have not been handled:") + reasons},
        {jkDeleteItems, faulty + QStringLiteral("\r\n\r\n3 files have not been handled:") + reasons},
        {jkDeleteEmptyDir, faulty + QStringLiteral("\r\n\r\n0 folders have been deleted.\r\n"
                                                   "3 folders have not been handled:") + reasons},
    };
    for (const auto& c : counted) {
        TFakeMsgDlg box;
        ReportJobResult(c.Kind, false, JobResultText(c.Kind, left), left.NotHandledCount());
        ASSERT_EQ(box.Calls.size(), 1u) << c.Kind;
        EXPECT_EQ(box.Calls[0].Text, c.Text) << c.Kind;
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning) << c.Kind;
    }
}

// One file or folder is counted in the singular, any other count in the plural.
TEST(JobReport, CountsAgreeWithTheirNumber)
{
    TOwnLanguage english;
    const struct {
        TJobKind Kind;
        int32_t Removed;
        int32_t Left;
        QString Text;
    } cases[] = {
        {jkCopy, 0, 1, "1 file has not been handled:\r\n- 1: The file has changed since the search."},
        {jkCopy, 0, 2, "2 files have not been handled:\r\n- 2: The file has changed since the search."},
        {jkDeleteEmptyDir, 1, 0, "1 folder has been deleted."},
        {jkDeleteEmptyDir, 0, 1,
         "0 folders have been deleted.\r\n1 folder has not been handled:\r\n- 1: The file has changed since the search."},
    };
    for (const auto& c : cases) {
        TJobResult result;
        result.RemovedFolders = c.Removed;
        // With nothing left over the map stays empty, and the text then has no part on what was
        // not handled, as in the row with 1 removed folder.
        if (c.Left) result.NotHandled = {{syserr::kChangedSinceSearch, c.Left}};
        EXPECT_EQ(JobResultText(c.Kind, result), c.Text);
    }
}

} // namespace
