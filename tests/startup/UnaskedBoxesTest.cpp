// A box the program opens that no test asked for fails the test that opened it, with its text,
// soon, where it would wait for an answer till the run's time limit otherwise; so does the box
// that reports an exception escaped from an event handler, under a test's own fake box too.
#include "foundation/MsgDlg.h"
#include "support/ChildTest.h"
#include "support/MsgDlgFake.h"
#include "support/UnaskedBoxes.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A window whose key handler breaks, as a fault in the program's would.
class TBrokenKeys final : public QWidget {
protected:
    void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("planted fault in a key handler"); }
};

// Run by UnaskedBoxes.FailTheirTestWithTheirText in a process of its own.
TEST(UnaskedBoxes, DISABLED_ThrowInAKeyHandler)
{
    TBrokenKeys window;
    window.show();
    QTest::keyClick(&window, Qt::Key_F5);
}

// Counts no boxes: the report alone can fail it.
TEST(UnaskedBoxes, DISABLED_ThrowInAKeyHandlerUnderAFakeBox)
{
    const TFakeMsgDlg box;
    TBrokenKeys window;
    window.show();
    QTest::keyClick(&window, Qt::Key_F5);
}

TEST(UnaskedBoxes, DISABLED_BoxNobodyAnswers)
{
    TUnaskedBoxes::UnansweredMs = 100;
    ShowMsgDlg(QStringLiteral("planted box nobody answers"), MsgDlgKind::Error);
}

TEST(UnaskedBoxes, FailTheirTestWithTheirText)
{
    const struct {
        const char* Test;
        const char* Says;
    } cases[] = {
        {"UnaskedBoxes.DISABLED_ThrowInAKeyHandler",
         "An exception escaped an event handler; the program's error box says: planted fault in a key handler"},
        {"UnaskedBoxes.DISABLED_ThrowInAKeyHandlerUnderAFakeBox",
         "An exception escaped an event handler; the program's error box says: planted fault in a key handler"},
        {"UnaskedBoxes.DISABLED_BoxNobodyAnswers", "A message box nobody answered in 100 ms: planted box nobody answers"},
    };
    for (const auto& c : cases) {
        QByteArray output;
        // -1 where the child still waited on its box when the tests' patience ran out.
        EXPECT_EQ(RunChildTest(QString::fromLatin1(c.Test), {}, &output), 1) << c.Test << ":\n" << output.toStdString();
        EXPECT_TRUE(output.contains(c.Says)) << c.Test << ":\n" << output.toStdString();
        EXPECT_TRUE(output.contains(QByteArray("[  FAILED  ] ") + c.Test)) << c.Test << ":\n" << output.toStdString();
    }
}

} // namespace
