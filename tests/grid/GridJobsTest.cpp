/*
 * Checks what a scan grid does when a job ends and how deleted group masters are replaced. The
 * tests put items into groups, push the groups into a rig's grid, set item states as a job would
 * leave them, and then call OnJobEvent or ReplaceDeletedMasters directly, without a running job. A
 * TFakeMsgDlg declared before that call records the boxes and supplies their answers, so texts and
 * box counts can be compared. Item states, group order and totals are read back afterwards. The
 * disk check after a folder deletion finishes later, so that test has to pump events until it is
 * done.
 */
#include "SelectRig.h"

#include "platform/SysError.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFrame>

#include <optional>

namespace {

// Compared character for character with the box text, including the \r\n breaks. Counts of folders
// or unhandled files follow after one blank line, which is why the tests append "\r\n\r\n" first.
const QString kDone = QStringLiteral("Operation successfully terminated.");
const QString kFaulty = QStringLiteral("Operation terminated. Faults have been detected.\r\n"
                                       "These duplicates have an exclamation mark!");
const QString kReplaceQuestion = QStringLiteral("Some master files have been deleted\r\nDo you want to replace them?");

// Takes the grid's usual criteria and overrides the content comparison alone. With false, deleted
// masters are left in place without a question, so a test of the end report gets no second box.
TSearchCriteria ContentCriteria(bool compareContent)
{
    TSearchCriteria c = GridCriteria();
    c.bSameContent = compareContent ? 1 : 0;
    return c;
}

// The master-replacement setting as the main window would hold it.
class TSettingBinding {
public:
    explicit TSettingBinding(int32_t value) : Value(value) {}
    // A grid's services holding the setting.
    TGridServices Services()
    {
        // The lambdas capture this, so the binding must stay at its address and outlive the grid
        // that got the services. The tests declare it before the rig, which makes it the last to
        // be destroyed.
        TGridServices services;
        services.MasterReplacement = {[this] { return Value; }, [this](int32_t v) {
                                          Value = v;
                                          ++Writes;
                                      }};
        return services;
    }
    int32_t Value;
    // Counts calls of the setter, also those that store the value already held, so a needless
    // write shows up even though Value looks unchanged.
    int Writes = 0;
};

// Lends its address as a non-null job pointer. There is no TJobTh behind it, so nothing may read
// through that pointer.
int32_t DummyJobSlot;
TJobTh* AJob() { return reinterpret_cast<TJobTh*>(&DummyJobSlot); } // never run, only held

} // namespace

TEST(GridJobs, TheEndOfAJobByKind)
{
    // The reported volume is 100 in each case. Both deleting kinds for items and the replacing by
    // links add it to the reclaimed volume, even when cancelled for jkDeleteItems; the other rows
    // leave it at 0. Cancelled jobs show no box, and neither does a clean jkDeleteItems.
    // TJobKind(7) covers a kind without handling of its own, which still gets the plain report.
    const struct {
        TJobKind Kind;
        bool Cancelled;
        uint64_t Recovered;
        bool Recounted; // rows follow the items the job marked
        QString Message; // empty: no box
    } cases[] = {
        {jkDeleteItems, false, 100, true, QString()},
        {jkDeleteItems, true, 100, true, QString()},
        {jkDeleteDirItem, false, 100, true, kDone},
        {jkDeleteEmptyDir, false, 0, false, kDone + QStringLiteral("\r\n\r\n3 folders have been deleted.")},
        {jkMove, false, 0, true, kDone},
        {jkMove, true, 0, true, QString()},
        {jkCopy, false, 0, false, kDone},
        {jkReplaceByLinks, false, 100, false, kDone},
        {TJobKind(7), false, 0, false, kDone},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Kind) + (c.Cancelled ? " cancelled" : "");
        TSelectRig rig(ContentCriteria(false));
        // Makes a group whose items are all deleted drop out of the rows, so that the row count
        // reveals whether the grid recounted.
        rig.Items.Scan->AutoHideOnDel = true;
        TScanItem* a = rig.Items.AddFile(0, "a", "aa");
        TScanItem* b = rig.Items.AddFile(0, "b", "bb");
        TScanItem* c1 = rig.Items.AddFile(0, "c", "cc");
        TScanItem* d = rig.Items.AddFile(0, "d", "dd");
        rig.Push({rig.Group({a, b}), rig.Group({c1, d})});
        TScanDrawGrid& g = *rig.Grid;
        // One header row and two groups.
        ASSERT_EQ(g.RowCount(), 3);
        g.SetJob(AJob());
        g.NotifyJobStarted();
        EXPECT_TRUE(rig.Page->Controls().pJobRunning->isVisible()) << name;
        EXPECT_TRUE(g.IsJobRunning()) << name;

        // The job took both files of the first group (and left them on disk: only kind 2
        // looks at the disk).
        TScanItem::SetDeleted(a);
        TScanItem::SetDeleted(b);
        TFakeMsgDlg box;
        TJobResult result;
        result.Volume = 100;
        result.RemovedFolders = 3;
        g.OnJobEvent(c.Kind, c.Cancelled, result);

        EXPECT_FALSE(g.IsJobRunning()) << name;
        EXPECT_FALSE(rig.Page->Controls().pJobRunning->isVisible()) << name;
        EXPECT_EQ(rig.Items.Scan->ReclaimedVolume(), c.Recovered) << name;
        EXPECT_EQ(g.RowCount(), c.Recounted ? 2 : 3) << name;
        ASSERT_EQ(box.Calls.size(), c.Message.isEmpty() ? 0u : 1u) << name;
        if (!c.Message.isEmpty()) {
            EXPECT_EQ(box.Calls[0].Text, c.Message) << name;
            EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Information) << name;
        }
    }
}

TEST(GridJobs, FaultsCountOverTheSelectionWhicheverJobMarkedThem)
{
    TSelectRig rig;
    TScanItem* a = rig.Item("a", 1);
    TScanItem* b = rig.Item("b", 2);
    TScanItem* c = rig.Item("c", 3);
    rig.Push({rig.Group({a, b, c})});
    // Cells are column first, so these two clicks select b and c in row 1. The column of the group
    // cell is 0, and a sits in column 1.
    rig.Click({2, 1}, Qt::ControlModifier);
    rig.Click({3, 1}, Qt::ControlModifier);
    c->GridState->ErrorCode = 5;
    c->GridState->FileState = fsFault;
    a->GridState->FileState = fsFault; // not selected: not counted
    EXPECT_EQ(rig.Grid->CountSelectedFaults(), 1);
    // The fault on c stays through both rounds. It turns the box into a warning and brings one up
    // even for jkDeleteItems, which reports nothing after a clean run. NotHandled is empty, so no
    // reasons are listed.
    for (const TJobKind kind : {jkDeleteItems, jkDeleteEmptyDir}) {
        TFakeMsgDlg box;
        TJobResult result;
        result.RemovedFolders = 2;
        rig.Grid->OnJobEvent(kind, false, result);
        ASSERT_EQ(box.Calls.size(), 1u) << kind;
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
        EXPECT_EQ(box.Calls[0].Text,
                  kFaulty + (kind == jkDeleteEmptyDir ? QStringLiteral("\r\n\r\n2 folders have been deleted.") : QString()));
    }
}

// A job's own faults warn even when none of them is selected ("Delete this duplicate", say), and
// the message counts them by reason.
TEST(GridJobs, TheEndOfAJobCountsWhatItDidNotHandle)
{
    TSelectRig rig;
    TScanItem* a = rig.Item("a", 1);
    TScanItem* b = rig.Item("b", 2);
    rig.Push({rig.Group({a, b})});
    for (const TJobKind kind : {jkCopy, jkDeleteItems, jkMove}) {
        TFakeMsgDlg box;
        TJobResult result;
        // Pairs of an error code and the number of files it stopped. The message gives the sum
        // first, then one line for each reason: here 1 file, then "- 1: " and the system's text
        // for a full disk.
        result.NotHandled = {{syserr::kDiskFull, 1}};
        rig.Grid->OnJobEvent(kind, false, result);
        ASSERT_EQ(box.Calls.size(), 1u) << kind;
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning) << kind;
        EXPECT_EQ(box.Calls[0].Text, kFaulty + QStringLiteral("\r\n\r\n1 file has not been handled:\r\n- 1: ") +
                                         syserr::ErrorText(syserr::kDiskFull))
            << kind;
    }
}

// Below the folders the job deleted; a file whose folder was moved away meanwhile is no
// deleted file, though its path finds nothing.
TEST(GridJobs, FolderDeletionMarksMissingFilesOfEveryGroupTheGridHolds)
{
    TSelectRig rig;
    TScanItem* a = rig.Items.AddFile(0, "a", "aa");
    TScanItem* b = rig.Items.AddFile(0, "b", "bb");
    TScanItem* c = rig.Items.AddFile(0, "c", "cc");
    TScanItem* d = rig.Items.AddFile(0, "d", "dd");
    TScanItem* moved = rig.Items.AddFile(0, "m", "mm");
    TTestDir elsewhere;
    // This folder lies outside the one that is later reported as deleted. Its file is written and
    // closed before the folder is renamed, since an open file can block that on Windows.
    QDir().mkpath(elsewhere.File(QStringLiteral("f")));
    QFile e(elsewhere.File(QStringLiteral("f/e")));
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write("ee");
    e.close();
    TScanItem* away = rig.Items.AddExisting(0, elsewhere.File(QStringLiteral("f")), QStringLiteral("e"));
    TGroupItems* shown = rig.Group({a, b, away});
    TGroupItems* hidden = rig.Group({c, d, moved});
    rig.Push({shown, hidden});
    hidden->Hidden = 1; // hidden by the user: still the grid's
    // A missing file in this state must keep it: m lies in the deleted folder and is removed from
    // disk below, yet it has to stay fsMoved.
    TScanItem::SetMoved(moved);
    // The files go from disk while b and d are still marked present, as after a folder deletion
    // that did not touch the items. Finding them missing is left to the grid.
    for (const char* name : {"b", "d", "m"}) ASSERT_TRUE(QFile::remove(rig.Items.Dir.File(QLatin1String(name))));
    ASSERT_TRUE(QDir().rename(elsewhere.File(QStringLiteral("f")), elsewhere.File(QStringLiteral("g"))));

    TFakeMsgDlg box;
    TJobResult result;
    // Limits the search to paths below this folder. That is what keeps the item away present,
    // although its old path f/e no longer exists after the renaming to g.
    result.DeletedFolders = {rig.Items.Dir.Path()};
    rig.Grid->OnJobEvent(jkDeleteDirItem, false, result);
    // Looked at off the main thread; the grid hears when it is done.
    ASSERT_TRUE(PumpUntil([&] { return b->GridState->FileState == fsDeleted && d->GridState->FileState == fsDeleted; }));
    EXPECT_EQ(a->GridState->FileState, fsPresent);
    EXPECT_EQ(b->GridState->FileState, fsDeleted);
    EXPECT_EQ(c->GridState->FileState, fsPresent);
    EXPECT_EQ(d->GridState->FileState, fsDeleted);
    EXPECT_EQ(moved->GridState->FileState, fsMoved);
    EXPECT_EQ(away->GridState->FileState, fsPresent);
}

TEST(GridJobs, DeletedMastersAreReplacedAsTheSettingSays)
{
    // Two of the four groups can get a new master, so Replaced is either 2 or 0. In "never" and
    // "always" the prepared answer contradicts the setting, so a question asked by mistake would
    // also spoil the result.
    const struct {
        const char* Name;
        bool CompareContent;
        int32_t Setting;
        int32_t Answer;                 // the question's button
        std::optional<int32_t> Always;  // the "always" choice made in the box
        int Questions;
        int32_t Replaced;
        int32_t SettingAfter;
    } cases[] = {
        {"ask, yes", true, AlwaysAsk, mrYes, std::nullopt, 1, 2, AlwaysAsk},
        {"ask, no", true, AlwaysAsk, mrNo, std::nullopt, 1, 0, AlwaysAsk},
        {"ask, always yes", true, AlwaysAsk, mrYes, AlwaysAnswerYes, 1, 2, AlwaysAnswerYes},
        {"ask, always no", true, AlwaysAsk, mrNo, AlwaysAnswerNo, 1, 0, AlwaysAnswerNo},
        {"never", true, AlwaysAnswerNo, mrYes, std::nullopt, 0, 0, AlwaysAnswerNo},
        {"always", true, AlwaysAnswerYes, mrNo, std::nullopt, 0, 2, AlwaysAnswerYes},
        {"contents not compared", false, AlwaysAnswerYes, mrYes, std::nullopt, 0, 0, AlwaysAnswerYes},
    };
    for (const auto& c : cases) {
        TSettingBinding setting(c.Setting);
        TSelectRig rig(ContentCriteria(c.CompareContent), {}, {}, setting.Services());
        TScanItem* a1 = rig.Item("a1", 100);
        TScanItem* a2 = rig.Item("a2", 30);
        TScanItem* a3 = rig.Item("a3", 7);
        TScanItem* b0 = rig.Item("b0", 1000); // hidden ahead of the deleted master
        // The first visible item counts as the master, so b1 is it, not the hidden b0. With b2
        // deleted as well, b3 is the first one able to take over.
        TScanItem* b1 = rig.Item("b1", 200);
        TScanItem* b2 = rig.Item("b2", 50, fsDeleted);
        TScanItem* b3 = rig.Item("b3", 60);
        TScanItem* m1 = rig.Item("m1", 300); // a moved master stays
        TScanItem* m2 = rig.Item("m2", 40);
        TScanItem* n1 = rig.Item("n1", 500); // nothing present to take over
        TScanItem* n2 = rig.Item("n2", 5, fsMoved);
        TGroupItems* ga = rig.Group({a1, a2, a3});
        TGroupItems* gb = rig.Group({b0, b1, b2, b3});
        TGroupItems* gm = rig.Group({m1, m2});
        TGroupItems* gn = rig.Group({n1, n2});
        rig.Push({ga, gb, gm, gn});
        // Items are hidden and marked after the push, so the groups enter the grid with their
        // masters intact and lose them there.
        b0->GridState->Hidden = 1;
        TScanItem::SetDeleted(a1);
        TScanItem::SetDeleted(b1);
        TScanItem::SetMoved(m1);
        TScanItem::SetDeleted(n1);

        TFakeMsgDlg box;
        box.Answers = {c.Answer};
        box.CellAnswer = c.Always;
        const int32_t replaced = rig.Grid->ReplaceDeletedMasters();
        EXPECT_EQ(replaced, c.Replaced) << c.Name;
        ASSERT_EQ(int(box.Calls.size()), c.Questions) << c.Name;
        if (c.Questions) {
            EXPECT_EQ(box.Calls[0].Text, kReplaceQuestion) << c.Name;
            EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Question) << c.Name;
            // The question must carry the extra cell in which the user can pick an "always"
            // choice.
            EXPECT_TRUE(box.Calls[0].HadCell) << c.Name;
        }
        EXPECT_EQ(setting.Value, c.SettingAfter) << c.Name;
        // One write is expected whenever replacing is considered, even if the value stays the
        // same: "ask, no" stores AlwaysAsk again, and "always" writes without asking.
        // AlwaysAnswerNo and uncompared contents end before the write.
        EXPECT_EQ(setting.Writes, c.CompareContent && c.Setting != AlwaysAnswerNo ? 1 : 0) << c.Name;
        if (c.Replaced) {
            EXPECT_EQ(ga->Items.front(), a2) << c.Name;
            EXPECT_EQ(gb->Items.front(), b3) << c.Name << ": ahead of the hidden item and the deleted master";
            EXPECT_EQ(gb->GetVisibleItem(0), b3) << c.Name;
        } else {
            EXPECT_EQ(ga->Items.front(), a1) << c.Name;
            EXPECT_EQ(gb->Items.front(), b0) << c.Name;
        }
        EXPECT_EQ(gm->Items.front(), m1) << c.Name;
        EXPECT_EQ(gn->Items.front(), n1) << c.Name;
        ExpectTotals(*rig.Grid);
    }
}

TEST(GridJobs, TheEndOfAJobOffersToReplaceTheMastersItDeleted)
{
    TSettingBinding setting(AlwaysAsk);
    TSelectRig rig(ContentCriteria(true), {}, {}, setting.Services());
    TScanItem* a1 = rig.Item("a1", 100);
    TScanItem* a2 = rig.Item("a2", 30);
    rig.Push({rig.Group({a1, a2})});
    // The deleted master is still first in its group here; the end of the job has to put a2 in its
    // place, which lowers the master volume from 100 to 30.
    TScanItem::SetDeleted(a1);
    TFakeMsgDlg box;
    box.Answers = {mrYes};
    rig.Grid->OnJobEvent(jkDeleteItems, false, TJobResult());
    ASSERT_EQ(box.Calls.size(), 1u); // no report after a clean deletion, only the question
    EXPECT_EQ(box.Calls[0].Text, kReplaceQuestion);
    EXPECT_EQ(rig.Grid->GetItemAt(1, 1), a2);
    EXPECT_EQ(rig.Grid->MasterVolume(), 30u);
}

// Made without the main window's setting, a grid keeps the "always" answer for itself; another
// grid still asks.
TEST(GridJobs, AGridWithoutTheSettingKeepsTheAlwaysAnswerItself)
{
    struct TOneGroup {
        TOneGroup()
        {
            TScanItem* a1 = Rig.Item("a1", 100);
            TScanItem* a2 = Rig.Item("a2", 30);
            Rig.Push({Rig.Group({a1, a2})});
            TScanItem::SetDeleted(a1);
        }
        // Initialised before the constructor body runs, so the body can already use it. No
        // services are passed, which leaves the grid without an outside setting.
        TSelectRig Rig{ContentCriteria(true)};
    };
    TOneGroup first;
    {
        TFakeMsgDlg box;
        box.Answers = {mrNo};
        box.CellAnswer = AlwaysAnswerNo;
        EXPECT_EQ(first.Rig.Grid->ReplaceDeletedMasters(), 0);
        // The refusal left a1 as a deleted master, so there is still something to ask about. That
        // no second box comes is due to the remembered answer.
        EXPECT_EQ(first.Rig.Grid->ReplaceDeletedMasters(), 0);
        EXPECT_EQ(box.Calls.size(), 1u) << "asked once";
    }
    // Built while the first grid is still alive and after its fake has gone, so a remembered
    // answer shared between grids would show here as a missing question.
    TOneGroup second;
    TFakeMsgDlg box;
    box.Answers = {mrYes};
    EXPECT_EQ(second.Rig.Grid->ReplaceDeletedMasters(), 1);
    EXPECT_EQ(box.Calls.size(), 1u);
}
