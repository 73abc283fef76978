// A tip and the end-of-search message open together, in either order: the message is on top,
// where the X server routes the user's click, and the click closes it; the tip shows once the
// message is closed and takes its own click then. A similar search over two copies of a picture
// (its first groups bring the tip) and a picture file too large to compare (the end's message).
#include "EndToEndSupport.h"
#include "foundation/forms/MsgDlgForm.h"
#include "mainwindow/Main.h"
#include "mainwindow/Tip.h"
#include "settings/Settings.h"
#include "support/OwnLanguage.h"
#include "support/Patience.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace endtoend;

namespace {

// The tip window, shown or waiting; null when there is none.
TfTip* FindTip()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* tip = dynamic_cast<TfTip*>(window)) return tip;
    return nullptr;
}

// The widget the X server shows at a widget's centre, the stacking of the windows included:
// where a click of the user's there lands.
QWidget* ShownAt(const QWidget* widget)
{
    return QApplication::widgetAt(widget->mapToGlobal(widget->rect().center()));
}

// Once the end message and a tip are both there: how they stood, and the message clicked
// where it shows, as the user would. A message still open after that click is closed, so that
// a failing run goes on.
class TMessageUnderTip {
public:
    TMessageUnderTip()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<TfMsgDlg*>(QApplication::activeModalWidget());
            TfTip* tip = FindTip();
            if (!box || !tip || !box->bOk->isVisible() || !QTest::qWaitForWindowExposed(box, 0)) return;
            mTimer.stop();
            Text = box->lMessage->text();
            TipShown = tip->isVisible();
            QWidget* clicked = ShownAt(box->bOk);
            MessageOnTop = clicked == box->bOk;
            QPointer<TfMsgDlg> open = box;
            if (clicked) QTest::mouseClick(clicked, Qt::LeftButton);
            ClickClosed = open.isNull() || !open->isVisible();
            if (!ClickClosed) open->bOk->click();
            Seen = true;
        });
        mTimer.start(20);
    }
    bool Seen = false;
    QString Text;
    bool TipShown = true;
    bool MessageOnTop = false;
    bool ClickClosed = false;

private:
    QTimer mTimer;
};

// The tip, shown once the message is gone, is on top where it shows and closes by its OK.
void TipTakesItsClick()
{
    QPointer<TfTip> tip = FindTip();
    ASSERT_FALSE(tip.isNull());
    ASSERT_TRUE(Pump([&] { return tip && tip->isVisible() && QTest::qWaitForWindowExposed(tip, 0); }));
    QWidget* at = ShownAt(tip->bOk);
    EXPECT_EQ(at, tip->bOk);
    if (at) QTest::mouseClick(at, Qt::LeftButton);
    EXPECT_TRUE(Pump([&] { return tip.isNull(); }));
    if (tip) tip->close();
}

// Runs the search and answers its end message, which must be above the tip and take the click.
void SearchAndAnswerAboveTheTip(TfMain& main, const QString& told)
{
    TMessageUnderTip watch;
    TScan* scan = StartWhenPossible(main);
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(Pump([&] { return watch.Seen; })) << "no end message with a tip";
    EXPECT_TRUE(watch.Text.startsWith(told)) << watch.Text.toStdString();
    EXPECT_FALSE(watch.TipShown);
    EXPECT_TRUE(watch.MessageOnTop);
    EXPECT_TRUE(watch.ClickClosed);
    TipTakesItsClick();
}

} // namespace

TEST(EndToEndTip, TheEndMessageStaysAboveATipAndTakesTheClick)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    TGroupPoolMakers poolMakers;
    ASSERT_TRUE(StartLikeTheProgramForPictures(poolMakers));

    const QString fixture = root + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(fixture));
    const QImage picture = SmoothPicture(7, 360, 240);
    ASSERT_TRUE(picture.save(fixture + QStringLiteral("/picture.png"), "PNG"));
    ASSERT_TRUE(picture.save(fixture + QStringLiteral("/copy.png"), "PNG"));
    // More bytes than the search reads (a sparse file): told at the end of every search.
    ASSERT_TRUE(SmoothPicture(9, 120, 80).save(fixture + QStringLiteral("/big.png"), "PNG"));
    QFile big(fixture + QStringLiteral("/big.png"));
    ASSERT_TRUE(big.resize(100000001));

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->Pages().cbShowHint->isChecked());
    // The tip of the first groups is due; the start tip stays away.
    settings::TipOnStarting1 = 0;
    settings::TipOn1stDoublon = 1;
    const QString told = QStringLiteral("1 picture is larger than the search decodes");

    // The search's first groups ask for the tip; its end tells of the file too large.
    {
        ChooseSimilarMode(*main, 3, true, false, false);
        SearchAndAnswerAboveTheTip(*main, told);
    }

    // A tip already open when the message comes gives way to it.
    {
        ChooseSimilarMode(*main, 3, true, false, false);
        settings::TipOn1stDoublon = 1;
        main->ShowTip(tkFirstGroups);
        QPointer<TfTip> tip = FindTip();
        ASSERT_FALSE(tip.isNull());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tip, kHangMs));
        SearchAndAnswerAboveTheTip(*main, told);
    }
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-tip.png")), "PNG"));

    CloseMainWindow(main);
}
