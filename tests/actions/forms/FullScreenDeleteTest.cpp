// The Delete key of the full-screen view: the shown file goes through the grid's launcher,
// inline, and the view shows its cell again. Files are "deleted" by a recording stand-in for
// the job's operations.
#include "../../grid/GridRig.h"
#include "../JobRig.h"
#include "actions/FullScreenPicture.h"
#include "actions/forms/OpenFullScreen.h"
#include "actions/forms/Launchers.h"
#include "foundation/BitmapEx.h"
#include "platform/SysError.h"
#include "scan/ScanGroupItems.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kBusy = QStringLiteral("A task is already in progress.");
const QString kDeleted = QStringLiteral("Duplicate\ndeleted \n ");

class TPictureLoader final : public IFullScreenLoader {
public:
    std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource&) override
    {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::yellow);
        auto bitmap = std::make_unique<TBitmapEx>();
        bitmap->AssignImage(picture);
        return bitmap;
    }
};

// One group of three copies and one of two; the view opened on the second copy of the first.
class TDeleteRig {
public:
    TDeleteRig()
    {
        TJobFileOps& ops = JobFileOps();
        ops.DeleteItem = [this](TScanItem* item, bool, bool toRecycleBin) {
            Deleted << *item->FileName;
            ToRecycleBin = toRecycleBin;
            return 0;
        };
        ops.CheckItem = [this](const TScanItem* item) {
            return Deleted.contains(*item->FileName) ? syserr::kFileNotFound : 0;
        };
        A1 = Grid.Item(0, QStringLiteral("a1.jpg"), 10);
        A2 = Grid.Item(0, QStringLiteral("a2.jpg"), 10);
        A3 = Grid.Item(0, QStringLiteral("a3.jpg"), 10);
        B1 = Grid.Item(0, QStringLiteral("b1.jpg"), 20);
        B2 = Grid.Item(0, QStringLiteral("b2.jpg"), 20);
        Grid.Push(0, {Grid.Group(0, {A1, A2, A3}), Grid.Group(0, {B1, B2})});
        for (TScanItem* item : {A1, A2, A3, B1, B2}) item->MediaType = 1;
        View = std::make_unique<TfOpenFullScreen>(nullptr, Grid.Grid->GetItemCell(A2), *Grid.Grid,
                                                  std::make_unique<TPictureLoader>());
        View->DeletesFiles = true; // as in the second build
        View->show();
        EXPECT_TRUE(Settled());
    }

    // The grid's services with the launchers, as the second build's main window makes them.
    TGridServices WithLaunchers()
    {
        TGridServices services;
        services.FileCommands = &Launchers;
        return services;
    }
    // Waits until the view's picture has arrived from its worker.
    bool Settled() { return WaitWithEvents([&] { return !View->Loading(); }, kHangMs); }

    TOwnLanguage English;
    TJobOpsOverride SavedOps; // before the rig changes them
    TGridLaunchers Launchers;
    TGridRig Grid{WithLaunchers()};
    QStringList Deleted;
    bool ToRecycleBin = false;
    TScanItem *A1, *A2, *A3, *B1, *B2;
    std::unique_ptr<TfOpenFullScreen> View;
};

} // namespace

TEST(FullScreenDelete, TheShownFileGoesAndItsCellShowsWhatTakesItsPlace)
{
    const struct {
        const char* Name;
        Qt::KeyboardModifiers Modifiers;
        bool AutoHide;
        bool ToRecycleBin;
        const char* Shown; // the name now in the cell
        QString Message;
    } cases[] = {
        {"delete: the deleted message in its place", Qt::NoModifier, false, true, "a2.jpg", kDeleted},
        {"shift+delete: for good", Qt::ShiftModifier, false, false, "a2.jpg", kDeleted},
        {"deleted files hidden: the next copy", Qt::NoModifier, true, true, "a3.jpg", QString()},
    };
    for (const auto& c : cases) {
        TDeleteRig rig;
        rig.Grid.Items.Scan->AutoHideOnDel = c.AutoHide;
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        QTest::keyClick(rig.View.get(), Qt::Key_Delete, c.Modifiers);
        ASSERT_TRUE(rig.Settled()) << c.Name;
        EXPECT_EQ(rig.Deleted, QStringList{QStringLiteral("a2.jpg")}) << c.Name;
        EXPECT_EQ(rig.ToRecycleBin, c.ToRecycleBin) << c.Name;
        EXPECT_EQ(StateOf(rig.A2), fsDeleted) << c.Name;
        EXPECT_EQ(rig.Grid.Grid->Job(), nullptr) << c.Name << ": the job ran inline and left the slot";
        EXPECT_EQ(QPoint(rig.View->CurrentColumn(), rig.View->CurrentRow()), QPoint(2, 1)) << c.Name;
        ASSERT_NE(rig.View->CurrentItem(), nullptr) << c.Name;
        EXPECT_EQ(*rig.View->CurrentItem()->FileName, QLatin1String(c.Shown)) << c.Name;
        EXPECT_EQ(rig.View->lMessage->text(), c.Message) << c.Name;
        EXPECT_EQ(rig.View->imPicture->Picture().isNull(), !c.Message.isEmpty()) << c.Name;
    }
}

TEST(FullScreenDelete, NothingGoesWhileAJobRunsOrWhenTheUserSaysNo)
{
    {
        TDeleteRig rig;
        TJobTh running; // holds the slot as a running job does
        rig.Grid.Grid->SetJob(&running);
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        QTest::keyClick(rig.View.get(), Qt::Key_Delete);
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Text, kBusy);
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
        EXPECT_TRUE(rig.Deleted.isEmpty());
        rig.Grid.Grid->SetJob(nullptr);
    }
    {
        TDeleteRig rig;
        TFakeMsgDlg box;
        box.DefaultAnswer = mrNo;
        QTest::keyClick(rig.View.get(), Qt::Key_Delete);
        EXPECT_FALSE(box.Calls.empty()) << "the confirmation was asked";
        EXPECT_TRUE(rig.Deleted.isEmpty());
        EXPECT_EQ(StateOf(rig.A2), fsPresent);
        EXPECT_EQ(rig.View->CurrentItem(), rig.A2);
        EXPECT_FALSE(rig.View->imPicture->Picture().isNull()) << "the picture stays";
    }
    // A file shown as deleted or moved offers no Delete: nothing is asked.
    for (const uint8_t state : {fsDeleted, fsMoved}) {
        TDeleteRig rig;
        rig.A2->GridState->FileState = state;
        rig.View->ShowCell(2, 1);
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier})
            QTest::keyClick(rig.View.get(), Qt::Key_Delete, modifiers);
        EXPECT_TRUE(box.Calls.empty()) << int(state);
        EXPECT_TRUE(rig.Deleted.isEmpty()) << int(state);
    }
    {
        TDeleteRig rig;
        rig.View->DeletesFiles = false; // the first build
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        QTest::keyClick(rig.View.get(), Qt::Key_Delete);
        EXPECT_TRUE(box.Calls.empty());
        EXPECT_TRUE(rig.Deleted.isEmpty());
    }
}
