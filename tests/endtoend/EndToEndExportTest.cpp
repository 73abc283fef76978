// The second build's export from the grid's popup menu: an identical search over a fixture
// folder, two duplicates of two groups selected with clicks, then Selection > Export properties
// in file… > CSV through the real menu, a path typed in the save dialog, OK in the message box:
// the file holds the two files with their group numbers. The same for XML, parsed. The
// screen's picture with the menu open lands beside the test's results.
#include "EndToEndSupport.h"
#include "export/ExportResults.h"
#include "support/CsvReader.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace endtoend;

namespace {

// Walks the popup menu to the entry with clicks, types the path in the save dialog and presses
// OK in the message box, each when it shows.
class TExportDriver {
public:
    TExportDriver(TScanDrawGrid& grid, QAction* format, QString path, QString shot)
        : mGrid(grid), mFormat(format), mPath(std::move(path)), mShot(std::move(shot))
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Step(); });
        mTimer.start(100);
    }
    QStringList Messages;
    QStringList Questions;

private:
    // Each input goes out from the event loop, not from the timer's own call: a click that
    // opens a modal window would hold that call, and with it the timer, until it closes.
    void Later(std::function<void()> input)
    {
        if (mPending) return;
        mPending = true;
        QTimer::singleShot(0, [this, input = std::move(input)] {
            mPending = false;
            input();
        });
    }

    void Step()
    {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* next = menu == mGrid.PopupMenu()           ? mGrid.miSelection
                            : menu == mGrid.miSelection->menu() ? mGrid.miExport
                            : menu == mGrid.miExport->menu()    ? mFormat
                                                                : nullptr;
            // One click a menu: a second one, sent while the first one's export runs, would
            // reach the closed menu and run it again.
            if (!next || mClicked.contains(menu)) return;
            mClicked << menu;
            if (next == mFormat && !mShot.isEmpty()) {
                QGuiApplication::primaryScreen()->grabWindow(0).save(mShot, "PNG");
                mShot.clear();
            }
            const QPoint at = menu->actionGeometry(next).center();
            Later([menu, at] {
                QTest::mouseMove(menu, at);
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
            });
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!qobject_cast<TfMsgDlg*>(modal)) mAnswered = nullptr; // the box closed: the next one is new
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name || !name->isVisible() || dialog == mTypedIn) return;
            mTypedIn = dialog; // typed in once
            Later([this, dialog, name] { TypeIntoFileDialog(*dialog, *name, mPath); });
        } else if (auto* question = qobject_cast<QMessageBox*>(modal)) {
            // The dialog's own question; none is expected.
            if (question != mQuestion) Questions << question->text();
            mQuestion = question;
            Later([question] { question->done(QMessageBox::Yes); });
        } else if (auto* box = qobject_cast<TfMsgDlg*>(modal)) {
            if (!box->bOk || !box->bOk->isVisible()) return;
            // Clicked until it closes; its text counted once.
            if (box != mAnswered) Messages << box->lMessage->text();
            mAnswered = box;
            Later([box] { QTest::mouseClick(box->bOk, Qt::LeftButton); });
        }
    }

    TScanDrawGrid& mGrid;
    QAction* mFormat;
    QString mPath;
    QString mShot;
    QTimer mTimer;
    bool mPending = false;
    QPointer<QFileDialog> mTypedIn; // the dialog that got the path
    QList<QMenu*> mClicked;
    QPointer<QMessageBox> mQuestion;
    QPointer<TfMsgDlg> mAnswered;   // the box shown whose OK was clicked
};

// Opens the grid's popup menu over the cell as a right click does; returns once it closed.
void RightClick(TScanDrawGrid& grid, QPoint cell)
{
    const QPoint at = grid.GetCellRect(cell.x(), cell.y()).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &event);
}

} // namespace

TEST(EndToEndExport, TheSelectedDuplicatesGoToACsvAndAnXmlFile)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    const QString fixture = root + QStringLiteral("/export");
    ASSERT_TRUE(QDir().mkpath(fixture + QStringLiteral("/sub")));
    const QByteArray p(4000, 'p'), q(3000, 'q');
    for (const char* name : {"p1.bin", "sub/p2.bin"}) fixtures::Write(fixture + '/' + name, p);
    for (const char* name : {"q1.bin", "sub/q2.bin"}) fixtures::Write(fixture + '/' + name, q);

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture);
    ASSERT_NE(main, nullptr);
    TScanDrawGrid* grid = SearchIdentical(*main);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetGroupListCount(), 2);
    ASSERT_NE(grid->miExport, nullptr) << "the second build's grids carry the export entries";

    // The copy in column 2 of each row: a click, then a Ctrl+click.
    std::map<QString, int> groupOf; // file name -> row
    for (int32_t row = 1; row <= 2; ++row) {
        TScanItem* item = grid->GetItemAt(2, row);
        ASSERT_NE(item, nullptr);
        groupOf[*item->FileName] = row;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, row == 1 ? Qt::NoModifier : Qt::ControlModifier,
                          grid->GetCellRect(2, row).center());
    }
    ASSERT_EQ(grid->Selection().size(), 2u);

    const struct {
        QAction* Format;
        const char* Name;
    } exports[] = {{grid->miExportCsv, "chosen.csv"}, {grid->miExportXml, "chosen.xml"}};
    for (const auto& e : exports) {
        const QString path = root + QLatin1Char('/') + QLatin1String(e.Name);
        const bool first = e.Format == grid->miExportCsv;
        TExportDriver driver(*grid, e.Format, path,
                             first ? ShotPath(QStringLiteral("endtoend-export-menu.png")) : QString());
        RightClick(*grid, {2, 1});
        ASSERT_TRUE(Pump([&] { return !driver.Messages.isEmpty(); })) << e.Name;
        EXPECT_EQ(driver.Messages, QStringList{QStringLiteral("Operation successfully terminated.")});
        EXPECT_EQ(driver.Questions, QStringList());
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();

        // Each line or record holds a selected file with its group number.
        std::map<QString, int> found;
        const QByteArray bytes = fixtures::Read(path);
        if (first) {
            const QString text = QString(reinterpret_cast<const QChar*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
            const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 3) << text.toStdString();
            const std::vector<QStringList> rows = ReadCsv(text, QStringLiteral(","));
            ASSERT_EQ(rows.size(), 3u) << text.toStdString();
            for (size_t i = 1; i < rows.size(); ++i) {
                const QStringList& fields = rows[i];
                ASSERT_EQ(fields.size(), 9) << lines.value(qsizetype(i)).toStdString();
                found[fields[2]] = fields[0].toInt();
                EXPECT_TRUE(fields[1].startsWith(fixture)) << lines.value(qsizetype(i)).toStdString();
            }
        } else {
            QXmlStreamReader xml(bytes);
            int group = 0;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("Group"))
                    group = xml.attributes().value(QLatin1String("Id")).toInt();
                else if (xml.isStartElement() && xml.name() == QLatin1String("Filename"))
                    found[xml.readElementText()] = group;
            }
            EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        }
        EXPECT_EQ(found, groupOf) << e.Name;
    }
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-exported.png")), "PNG"));
    CloseMainWindow(main);
}
