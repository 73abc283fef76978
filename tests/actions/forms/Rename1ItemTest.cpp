// The rename box: the base name selected as it opens, and a failed rename told with the box
// left open.
#include "../JobRig.h"
#include "actions/forms/Rename1Item.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The selection ends before the last dot: "archive.tar.gz" gives "archive.tar". A name whose only
// dot comes first, as in ".profile", leaves nothing selected, and one without a dot is selected
// whole.
TEST(Rename1Item, OpensWithTheBaseNameSelected)
{
    // Keeps the texts in English for as long as the test runs, since the title is compared word
    // for word.
    const TOwnLanguage english;
    TJobRig rig;
    const std::pair<QString, QString> cases[] = {
        {"IMG_0042.JPG", "IMG_0042"}, {"archive.tar.gz", "archive.tar"}, {".profile", ""}, {"README", "README"}};
    for (const auto& [name, selected] : cases) {
        // The ":1" belongs to the rig's way of describing a file and does not appear in the name
        // shown.
        TfRename1Item box(nullptr, rig.File(QStringLiteral("d/") + name + QStringLiteral(":1")));
        EXPECT_EQ(box.eFilename->text(), name);
        EXPECT_EQ(box.eFilename->selectedText(), selected) << name.toStdString();
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Rename a duplicate"));
    }
}

TEST(Rename1Item, ARefusedRenameKeepsTheBoxOpenWithTheTypedName)
{
    const TOwnLanguage english;
    TJobRig rig;
    TScanItem* item = rig.File(QStringLiteral("d/a.jpg:1"));
    // A neighbour already called b.jpg, so the first case asks for a name that is taken.
    fixtures::MakeTree(rig.Root(), {QStringLiteral("d/b.jpg:1")});
    // Stands in for the message box and records its calls, so the test can read what the user was
    // told.
    TFakeMsgDlg dialogs;
    const struct {
        QString Typed;
        QString Told; // empty: renamed
    } cases[] = {
        {"b.jpg", "The file could not be renamed.\r\n\r\n"},
        {"x/c.jpg", "The file could not be renamed."},
        {"c.jpg", ""},
    };
    // One box through all the cases, as a user corrects a refused name.
    TfRename1Item box(nullptr, item);
    box.show();
    for (const auto& c : cases) {
        // Emptied for each case, so the count below is that of this rename alone.
        dialogs.Calls.clear();
        box.eFilename->setText(c.Typed);
        box.bRename->click();
        // The accepted name comes last, as it closes the box and renames the item that the earlier
        // cases expect to find as a.jpg.
        if (c.Told.isEmpty()) {
            EXPECT_TRUE(dialogs.Calls.empty());
            EXPECT_EQ(box.result(), QDialog::Accepted);
            EXPECT_FALSE(box.isVisible());
            EXPECT_EQ(*item->FileName, c.Typed);
            continue;
        }
        // Fatal, because the lines below read the first call.
        ASSERT_EQ(dialogs.Calls.size(), 1u) << c.Typed.toStdString();
        // Only the start is compared; what follows it in the message is left open.
        EXPECT_TRUE(dialogs.Calls[0].Text.startsWith(c.Told)) << dialogs.Calls[0].Text.toStdString();
        EXPECT_EQ(dialogs.Calls[0].Kind, MsgDlgKind::Error);
        EXPECT_NE(box.result(), QDialog::Accepted) << c.Typed.toStdString();
        EXPECT_TRUE(box.isVisible()) << c.Typed.toStdString();
        EXPECT_EQ(box.eFilename->text(), c.Typed);
        EXPECT_EQ(*item->FileName, QStringLiteral("a.jpg"));
    }
    EXPECT_TRUE(QFile::exists(rig.Path(QStringLiteral("d/c.jpg"))));
    // The neighbour is still there after the refused attempt to take its name.
    EXPECT_TRUE(QFile::exists(rig.Path(QStringLiteral("d/b.jpg"))));
}

TEST(Rename1Item, CancelClosesTheBoxWithoutRenaming)
{
    const TOwnLanguage english;
    TJobRig rig;
    TScanItem* item = rig.File(QStringLiteral("d/a.jpg:1"));
    TfRename1Item box(nullptr, item);
    box.show();
    box.eFilename->setText(QStringLiteral("c.jpg"));
    box.bCancel->click();
    EXPECT_EQ(box.result(), QDialog::Rejected);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(*item->FileName, QStringLiteral("a.jpg"));
    EXPECT_TRUE(QFile::exists(rig.Path(QStringLiteral("d/a.jpg"))));
}

} // namespace
