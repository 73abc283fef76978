/*
 * Runs a modal message box and returns the chosen button's code. The provider's Show creates the
 * window and calls exec. The constructor makes the parts, measures the text, sizes the upper band
 * from it, and places the list and the buttons below that band. SetKindAndButtons relies on the
 * form width and the buttons' height on the form being set already, so it runs near the end.
 * Button clicks and reject both end in done, which stores the list's choice in the caller's cell
 * before the dialog closes.
 */
#include "foundation/forms/MsgDlgForm.h"

#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/PlainText.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <vector>

using namespace msgdlg;

namespace {

// Icon is a position in ilIcons, which is ordered differently from the kinds: Error is kind 1 here
// but takes picture 3.
struct TKindInfo {
    int32_t TextId;
    const char* Fallback;
    int Icon;
    int32_t DefaultSet;
};

// By kind: Warning, Error, Information, Question.
constexpr TKindInfo kKinds[4] = {
    {textid::kWarning, "Warning", 0, mbOk},
    {textid::kError, "Error", 3, mbOk},
    {textid::kInformation, "Information", 1, mbOk},
    {textid::kQuestion, "Confirmation", 2, mbYesNo},
};

// An empty language text counts as missing, so a caption or title falls back to the built-in
// English word.
QString TextOr(int32_t id, const char* fallback)
{
    const QString text = TLang::GetText(id);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

// The label shows plain text; line breaks may come as CR LF.
QString ShownText(const QString& text)
{
    QString shown = text;
    // The pairs go first: replacing lone CRs first would turn each CR LF into two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// Height of the wrapped text at the given width; an empty text still takes one line. Tabs are
// expanded as the label draws them, or a text with tabs would be cut off.
int WrappedHeight(const QFontMetrics& metrics, int width, const QString& text)
{
    const QString measured = text.isEmpty() ? QStringLiteral(" ") : text;
    // Only the width limits the layout; the huge height keeps the rectangle from bounding long
    // texts, and half of INT_MAX leaves room for edge arithmetic.
    return metrics
        .boundingRect(QRect(0, 0, width, INT_MAX / 2),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, measured)
        .height();
}

} // namespace

TfMsgDlg::TfMsgDlg(QWidget* owner, int32_t* alwaysAnswer, int32_t width, int32_t buttons, MsgDlgKind kind,
                   const QString& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("fMsgDlg"));
    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setAutoFillBackground(true);
    iIcon = NewPlainLabel(pTop);
    iIcon->setAlignment(Qt::AlignCenter);
    iIcon->setGeometry(kIconLeft, kIconTop, kIconSize, kIconSize);
    lMessage = NewPlainLabel(pTop);
    lMessage->setObjectName(QStringLiteral("lMessage"));
    lMessage->setWordWrap(true);
    lMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bOk = MakeButton(mrOk);
    bYes = MakeButton(mrYes);
    bNo = MakeButton(mrNo);
    bCancel = MakeButton(mrCancel);
    bRetry = MakeButton(mrRetry);
    bIgnore = MakeButton(mrIgnore);
    cbQuestionAlways = new QComboBox(this);
    cbQuestionAlways->hide();
    QFont listFont = font();
    // A font set in pixels reports a point size of -1, so it is scaled by its pixel size instead.
    // Either way 11 becomes 9.
    if (listFont.pointSizeF() > 0)
        listFont.setPointSizeF(listFont.pointSizeF() * 9 / 11);
    else
        listFont.setPixelSize(std::max(1, listFont.pixelSize() * 9 / 11));
    cbQuestionAlways->setFont(listFont);

    // This order must match the Icon numbers in kKinds.
    const QStyle::StandardPixmap icons[4] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxInformation,
                                             QStyle::SP_MessageBoxQuestion, QStyle::SP_MessageBoxCritical};
    for (size_t i = 0; i < ilIcons.size(); ++i)
        ilIcons[i] = style()->standardIcon(icons[i], nullptr, this).pixmap(kIconSize, kIconSize);

    // Equal back colours: no theme, the system's colours.
    QPalette formPalette = palette();
    QPalette topPalette = formPalette;
    if (ColorMsgBoxTopBack == ColorMsgBoxBottomBack) {
        topPalette.setColor(QPalette::Window, formPalette.color(QPalette::Base));
    } else {
        topPalette.setColor(QPalette::WindowText, ColorToQColor(ColorMsgBoxTopFont));
        topPalette.setColor(QPalette::Window, ColorToQColor(ColorMsgBoxTopBack));
        formPalette.setColor(QPalette::Window, ColorToQColor(ColorMsgBoxBottomBack));
    }
    setPalette(formPalette);
    // The icon and the message are children of pTop, so they take their text colour from this
    // palette.
    pTop->setPalette(topPalette);

    mFormWidth = width != -1 ? width : kFormWidth;
    int formHeight = kFormHeight;
    // The distances around the band stay fixed while it grows: 138 - 78 = 60 from the band's end
    // to the window's, and 92 - 78 = 14 down to the buttons.
    const int below = formHeight - kTopHeight;
    const int gap = kButtonTop - kTopHeight;

    // The band grows with the wrapped text so that it ends as far below the text as below the icon.
    const QString shown = ShownText(text);
    lMessage->setText(shown);
    // At the usual width this is 423 - 90 - 30 = 303; a very narrow window still gets one pixel to
    // measure with.
    const int labelWidth = std::max(1, mFormWidth - kLabelLeft - kLabelRight);
    const int labelHeight = WrappedHeight(lMessage->fontMetrics(), labelWidth, shown);
    // A text up to 43 high keeps the band at 78. One of 100 ends at 120, so the band becomes 78 +
    // 120 - 63 = 135, leaving 15 below the text as below the icon.
    const int band = std::max(kTopHeight, kTopHeight + (kLabelTop + labelHeight) - (kIconTop + kIconSize));
    formHeight = below + band;

    mAlwaysAnswer = alwaysAnswer;
    if (mAlwaysAnswer) {
        const QString ask = TLang::GetText(textid::kAlwaysAsk);
        // The cell holds a position in this list, so the order of the entries is part of what
        // callers store.
        cbQuestionAlways->addItems({ask, TLang::GetTextFmt(textid::kAlwaysAnswer, TLang::GetText(textid::kNo)),
                                    TLang::GetTextFmt(textid::kAlwaysAnswer, TLang::GetText(textid::kYes))});
        const int listWidth = std::max(kListWidth, cbQuestionAlways->sizeHint().width());
        const int listHeight = std::max(kListHeight, cbQuestionAlways->sizeHint().height());
        // The list takes a strip below the buttons, more when the font needs it.
        const int listTop = formHeight - 1;
        // With the usual sizes both terms give 158: 138 + 20 and 137 + 19 + 2. A list 26 high
        // makes it 165.
        formHeight = std::max(formHeight + kListStrip, listTop + listHeight + 2);
        cbQuestionAlways->setGeometry(kListLeft, listTop, listWidth, listHeight);
        cbQuestionAlways->setCurrentIndex(*mAlwaysAnswer);
        cbQuestionAlways->show();
        // Connected after the first selection: that one changes no button.
        connect(cbQuestionAlways, &QComboBox::currentIndexChanged, this, &TfMsgDlg::cbQuestionAlwaysChange);
    }

    for (QPushButton* button : {bOk, bYes, bNo, bCancel, bRetry, bIgnore}) button->move(button->x(), gap + band);

    // A short text sits in the middle of the icon's height.
    int labelTop = kLabelTop;
    // A text 17 high starts at (50 - 17) / 2 + 13 = 29; from 49 up the usual top of 20 stays.
    if (kIconSize - labelHeight >= 2) labelTop = (kIconSize - labelHeight) / 2 + kIconTop;
    lMessage->setGeometry(kLabelLeft, labelTop, labelWidth, labelHeight);
    pTop->setGeometry(0, 0, mFormWidth, band);

    SetKindAndButtons(kind, buttons);
    // The size is fixed before centring, because CenterOnOwner works from the current frame.
    setFixedSize(mFormWidth, formHeight);
    CenterOnOwner(owner);
}

// The button starts hidden until SetKindAndButtons picks it. Its click goes through done, so the
// result code is what exec returns.
QPushButton* TfMsgDlg::MakeButton(int32_t modalResult)
{
    auto* button = new QPushButton(this);
    button->setGeometry(0, kButtonTop, kButtonWidth, kButtonHeight);
    button->hide();
    connect(button, &QPushButton::clicked, this, [this, modalResult] { done(modalResult); });
    return button;
}

// A kind outside the table leaves title and icon alone and starts from the OK set. Vertical
// positions are kept; only the widths and horizontal positions are worked out here.
void TfMsgDlg::SetKindAndButtons(MsgDlgKind kind, int32_t buttons)
{
    int32_t set = mbOk;
    const auto index = static_cast<size_t>(kind);
    if (index < std::size(kKinds)) {
        const TKindInfo& info = kKinds[index];
        setWindowTitle(TextOr(info.TextId, info.Fallback));
        iIcon->setPixmap(ilIcons[static_cast<size_t>(info.Icon)]);
        set = info.DefaultSet;
    }
    // An explicit set overrides the kind's own, so a Question can show OK and Cancel, for example.
    if (buttons != mbKindDefault) set = buttons;

    // Captions first: a caption wider than the usual button widens it.
    bOk->setText(TextOr(textid::kOk, "OK"));
    bYes->setText(TextOr(textid::kYes, "Yes"));
    bNo->setText(TextOr(textid::kNo, "No"));
    bCancel->setText(TextOr(textid::kCancel, "Cancel"));
    bRetry->setText(TextOr(textid::kRetry, "Retry"));
    bIgnore->setText(TextOr(textid::kIgnore, "Ignore"));

    std::vector<QPushButton*> row;
    QPushButton* defaultButton = nullptr;
    int gap = 0;
    switch (set) {
    case mbOk: row = {bOk}; defaultButton = bOk; break;
    case mbOkCancel: row = {bOk, bCancel}; defaultButton = bOk; gap = 100; break;
    case mbCancelRetryIgnore: row = {bCancel, bRetry, bIgnore}; defaultButton = bRetry; gap = 40; break;
    case mbYesNoCancel: row = {bYes, bNo, bCancel}; defaultButton = bYes; gap = 40; break;
    case mbYesNo: row = {bYes, bNo}; defaultButton = bYes; gap = 100; break;
    case mbRetryCancel: row = {bRetry, bCancel}; defaultButton = bRetry; gap = 100; break;
    default: break;
    }
    // An unknown set has no default button either, and the code below would dereference the null
    // pointer.
    if (row.empty()) return;

    int total = 0;
    for (QPushButton* button : row) {
        button->resize(std::max(kButtonWidth, button->sizeHint().width()), kButtonHeight);
        total += button->width();
    }
    // The row is centred with one gap fewer than buttons. OK and Cancel at 89 each give (423 - 178
    // - 100) / 2 = 72, so Cancel starts at 72 + 89 + 100 = 261.
    int left = (mFormWidth - total - static_cast<int>(row.size() - 1) * gap) / 2;
    for (QPushButton* button : row) {
        button->move(left, button->y());
        button->show();
        left += button->width() + gap;
    }
    defaultButton->setDefault(true);
    // Holding the focus, the default button is the one Enter presses.
    defaultButton->setFocus();
}

// Blocks the button that contradicts the choice to be remembered; the asking entry leaves both
// enabled.
void TfMsgDlg::cbQuestionAlwaysChange(int index)
{
    bYes->setEnabled(index != AlwaysAnswerNo);
    bNo->setEnabled(index != AlwaysAnswerYes);
}

void TfMsgDlg::done(int result)
{
    // Written before the base call ends exec, so the caller finds the choice once Show returns.
    // The cell must outlive the box.
    if (mAlwaysAnswer) *mAlwaysAnswer = cbQuestionAlways->currentIndex();
    QDialog::done(result);
}

void TfMsgDlg::keyPressEvent(QKeyEvent* event)
{
    // QDialog would turn Escape into reject; other keys, Enter among them, keep its usual
    // handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog's own version would return Rejected, so this one gives mrCancel even when the box has no
// Cancel button.
void TfMsgDlg::reject() { done(mrCancel); }

void TfMsgDlg::showEvent(QShowEvent* event)
{
    // Again now that the window exists: only now may its frame be known.
    CenterOnOwner(parentWidget());
    QDialog::showEvent(event);
}

// The owner may be a control inside a window, so its top-level window is used. Without an owner
// the primary screen serves, and without a screen the box stays where it is.
void TfMsgDlg::CenterOnOwner(QWidget* owner)
{
    QRect area;
    if (owner)
        area = owner->window()->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    else
        return;
    // The window's frame counts, as far as the window system has told it.
    const QRect frame = frameGeometry();
    // QRect's centre lies (width - 1) / 2 from its left edge, hence the same term here: over an
    // area from 0 to 999 the centre is 499, and a frame 423 wide starts at 499 - 211 = 288.
    move(area.center() - QPoint((frame.width() - 1) / 2, (frame.height() - 1) / 2));
}

namespace {

class TRealMsgDlg final : public IMsgDlgProvider {
public:
    int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* alwaysAnswer,
                 QWidget* owner) override
    {
        // On the heap and guarded: the owner may take the box with it while it runs.
        QPointer<TfMsgDlg> dialog = new TfMsgDlg(MsgDlgOwner(owner), alwaysAnswer, width, buttons, kind, text);
        const int result = dialog->exec();
        // If the owner has already destroyed the box, the guard is null and this does nothing.
        delete dialog.data();
        return result;
    }
};

} // namespace

// The provider is built on the first call and lives until the program ends; callers must not
// delete it.
IMsgDlgProvider& MsgDlgFormProvider()
{
    static TRealMsgDlg provider;
    return provider;
}

// The result can still be null when no window of the application is active; the box is then
// centred on the screen.
QWidget* MsgDlgOwner(QWidget* owner) { return owner ? owner : QApplication::activeWindow(); }
