/*
 * Tests the message box both as a form and through ShowMsgDlg. Most tests build a TfMsgDlg from
 * owner, answer cell, width, button set, kind and text, then inspect its widgets without running
 * it modally; -1 asks for the default width or button set. The language object, the theme colours
 * and the installed provider are global and are read by the box, so each test sets them before
 * building one. The fixture clears language and colours after every test, and the fake provider is
 * confined to a block of its own.
 */
#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/forms/MsgDlgForm.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"
#include "themes/Themes.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace msgdlg;

namespace {

// The two texts select the two layouts: this one is lower than the icon and is centred on it,
// while kLong is taller and stretches the band.
const QString kShort = QStringLiteral("Short.");
const QString kLong = QStringLiteral(
    "A message long enough to wrap over many lines of the band. It keeps going so that the text is "
    "clearly taller than the icon, and then some more words follow.\r\n\r\nA second paragraph after "
    "two line breaks ends it.");

std::vector<QPushButton*> VisibleRow(const TfMsgDlg& dialog)
{
    std::vector<QPushButton*> row;
    // The dialogs are mostly not shown yet, when isVisible would be false for every button;
    // isHidden tells which ones were explicitly hidden.
    for (QPushButton* b : {dialog.bOk, dialog.bYes, dialog.bNo, dialog.bCancel, dialog.bRetry, dialog.bIgnore})
        if (!b->isHidden()) row.push_back(b);
    // The list above is not in display order: for Retry and Cancel it gives Cancel first, while
    // the form puts Retry on the left.
    std::sort(row.begin(), row.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return row;
}

// Works out the expected height independently of the form: the text is wrapped at the label's
// actual width inside a rectangle too tall to limit it. Each CR LF pair counts as a single line
// break.
int LabelHeight(const TfMsgDlg& dialog, const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return dialog.lMessage->fontMetrics()
        .boundingRect(QRect(0, 0, dialog.lMessage->width(), INT_MAX / 2),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown)
        .height();
}

// Each test starts without a language object and with the theme's colours at 0.
class MsgDlgTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a language or colour set by one test cannot change the
    // captions or palette seen by the next.
    void TearDown() override
    {
        FreeLang();
        ColorMsgBoxTopBack = ColorMsgBoxBottomBack = ColorMsgBoxTopFont = 0;
    }
};

} // namespace

TEST_F(MsgDlgTest, ButtonSetsLayoutAndResults)
{
    // Buttons of -1 lets the kind choose the set: Yes and No for a question, OK for the others.
    // The last two rows are out of range: set 7 shows no button at all, and kind 9 has an empty
    // title but still gets OK. Gap is the space in pixels between neighbours, 100 for two buttons
    // and 40 for three.
    struct Case {
        MsgDlgKind Kind;
        int32_t Buttons;
        const char* Caption;
        std::vector<int32_t> Results; // left to right
        int32_t DefaultResult;
        int Gap;
    } cases[] = {
        {MsgDlgKind::Warning, -1, "Warning", {mrOk}, mrOk, 0},
        {MsgDlgKind::Error, -1, "Error", {mrOk}, mrOk, 0},
        {MsgDlgKind::Information, -1, "Information", {mrOk}, mrOk, 0},
        {MsgDlgKind::Question, -1, "Confirmation", {mrYes, mrNo}, mrYes, 100},
        {MsgDlgKind::Warning, mbOkCancel, "Warning", {mrOk, mrCancel}, mrOk, 100},
        {MsgDlgKind::Error, mbCancelRetryIgnore, "Error", {mrCancel, mrRetry, mrIgnore}, mrRetry, 40},
        {MsgDlgKind::Question, mbYesNoCancel, "Confirmation", {mrYes, mrNo, mrCancel}, mrYes, 40},
        {MsgDlgKind::Information, mbYesNo, "Information", {mrYes, mrNo}, mrYes, 100},
        {MsgDlgKind::Warning, mbRetryCancel, "Warning", {mrRetry, mrCancel}, mrRetry, 100},
        {MsgDlgKind::Question, 7, "Confirmation", {}, mrNone, 0},
        {static_cast<MsgDlgKind>(9), -1, "", {mrOk}, mrOk, 0},
    };
    // These are the captions used when no language object is set.
    const std::pair<int32_t, const char*> captions[] = {{mrOk, "OK"},        {mrYes, "Yes"},    {mrNo, "No"},
                                                        {mrCancel, "Cancel"}, {mrRetry, "Retry"}, {mrIgnore, "Ignore"}};
    for (const Case& c : cases) {
        const auto label = QStringLiteral("kind %1 set %2").arg(int(c.Kind)).arg(c.Buttons).toStdString();
        std::vector<int32_t> results;
        const size_t count = c.Results.size();
        // A click answers the dialog, so each button gets a fresh one. The minimum of one round
        // lets the set without buttons be built and checked too.
        for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
            TfMsgDlg dialog(nullptr, nullptr, -1, c.Buttons, c.Kind, kShort);
            EXPECT_EQ(dialog.windowTitle(), QLatin1String(c.Caption)) << label;
            const std::vector<QPushButton*> row = VisibleRow(dialog);
            ASSERT_EQ(row.size(), count) << label;
            if (count == 0) break;
            // Centred group with the set's gap between neighbours.
            int total = 0;
            for (QPushButton* b : row) total += b->width();
            // The space left beside buttons and gaps is halved. With three buttons and a gap of
            // 40, for example, the group is the three widths plus 80.
            EXPECT_EQ(row[0]->x(), (dialog.width() - total - int(count - 1) * c.Gap) / 2) << label;
            // QRect::right() is x + width - 1, so the 1 is added back before the gap.
            for (size_t k = 1; k < count; ++k) EXPECT_EQ(row[k]->x(), row[k - 1]->geometry().right() + 1 + c.Gap);
            // The default button must also be the one holding the focus, and no other button may
            // be marked as default.
            for (QPushButton* b : row) EXPECT_EQ(b->isDefault(), b == dialog.focusWidget()) << label;
            // Fixed captions stand in for the missing language, shown or not.
            for (const auto& [result, caption] : captions) {
                QPushButton* b = result == mrOk ? dialog.bOk : result == mrYes ? dialog.bYes : result == mrNo ? dialog.bNo
                                 : result == mrCancel ? dialog.bCancel : result == mrRetry ? dialog.bRetry : dialog.bIgnore;
                EXPECT_EQ(b->text(), QLatin1String(caption)) << label;
            }
            row[i]->click();
            results.push_back(dialog.result());
            if (i == 0) {
                // Return is tried once per set on a dialog of its own, because the first is
                // already answered. The default is not always leftmost: for Cancel, Retry, Ignore
                // it is Retry.
                TfMsgDlg again(nullptr, nullptr, -1, c.Buttons, c.Kind, kShort);
                again.show();
                QTest::keyClick(&again, Qt::Key_Return);
                EXPECT_EQ(again.result(), c.DefaultResult) << label;
            }
        }
        if (count > 0) {
            EXPECT_EQ(results, c.Results) << label;
        }
    }
}

TEST_F(MsgDlgTest, CaptionsComeFromTheLanguage)
{
    // The folder holds no language files, so the texts have to come from the built-in resource.
    TTestDir empty;
    auto lang = std::make_shared<TLang>(empty.Path(), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->SetSourceMode(LangSourceOnlyFromLocalResource));
    SetLang(lang);
    TfMsgDlg dialog(nullptr, nullptr, -1, mbYesNoCancel, MsgDlgKind::Question, kShort);
    // The fixed caption for this kind is "Confirmation", so "Question" proves that the language
    // was used. The button captions would read the same either way.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Question"));
    EXPECT_EQ(dialog.bYes->text(), QStringLiteral("Yes"));
    EXPECT_EQ(dialog.bNo->text(), QStringLiteral("No"));
    // OK is not part of this set, yet its caption is filled in all the same.
    EXPECT_EQ(dialog.bOk->text(), QStringLiteral("OK"));
}

TEST_F(MsgDlgTest, LibraryLackingTheTextFallsBackToTheFixedCaption)
{
    TTestDir dir;
    // The library has a text for the No button, entry 121, but none for Yes. One dialog thus shows
    // both a library text and a fallback.
    const std::map<uint32_t, QByteArray> texts = {
        {1, "<LANGUAGE>"}, {2, "<Sorvane>"}, {4, "Deutsch"}, {8, "1252"}, {10, "7"}, {121, "Nein"}};
    QFile file(dir.File(QStringLiteral("LangDEx32.lng")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WriteLangFile(texts));
    file.close();
    auto lang = std::make_shared<TLang>(dir.Path(), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->LoadDll(0));
    ASSERT_TRUE(lang->SetSourceMode(LangSourceOnlyFromDll));
    SetLang(lang);
    TfMsgDlg dialog(nullptr, nullptr, -1, -1, MsgDlgKind::Question, kShort);
    EXPECT_EQ(dialog.bYes->text(), QStringLiteral("Yes"));
    EXPECT_EQ(dialog.bNo->text(), QStringLiteral("Nein"));
}

TEST_F(MsgDlgTest, EscDoesNothing)
{
    TfMsgDlg dialog(nullptr, nullptr, -1, mbOkCancel, MsgDlgKind::Warning, kShort);
    dialog.show();
    // Qt dialogs close on Escape by default. This box must stay open without a result, so that it
    // is left only by choosing a button.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrNone);
}

TEST_F(MsgDlgTest, BandGrowsWithTheTextAndTheButtonsFollow)
{
    TfMsgDlg small(nullptr, nullptr, -1, -1, MsgDlgKind::Warning, kShort);
    TfMsgDlg large(nullptr, nullptr, -1, -1, MsgDlgKind::Warning, kLong);
    EXPECT_EQ(small.width(), kFormWidth);
    EXPECT_EQ(small.pTop->height(), kTopHeight);
    EXPECT_EQ(small.height(), kFormHeight);

    const int textHeight = LabelHeight(large, kLong);
    // Makes sure that with the font in use the long text really takes the tall layout; otherwise
    // the checks below would test the wrong case.
    ASSERT_GT(textHeight, kIconSize);
    EXPECT_EQ(large.lMessage->height(), textHeight);
    EXPECT_EQ(large.lMessage->y(), kLabelTop);
    // The band grows by as much as the text's bottom edge passes the icon's. If the text ends 30
    // pixels below the icon, the band is kTopHeight + 30 high.
    EXPECT_EQ(large.pTop->height(), kTopHeight + kLabelTop + textHeight - (kIconTop + kIconSize));
    // The form grows by the same amount as the band, and the button keeps its distance from the
    // band's lower edge.
    EXPECT_EQ(large.height() - small.height(), large.pTop->height() - small.pTop->height());
    EXPECT_EQ(large.bOk->y() - large.pTop->height(), small.bOk->y() - small.pTop->height());
    EXPECT_EQ(small.bOk->y(), kButtonTop);

    // A one-line text sits in the middle of the icon's height.
    const int line = LabelHeight(small, kShort);
    EXPECT_EQ(small.lMessage->height(), line);
    // Half of the spare height goes above the line: with an icon of 32 and a line of 16, the label
    // would start 8 below kIconTop.
    EXPECT_EQ(small.lMessage->y(), (kIconSize - line) / 2 + kIconTop);
}

TEST_F(MsgDlgTest, LabelIsAsTallAsTheTextItDraws)
{
    // The tabs in the third text matter: their width depends on tab stops, so measuring without
    // expanding them could wrap the text differently and come out a line short.
    const QString texts[] = {
        kShort,
        kLong,
        QStringLiteral("Name\tSize\tDate\tFolder\tName\tSize\tDate\tFolder\tName\tSize\tDate\tFolder\tName"),
    };
    for (const QString& text : texts) {
        TfMsgDlg dialog(nullptr, nullptr, -1, -1, MsgDlgKind::Information, text);
        // heightForWidth is the label's own answer for the text as it draws it, so a difference
        // would mean cut-off or surplus lines.
        EXPECT_EQ(dialog.lMessage->height(), dialog.lMessage->heightForWidth(dialog.lMessage->width()))
            << text.toStdString();
    }
}

TEST_F(MsgDlgTest, WidthAndPlacementOnTheOwner)
{
    QWidget owner;
    owner.setGeometry(60, 40, 700, 500);
    owner.show();
    TfMsgDlg wide(&owner, nullptr, 600, -1, MsgDlgKind::Error, kLong);
    EXPECT_EQ(wide.width(), 600);
    // The label takes the width left between its two margins, so a wider form also wraps the text
    // later.
    EXPECT_EQ(wide.lMessage->width(), 600 - kLabelLeft - kLabelRight);
    EXPECT_EQ(wide.bOk->x(), (600 - wide.bOk->width()) / 2);
    // Frame positions are compared only after showing, as the window frame is not known before.
    wide.show();
    const QPoint centre = wide.frameGeometry().center();
    const QPoint ownerCentre = owner.frameGeometry().center();
    EXPECT_EQ(centre, ownerCentre) << centre.x() << "," << centre.y() << " vs " << ownerCentre.x() << ","
                                   << ownerCentre.y();
}

TEST_F(MsgDlgTest, AlwaysAnswerChoiceReachesTheCell)
{
    // Without a cell to store the choice in, the list stays hidden and the form needs no extra
    // strip for it.
    TfMsgDlg none(nullptr, nullptr, -1, -1, MsgDlgKind::Question, kShort);
    EXPECT_TRUE(none.cbQuestionAlways->isHidden());

    int32_t cell = AlwaysAsk;
    TfMsgDlg dialog(nullptr, &cell, -1, -1, MsgDlgKind::Question, kShort);
    EXPECT_FALSE(dialog.cbQuestionAlways->isHidden());
    EXPECT_EQ(dialog.cbQuestionAlways->count(), 3);
    EXPECT_EQ(dialog.cbQuestionAlways->currentIndex(), 0);
    EXPECT_GE(dialog.height(), none.height() + kListStrip);
    EXPECT_GE(dialog.cbQuestionAlways->y(), dialog.bYes->geometry().bottom());
    EXPECT_LE(dialog.cbQuestionAlways->geometry().bottom(), dialog.height());
    EXPECT_TRUE(dialog.bYes->isEnabled());
    EXPECT_TRUE(dialog.bNo->isEnabled());

    // The list index is the stored value itself: 0 asks, 1 answers No, 2 answers Yes. A standing
    // answer disables the opposite button, and changing it enables that button again.
    dialog.cbQuestionAlways->setCurrentIndex(AlwaysAnswerNo);
    EXPECT_FALSE(dialog.bYes->isEnabled());
    EXPECT_TRUE(dialog.bNo->isEnabled());
    dialog.cbQuestionAlways->setCurrentIndex(AlwaysAnswerYes);
    EXPECT_TRUE(dialog.bYes->isEnabled());
    EXPECT_FALSE(dialog.bNo->isEnabled());
    // Back to No first: under "always Yes" the No button is disabled, and click() on a disabled
    // button does nothing.
    dialog.cbQuestionAlways->setCurrentIndex(AlwaysAnswerNo);
    dialog.bNo->click();
    EXPECT_EQ(dialog.result(), mrNo);
    EXPECT_EQ(cell, AlwaysAnswerNo);

    // Starting on "always Yes" changes no button until the choice changes.
    int32_t yes = AlwaysAnswerYes;
    // The preset value selects the list entry, but the buttons react only to a later change, so
    // both start enabled.
    TfMsgDlg preset(nullptr, &yes, -1, -1, MsgDlgKind::Question, kShort);
    EXPECT_EQ(preset.cbQuestionAlways->currentIndex(), AlwaysAnswerYes);
    EXPECT_TRUE(preset.bYes->isEnabled());
    EXPECT_TRUE(preset.bNo->isEnabled());
}

TEST_F(MsgDlgTest, AlwaysAnswerTextsFromTheLanguage)
{
    TTestDir empty;
    auto lang = std::make_shared<TLang>(empty.Path(), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->SetSourceMode(LangSourceOnlyFromLocalResource));
    SetLang(lang);
    int32_t cell = AlwaysAsk;
    TfMsgDlg dialog(nullptr, &cell, -1, -1, MsgDlgKind::Question, kShort);
    EXPECT_EQ(dialog.cbQuestionAlways->itemText(0), QStringLiteral("Always ask"));
    EXPECT_EQ(dialog.cbQuestionAlways->itemText(1), QStringLiteral("Always answer No"));
    EXPECT_EQ(dialog.cbQuestionAlways->itemText(2), QStringLiteral("Always answer Yes"));
}

TEST_F(MsgDlgTest, ThemeColours)
{
    TfMsgDlg plain(nullptr, nullptr, -1, -1, MsgDlgKind::Warning, kShort);
    // A colour of 0 means that none is set, and the band then takes the palette's Base colour.
    EXPECT_EQ(plain.pTop->palette().color(QPalette::Window), plain.palette().color(QPalette::Base));

    // The lowest byte is red, so 0x0000FF becomes QColor(255, 0, 0). The colours are set before
    // the dialog is built, as the one built earlier had none.
    ColorMsgBoxTopBack = 0x0000FF;    // red, stored blue-green-red
    ColorMsgBoxBottomBack = 0x00FF00; // green
    ColorMsgBoxTopFont = 0xFF0000;    // blue
    TfMsgDlg themed(nullptr, nullptr, -1, -1, MsgDlgKind::Warning, kShort);
    EXPECT_EQ(themed.pTop->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(themed.palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_EQ(themed.lMessage->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

TEST_F(MsgDlgTest, ShowMsgDlgRunsModallyUntilAnswered)
{
    int32_t cell = AlwaysAsk;
    // ShowMsgDlg does not return until the box is answered, so the answer is queued beforehand and
    // runs inside the box's own event loop.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<TfMsgDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Choosing "always Yes" leaves the default Yes button enabled, so Return can still press
        // it.
        dialog->cbQuestionAlways->setCurrentIndex(AlwaysAnswerYes);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(ShowMsgDlg(kShort, MsgDlgKind::Question, -1, -1, &cell), mrYes);
    EXPECT_EQ(cell, AlwaysAnswerYes);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MsgDlgTest, ReplacedProviderAnswersInsteadOfTheBox)
{
    {
        // The fake stands in for the box as long as this block lasts, so neither call below opens
        // a window or waits for a user.
        TFakeMsgDlg fake;
        // Only one answer is supplied; the second call finds none left and gets mrOk.
        fake.Answers = {mrNo};
        fake.CellAnswer = AlwaysAnswerNo;
        int32_t cell = AlwaysAsk;
        EXPECT_EQ(ShowMsgDlg(kShort, MsgDlgKind::Question, -1, -1, &cell), mrNo);
        EXPECT_EQ(ShowMsgDlg(kLong, MsgDlgKind::Error), mrOk);
        ASSERT_EQ(fake.Calls.size(), 2u);
        EXPECT_EQ(fake.Calls[0].Text, kShort);
        EXPECT_TRUE(fake.Calls[0].HadCell);
        EXPECT_EQ(cell, AlwaysAnswerNo);
        EXPECT_EQ(fake.Calls[1].Kind, MsgDlgKind::Error);
        // The second call passed just text and kind, so this and the width show the defaults of
        // ShowMsgDlg.
        EXPECT_EQ(fake.Calls[1].Buttons, mbKindDefault);
        EXPECT_EQ(fake.Calls[1].Width, -1);
    }
    // Gone again: the real box is back.
    EXPECT_EQ(SetMsgDlgProvider(nullptr), nullptr);
}
