// The locate box: its texts, the path it gives back as typed but for the blanks round it, and
// its file picker.
#include "actions/forms/LocateItem.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

TEST(LocateItem, TheTextLosesOnlyTheBlanksAtItsEnds)
{
    const std::pair<QString, QString> cases[] = {
        {"  /Photos/IMG_0042.JPG \t", "/Photos/IMG_0042.JPG"},
        {"\x01/a b/c d.txt\r\n", "/a b/c d.txt"}, // blanks inside a name are the name's
        {"/Photos/", "/Photos/"},                 // a folder's path finds no file
        {"/photos/img_0042.jpg", "/photos/img_0042.jpg"},
        {" \t ", ""},
    };
    for (const auto& [typed, text] : cases) EXPECT_EQ(LocateText(typed), text) << typed.toStdString();
}

TEST(LocateItem, LocateGivesTheTrimmedPathAndCancelNothing)
{
    const TOwnLanguage english;
    for (const bool locate : {true, false}) {
        QString text = QStringLiteral("/data/a.jpg");
        TfLocateItem box(nullptr, true, text);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Locate a duplicate"));
        EXPECT_EQ(box.lPathFilename->text(), QStringLiteral("File name to locate"));
        EXPECT_EQ(box.bSearch->text(), QStringLiteral("Locate"));
        EXPECT_EQ(box.bCancel->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(box.lePathFilename->text(), text);
        box.lePathFilename->setText(QStringLiteral("  /Data/B.JPG  "));
        (locate ? box.bSearch : box.bCancel)->click();
        EXPECT_EQ(box.result(), locate ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(text, locate ? QStringLiteral("/Data/B.JPG") : QStringLiteral("/data/a.jpg"));
    }
}

// The picker opens at the typed path; a file picked replaces the text, a cancel keeps it.
TEST(LocateItem, ThePickerStartsAtTheTypedPath)
{
    const TOwnLanguage english;
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {QStringLiteral("sub/a.txt:1"), QStringLiteral("sub/b.txt:1")});
    const QString typed = dir.File(QStringLiteral("sub/a.txt"));
    for (const bool pick : {true, false}) {
        QString text = typed;
        TfLocateItem box(nullptr, false, text);
        QString startFolder, startName;
        QTimer::singleShot(0, &box, [&] {
            startFolder = box.od->directory().absolutePath();
            startName = box.od->selectedFiles().value(0);
            if (!pick) return box.od->reject();
            box.od->selectFile(dir.File(QStringLiteral("sub/b.txt")));
            static_cast<QDialog*>(box.od)->accept();
        });
        box.bSelectDir->click();
        EXPECT_EQ(startFolder, dir.File(QStringLiteral("sub")));
        EXPECT_EQ(startName, typed);
        EXPECT_EQ(box.lePathFilename->text(), pick ? dir.File(QStringLiteral("sub/b.txt")) : typed);
        EXPECT_EQ(text, typed); // only Locate writes the caller's text
    }
}

} // namespace
