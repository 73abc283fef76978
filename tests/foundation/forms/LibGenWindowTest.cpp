/*
 * Exercises small window helpers on real widgets: the log's delayed posts, the redraw switch, key
 * states, positions, list reversal and the copying of a control's properties. Keys are synthetic
 * events and the cursor is moved by the test, so results do not depend on a user at the keyboard
 * or mouse. Each test builds its own widgets, but the log object and the key states are global, so
 * a test that touches them has to leave them as it found them. Failures inside the helpers are
 * checked through the log entries they write.
 */
#include "foundation/forms/LibGenWindow.h"

#include "../LiveLog.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "mainwindow/MainDispatch.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

bool WaitUntil(const std::function<bool()>& done) { return WaitWithEvents(done, kHangMs); }

// A widget that takes every key, as a focused control does.
class TKeySink : public QWidget {
protected:
    // QWidget's own handlers ignore keys, which would send the event on to a parent; accepting it
    // here ends its path at this widget.
    void keyPressEvent(QKeyEvent* e) override { e->accept(); }
    void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }
};

// Where each message stands among the log's records (-1: missing, -2: more than once).
std::vector<int> PositionsInLog(const QString& folder, const std::vector<QString>& messages)
{
    // The file is read anew on every call, so a caller that polls sees records written since the
    // last look.
    const QStringList records = ReadLogFile(folder + QStringLiteral("/Logs.dat")).Records;
    std::vector<int> positions;
    for (const QString& m : messages) {
        int at = -1;
        // The text must fill the whole Desc line, so "copy 1" would not match "copy 10". A first
        // match stores its index and any later one gives -2: matches at records 2 and 5 turn -1
        // into 2, then into -2.
        for (int i = 0; i < records.size(); ++i)
            if (records[i].contains(QStringLiteral("\r\nDesc: ") + m + QStringLiteral("\r\n"))) at = at == -1 ? i : -2;
        positions.push_back(at);
    }
    return positions;
}

} // namespace

TEST(LibGenWindow, TheLogsPostedCopiesComeBackInOrder)
{
    // Locals are destroyed in reverse order: the window first, then the logs through freeLogs, and
    // the folder that holds Logs.dat last.
    TTestDir dir;
    SetLogs(std::make_shared<TLogs>(3, dir.Path()));
    // A shared_ptr runs its deleter even for a null pointer, which a unique_ptr would not do. The
    // logs are therefore freed on every way out, also when an ASSERT returns early.
    const std::shared_ptr<void> freeLogs(nullptr, [](void*) { FreeLogs(); });
    TMainDispatch main;
    GetLogs()->SetWindow(main.Handle());
    // The entry posted first has the longest delay and must land last, while the three with equal
    // delays must keep the order in which they were posted.
    const struct {
        QString message;
        int delay;
    } posts[] = {{QStringLiteral("copy 4"), 80},
                 {QStringLiteral("copy 1"), 20},
                 {QStringLiteral("copy 2"), 20},
                 {QStringLiteral("copy 3"), 20}};
    for (const auto& p : posts)
        GetLogs()->PostEntry(QStringLiteral("Http"), 1, QStringLiteral("GetHTTP"), p.message, llInfo, QString(), -1,
                             false, p.delay);
    const std::vector<QString> inOrder = {QStringLiteral("copy 1"), QStringLiteral("copy 2"), QStringLiteral("copy 3"),
                                          QStringLiteral("copy 4")};
    // "copy 4" is due last, so its arrival ends the wait. A duplicate of it gives -2 and never
    // satisfies the condition.
    ASSERT_TRUE(WaitUntil([&] { return PositionsInLog(dir.Path(), inOrder).back() >= 0; }));
    const std::vector<int> positions = PositionsInLog(dir.Path(), inOrder);
    // Without this check a missing first entry would slip through, since -1 is less than any real
    // index. Starting at 0 or more, the strict rise below rules out -1 and -2 for the others too.
    EXPECT_GE(positions.front(), 0);
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_LT(positions[i - 1], positions[i]) << i;
}

TEST(LibGenWindow, RedrawSwitchIsNotCounted)
{
    QWidget form;
    // The child is never locked itself: in Qt it follows its parent's setting, so it has to change
    // along with the form both times.
    QWidget* child = new QWidget(&form);
    LockRedraw(&form);
    LockRedraw(&form);
    EXPECT_FALSE(form.updatesEnabled());
    EXPECT_FALSE(child->updatesEnabled());
    EXPECT_TRUE(UnlockRedraw(&form)); // one unlock after two locks: redrawing again
    EXPECT_TRUE(form.updatesEnabled());
    EXPECT_TRUE(child->updatesEnabled());
    EXPECT_FALSE(UnlockRedraw(nullptr));
}

TEST(LibGenWindow, KeyStatesFollowPressesAndReleases)
{
    TKeySink sink;
    // Each row pairs the key Qt sends with the virtual key code that IsKeyDown takes; for letters
    // and digits that is the character code.
    const struct {
        Qt::Key key;
        int virtualKey;
    } keys[] = {{Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_A, 'A'}, {Qt::Key_7, '7'}, {Qt::Key_F5, 0x74},
                {Qt::Key_Return, 0x0D},      {Qt::Key_Delete, 0x2E}};
    for (const auto& k : keys) {
        // Checked before the press as well, so a state left over from an earlier row would show up
        // here.
        EXPECT_FALSE(IsKeyDown(k.virtualKey)) << k.virtualKey;
        QTest::keyPress(&sink, k.key);
        EXPECT_TRUE(IsKeyDown(k.virtualKey)) << k.virtualKey;
        QTest::keyRelease(&sink, k.key);
        EXPECT_FALSE(IsKeyDown(k.virtualKey)) << k.virtualKey;
    }
    EXPECT_FALSE(IsKeyDown(VK_SHIFT));
    QTest::keyPress(&sink, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(IsKeyDown(VK_SHIFT));
    EXPECT_FALSE(IsKeyDown(VK_CONTROL));
    QTest::keyRelease(&sink, Qt::Key_Shift);
    EXPECT_FALSE(IsKeyDown(VK_SHIFT));
    // Both values lie just outside 0 to 255 and must read as released.
    EXPECT_FALSE(IsKeyDown(-1));
    EXPECT_FALSE(IsKeyDown(256));

    // Keys held when the application loses the keyboard count as released.
    QTest::keyPress(&sink, Qt::Key_Escape);
    // Sent straight to the application object, so no real change of focus is needed.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivate);
    EXPECT_FALSE(IsKeyDown(VK_ESCAPE));
    QTest::keyRelease(&sink, Qt::Key_Escape);
}

TEST(LibGenWindow, ControlAndMousePositions)
{
    QMainWindow form;
    form.setGeometry(100, 50, 400, 300);
    QWidget* panel = new QWidget(&form);
    panel->setGeometry(10, 20, 200, 100);
    QWidget* inner = new QWidget(panel);
    inner->setGeometry(3, 4, 50, 20);
    form.show();
    // The cursor checks below map through screen coordinates, so the form has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangMs));

    // Offsets add up through the parents, 3 + 10 and 4 + 20, and stop at the form, whose own 100,
    // 50 is left out.
    EXPECT_EQ(GetControlFormPos(inner), QPoint(13, 24));
    EXPECT_EQ(GetControlFormPos(panel), QPoint(10, 20));
    // With no parent there is nothing to add, so the widget's own position comes back.
    QWidget loose;
    loose.move(7, 9);
    EXPECT_EQ(GetControlFormPos(&loose), QPoint(7, 9));

    // At 30, 40 in the form the cursor is at 30 - 10, 40 - 20 in the panel and at 30 - 13, 40 - 24
    // in the inner widget.
    QCursor::setPos(form.mapToGlobal(QPoint(30, 40)));
    EXPECT_EQ(GetMousePosInControl(panel), QPoint(20, 20));
    EXPECT_EQ(GetMousePosInControl(inner), QPoint(17, 16));
    EXPECT_EQ(GetMousePosInMainForm(), QPoint(30, 40));
}

TEST(LibGenWindow, ReverseListExchangesMirroredItems)
{
    // Covers empty, single, even and odd lengths; in an odd list the middle item stays where it
    // is.
    const std::vector<std::pair<QList<int>, QList<int>>> cases = {
        {{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}, {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}}};
    for (const auto& [given, expected] : cases) {
        QList<int> list = given;
        ReverseList(list);
        EXPECT_EQ(list, expected);
    }
    std::vector<const char*> pointers = {"a", "b", "c"};
    ReverseList(pointers);
    EXPECT_STREQ(pointers[0], "c");
    EXPECT_STREQ(pointers[2], "a");
}

TEST(LibGenWindow, CopyComponentGivesACheckBoxTheTemplatesProperties)
{
    QWidget page;
    QCheckBox source;
    source.setObjectName(QStringLiteral("cbTemplate"));
    source.setText(QStringLiteral("Skip hidden files"));
    source.setTristate(true);
    source.setChecked(true);
    source.setToolTip(QStringLiteral("tip"));
    source.setEnabled(false);
    source.setGeometry(5, 6, 120, 22);
    new QLabel(&source); // children stay with the template

    QCheckBox* copy = new QCheckBox(&page);
    copy->setObjectName(QStringLiteral("cbCopy"));
    // The target comes first and the template second. The target keeps its own name and parent and
    // takes over the rest checked here.
    CopyComponent(copy, &source);
    EXPECT_EQ(copy->objectName(), QStringLiteral("cbCopy"));
    EXPECT_EQ(source.objectName(), QStringLiteral("cbTemplate"));
    EXPECT_EQ(copy->text(), source.text());
    EXPECT_TRUE(copy->isTristate());
    EXPECT_TRUE(copy->isChecked());
    EXPECT_EQ(copy->toolTip(), QStringLiteral("tip"));
    // The page is enabled, so this can only come from the copied state and not from the parent.
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(copy->geometry(), QRect(5, 6, 120, 22));
    EXPECT_EQ(copy->parentWidget(), &page);
    EXPECT_TRUE(copy->findChildren<QLabel*>().isEmpty());
    EXPECT_FALSE(copy->testAttribute(Qt::WA_SetFont)); // the same font is left inherited
}

TEST(LibGenWindow, CopyComponentGivesALabelTheTemplatesProperties)
{
    QLabel source(QStringLiteral("Files to scan"));
    source.setObjectName(QStringLiteral("lNumFiles2ScanTemplate"));
    source.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    source.setWordWrap(true);
    source.setMargin(3);
    source.setStyleSheet(QStringLiteral("color: red"));
    // Here the font differs from the inherited one, so it has to be carried over, unlike in the
    // check box test.
    QFont bold = source.font();
    bold.setBold(true);
    source.setFont(bold);

    QLabel copy;
    copy.setObjectName(QStringLiteral("lNumFiles2Scan"));
    CopyComponent(&copy, &source);
    EXPECT_EQ(copy.objectName(), QStringLiteral("lNumFiles2Scan"));
    EXPECT_EQ(copy.text(), QStringLiteral("Files to scan"));
    EXPECT_EQ(copy.alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_TRUE(copy.wordWrap());
    EXPECT_EQ(copy.margin(), 3);
    EXPECT_EQ(copy.styleSheet(), QStringLiteral("color: red"));
    EXPECT_TRUE(copy.font().bold());
}

TEST(LibGenWindow, CopyComponentIntoAnotherClassIsLoggedAndCopiesNothing)
{
    // Set up before the call, so that the entry CopyComponent writes is caught.
    TLiveLog log;
    QLabel source(QStringLiteral("label text"));
    source.setObjectName(QStringLiteral("lTemplate"));
    QCheckBox copy(QStringLiteral("own text"));
    CopyComponent(&copy, &source);
    EXPECT_EQ(copy.text(), QStringLiteral("own text"));
    const QStringList entries = log.With(QStringLiteral("Object recopy failed!"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[Error]")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("File:\"LibGen\"")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Fct:\"CopyComponent\"")));
    // The dump names the template, not the target.
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [lTemplate]")));
}
