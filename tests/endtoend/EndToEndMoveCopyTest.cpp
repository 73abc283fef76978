// Copying and moving duplicates from the second build's grid: an identical search over three
// and two identical files; two duplicates clicked, Ctrl+C, a folder typed into the folder
// dialog: the copies are there byte for byte. Then "Move to" > "The storage folder", Yes: the
// files lie below the storage folder in their source tree, their cells say so and their
// sources are gone. The screen's picture lands beside the test's results.
#include "EndToEndSupport.h"
#include "actions/forms/Launchers.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <gtest/gtest.h>

using namespace endtoend;

namespace {

// Gives the folder to the next folder dialog in its name box and accepts it. Any other window
// that comes while the dialog is open (its own message that the folder is not found among
// them) fails the test at once and closes, and the dialog with it.
class TFolderTyper {
public:
    explicit TFolderTyper(const QString& folder)
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this, folder] {
            QWidget* modal = QApplication::activeModalWidget();
            if (Seen && modal && modal != mDialog && !qobject_cast<TfMsgDlg*>(modal)) {
                auto* message = qobject_cast<QMessageBox*>(modal);
                Unexpected = message ? message->text() : modal->windowTitle();
                ADD_FAILURE() << "an unexpected window after the folder dialog: " << Unexpected.toStdString();
                if (auto* window = qobject_cast<QDialog*>(modal)) window->reject();
                else modal->close();
                if (mDialog) mDialog->reject();
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!edit || !edit->isVisible() || Seen) return;
            Seen = true;
            mDialog = dialog;
            Start = dialog->directory().absolutePath();
            Typed = TypeIntoFileDialog(*dialog, *edit, folder);
        });
        mTimer.start(100);
    }
    bool Seen = false;
    QString Typed; // the path the edit's text named as the dialog was accepted
    QString Start;
    QString Unexpected; // the text of a window that came over the dialog

private:
    QTimer mTimer;
    QPointer<QFileDialog> mDialog;
};

} // namespace

TEST(EndToEndMoveCopy, DuplicatesCopiedToATypedFolderThenMovedToTheStorageFolder)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    const QString fixture = root + QStringLiteral("/movecopy");
    const QByteArray p(5000, 'p'), q(3000, 'q');
    ASSERT_TRUE(QDir().mkpath(fixture));
    for (const char* name : {"p1.bin", "p2.bin", "p3.bin"}) fixtures::Write(fixture + QLatin1Char('/') + QLatin1String(name), p);
    for (const char* name : {"q1.bin", "q2.bin"}) fixtures::Write(fixture + QLatin1Char('/') + QLatin1String(name), q);
    const QString copies = root + QStringLiteral("/copies");
    ASSERT_TRUE(QDir().mkpath(copies));

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture);
    ASSERT_NE(main, nullptr);
    TScanDrawGrid* grid = SearchIdentical(*main);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetGroupListCount(), 2);

    // The duplicate in column 2 of each group: a click, then a Ctrl+click.
    std::vector<TScanItem*> chosen;
    for (int32_t row = 1; row <= 2; ++row) {
        TScanItem* item = grid->GetItemAt(2, row);
        ASSERT_NE(item, nullptr);
        chosen.push_back(item);
        grid->ScrollToCell(2, row);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, row == 1 ? Qt::NoModifier : Qt::ControlModifier,
                          grid->GetCellRect(2, row).center());
    }
    ASSERT_EQ(grid->Selection(), chosen);
    std::vector<QString> sources;
    for (const TScanItem* item : chosen) sources.push_back(TScanItem::FullPath(item));

    // Ctrl+C, the folder typed into the dialog.
    {
        TFolderTyper typer(copies);
        TYesClicker done; // the end-of-job report
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(typer.Seen);
        ASSERT_EQ(typer.Unexpected, QString());
        EXPECT_EQ(typer.Typed, copies);
        ASSERT_TRUE(Pump([&] { return grid->Job() == nullptr && !done.Texts.isEmpty(); }));
        EXPECT_EQ(LastChosenFolder(), copies);
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        EXPECT_EQ(fixtures::Read(copies + QLatin1Char('/') + *chosen[i]->FileName), fixtures::Read(sources[i]));
        EXPECT_EQ(chosen[i]->GridState->FileState.load(), fsPresent);
    }

    // "Move to" > "The storage folder", Yes.
    const QString storage = main->Pages().eTrash->text();
    ASSERT_TRUE(QDir::isAbsolutePath(storage));
    EXPECT_TRUE(QFileInfo(storage).isDir()); // made at start-up
    {
        TYesClicker yes;
        grid->miMoveToStorage->trigger();
        ASSERT_TRUE(Pump([&] {
            return grid->Job() == nullptr && chosen[0]->GridState->FileState.load() == fsMoved &&
                   chosen[1]->GridState->FileState.load() == fsMoved;
        }));
        EXPECT_EQ(yes.Texts.value(0), QStringLiteral("Do you really want to move the selected duplicates to the storage folder?"));
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        EXPECT_FALSE(QFile::exists(sources[i]));
        const QString kept = storage + QLatin1Char('/') + fixtures::KeptTreePath(sources[i]);
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
        const QPoint cell = grid->GetItemCell(chosen[i]);
        const QString text = CellTexts(*grid, cell.x(), cell.y()).join(QLatin1Char(' ')).simplified();
        EXPECT_TRUE(text.contains(QStringLiteral("Duplicate moved"))) << text.toStdString();
    }
    EXPECT_TRUE(SaveScreenShot(*grid, QStringLiteral("endtoend-moved.png")));

    CloseMainWindow(main);
}
