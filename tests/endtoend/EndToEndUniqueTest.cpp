// A selection the grid does not show is left alone: an identical search over two copies and
// three files without a copy; F3, the three files selected with clicks, F3 back to the group.
// Delete and Shift+Delete, every question answered Yes had one come, ask nothing and delete
// nothing, and the status bar counts nothing; F3 again shows the three still selected and
// counted.
#include "EndToEndSupport.h"
#include "scan/forms/ScanPage.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"

#include <gtest/gtest.h>

#include <map>

using namespace endtoend;

TEST(EndToEndUnique, FilesSelectedAmongTheUniqueOnesAreLeftAloneBehindTheGroups)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    const QString fixture = root + QStringLiteral("/unique");
    ASSERT_TRUE(QDir().mkpath(fixture));
    const QByteArray copy(4000, 'p');
    fixtures::Write(fixture + QStringLiteral("/p1.bin"), copy);
    fixtures::Write(fixture + QStringLiteral("/p2.bin"), copy);
    std::map<QString, QByteArray> unique;
    for (const char fill : {'u', 'v', 'w'}) {
        const QString path = fixture + QStringLiteral("/%1.bin").arg(QLatin1Char(fill));
        unique[path] = QByteArray(3000 + 100 * (fill - 'u'), fill);
        fixtures::Write(path, unique[path]);
    }

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture);
    ASSERT_NE(main, nullptr);
    TScanDrawGrid* grid = SearchIdentical(*main);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetGroupListCount(), 1);
    auto* page = dynamic_cast<TScanPage*>(grid->Scan()->Page());
    ASSERT_NE(page, nullptr);
    const auto status = [&] { return page->Controls().sbPanel0->text(); };

    // F3; a click on the first file without a copy, Ctrl+clicks on the others.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F3);
    ASSERT_TRUE(grid->ShowsSingleItems());
    ASSERT_EQ(grid->GetGroupListCount(), 1);
    const TGroupItems* single = grid->GetGroupAtRow(1);
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(single->Count(), 3);
    uint64_t volume = 0;
    for (int32_t col = 1; col <= 3; ++col) {
        const TScanItem* item = grid->GetItemAt(col, 1);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(unique.count(TScanItem::FullPath(item)), 1u) << TScanItem::FullPath(item).toStdString();
        volume += item->Size;
        grid->ScrollToCell(col, 1);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, col == 1 ? Qt::NoModifier : Qt::ControlModifier,
                          grid->GetCellRect(col, 1).center());
    }
    const std::vector<TScanItem*> selected = grid->Selection();
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(status(), SelectionText(3, volume));

    // F3 back to the group: nothing there is selected, and nothing is counted.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F3);
    ASSERT_FALSE(grid->ShowsSingleItems());
    EXPECT_EQ(status(), QString());

    // Delete and Shift+Delete: a question would come, and be answered, inside the key's handling.
    {
        TYesClicker yes;
        for (const Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Delete, modifier);
            EXPECT_EQ(grid->Job(), nullptr);
        }
        EXPECT_TRUE(yes.Texts.isEmpty()) << yes.Texts.join(QLatin1Char('\n')).toStdString();
    }
    for (const auto& [path, bytes] : unique) EXPECT_EQ(fixtures::Read(path), bytes) << path.toStdString();
    for (const char* name : {"/p1.bin", "/p2.bin"}) EXPECT_EQ(fixtures::Read(fixture + QLatin1String(name)), copy);
    for (const TScanItem* item : selected) EXPECT_EQ(item->GridState->FileState.load(), fsPresent);

    // F3 again: the three are still selected, and counted.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F3);
    ASSERT_TRUE(grid->ShowsSingleItems());
    EXPECT_EQ(grid->Selection(), selected);
    EXPECT_EQ(status(), SelectionText(3, volume));

    CloseMainWindow(main);
}
