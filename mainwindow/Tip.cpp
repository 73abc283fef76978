#include "mainwindow/Tip.h"

#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/PlainText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include <utility>

namespace {

// The form's design, in pixels.
constexpr int kFormWidth = 460;
constexpr int kFormHeight = 260;
constexpr int kTopHeight = 190;
constexpr int kIconSize = 47;
constexpr int kPictureSize = 120;
constexpr int kPictureLeft = 330;
constexpr int kInfoLeft = 67;
constexpr int kInfoTop = 10;
constexpr int kFreeBelowText = 20;

QLabel* NewPicture(QWidget* parent, const QString& name, int size)
{
    auto* picture = NewPlainLabel(parent);
    picture->setObjectName(name);
    picture->setFixedSize(size, size);
    return picture;
}

QCheckBox* NewBox(QWidget* parent, const QString& name)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    return box;
}

// The picture of a tip kind (the list's image at that index).
QPixmap TipPicture(int /*kind*/)
{
    return QPixmap(QStringLiteral(":/icons/Sorvane.png"))
        .scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

TSettingInt* TipCounter(int kind)
{
    switch (kind) {
    case tkStart: return &settings::TipOnStarting1;
    case tkFirstGroups: return &settings::TipOn1stDoublon;
    case tkMinMaxPanels: return &settings::TipMinMaxPanels;
    case tkClickTab: return &settings::TipClicTabSearch;
    case tkMoveCell: return &settings::TipMoveCell;
    default: return nullptr;
    }
}

QString TipText(int kind)
{
    // The tab's title as it reads without its number.
    if (kind == tkClickTab)
        return TLang::GetTextFmt(textid::kFirstTip + kind, TLang::GetTextFmt(textid::kResultOfSearch, QString()));
    return TLang::GetText(textid::kFirstTip + kind);
}

TfTip::TfTip(QWidget* owner, int delayMs, int pictureIndex, QCheckBox* showHintBox, TSettingInt* tipCounter,
             const QString& text)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint), mTipText(text), mTipCounter(tipCounter),
      mShowHintBox(showHintBox)
{
    setObjectName(QStringLiteral("fTip"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setModal(false);
    resize(kFormWidth, kFormHeight);

    // Made before the panel, so the panel covers its upper part.
    imTipDown = NewPicture(this, QStringLiteral("imTipDown"), kPictureSize);
    imTipDown->move(kPictureLeft, 0);
    imTipDown->hide();
    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setAutoFillBackground(true);
    pTop->setGeometry(0, 0, kFormWidth, kTopHeight);
    imIconTip = NewPicture(pTop, QStringLiteral("imIconTip"), kIconSize);
    imIconTip->move(10, 10);
    imIconTip->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(kIconSize, kIconSize));
    lInfo = NewPlainLabel(pTop);
    lInfo->setObjectName(QStringLiteral("lInfo"));
    lInfo->setWordWrap(true);
    lInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lInfo->move(kInfoLeft, kInfoTop);
    imTipUp = NewPicture(pTop, QStringLiteral("imTipUp"), kPictureSize);
    imTipUp->move(kPictureLeft, 0);
    imTipUp->hide();

    bOk = new QPushButton(this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bOk->setGeometry(kFormWidth - 100, kTopHeight + 10, 80, 25);
    QObject::connect(bOk, &QPushButton::clicked, this, [this] { bOkClick(); });
    cbDoNotShowThisTipAgain = NewBox(this, QStringLiteral("cbDoNotShowThisTipAgain"));
    cbShowDoNotShowAnyHintAgain = NewBox(this, QStringLiteral("cbShowDoNotShowAnyHintAgain"));
    tShow = new QTimer(this);
    tShow->setSingleShot(true);
    QObject::connect(tShow, &QTimer::timeout, this, [this] { tShowTimer(); });

    SetDialogColours(this, pTop);
    if (pictureIndex != -1) {
        const QPixmap picture = TipPicture(pictureIndex);
        imTipUp->setPixmap(picture);
        imTipDown->setPixmap(picture);
        imTipUp->show();
        imTipDown->show();
    }
    cbDoNotShowThisTipAgain->setVisible(mTipCounter != nullptr);
    cbShowDoNotShowAnyHintAgain->setVisible(showHintBox != nullptr);
    setWindowTitle(TLang::GetText(textid::kTipsCaption));
    cbDoNotShowThisTipAgain->setText(TLang::GetText(textid::kHideTip));
    cbShowDoNotShowAnyHintAgain->setText(TLang::GetText(textid::kHideAllTips));
    bOk->setText(TLang::GetText(textid::kOk));

    // Every window's appearance and disappearance passes here: a modal box may open at any time.
    qApp->installEventFilter(this);
    if (delayMs == 0) {
        ShowWhenNoModal();
    } else {
        tShow->setInterval(delayMs);
        tShow->start();
    }
}

void TfTip::tShowTimer()
{
    tShow->stop();
    ShowWhenNoModal();
}

void TfTip::ShowWhenNoModal()
{
    // Kept above other windows, the tip would cover the box and leave the window looking hung:
    // the box blocks the tip's input, and the user cannot see the box.
    QWidget* modal = QApplication::activeModalWidget();
    mWaitingForModal = modal && modal != this;
    if (!mWaitingForModal) show();
}

bool TfTip::eventFilter(QObject* watched, QEvent* event)
{
    // The tip takes no focus: Escape in the window it came over closes it, unless a menu or a
    // box of that window has the keys.
    if (event->type() == QEvent::KeyPress && isVisible() && !mClosed) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && widget && widget->window() != this &&
            widget->window() == QApplication::activeWindow() && !QApplication::activePopupWidget() &&
            !QApplication::activeModalWidget()) {
            close();
            return true;
        }
    }
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched != this && !mFollowQueued) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // Looked at once the box's own showing or hiding is over, when Qt's list of modal windows holds it.
        if (widget && widget->isWindow() && widget->windowModality() != Qt::NonModal) {
            mFollowQueued = true;
            QTimer::singleShot(0, this, [this] { FollowModalBoxes(); });
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfTip::FollowModalBoxes()
{
    mFollowQueued = false;
    if (mClosed) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) {
        if (isVisible()) {
            hide();
            mWaitingForModal = true;
        }
    } else if (std::exchange(mWaitingForModal, false)) {
        show();
    }
}

void TfTip::resizeEvent(QResizeEvent* event)
{
    // The two boxes keep to the form's foot.
    cbShowDoNotShowAnyHintAgain->setGeometry(10, height() - 26, kPictureLeft - 20, 20);
    cbDoNotShowThisTipAgain->setGeometry(10, height() - 48, kPictureLeft - 20, 20);
    QDialog::resizeEvent(event);
}

bool TfTip::event(QEvent* event)
{
    // The activation that comes with the window's appearance goes back where it was; the user
    // reaches the tip with the mouse.
    if (event->type() == QEvent::WindowActivate && std::exchange(mGiveBack, false) && mWindowBefore &&
        mWindowBefore->isVisible()) {
        mWindowBefore->activateWindow();
        if (mFocusBefore) mFocusBefore->setFocus(Qt::ActiveWindowFocusReason);
    }
    return QDialog::event(event);
}

void TfTip::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        QWidget* active = QApplication::activeWindow();
        mWindowBefore = active != this ? active : nullptr;
        mFocusBefore = mWindowBefore ? QApplication::focusWidget() : nullptr;
        mGiveBack = mWindowBefore != nullptr;
    }
    if (!mLaidOut) {
        mLaidOut = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TfTip::FormShow()
{
    const int right = imTipUp->isHidden() ? width() : imTipUp->x();
    const int infoWidth = right - 15 - lInfo->x();
    // The texts break their lines with CR LF; the label wants line feeds.
    lInfo->setText(QString(mTipText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    lInfo->resize(infoWidth, lInfo->heightForWidth(infoWidth));
    const int gap = pTop->height() - lInfo->y() - lInfo->height();
    if (gap < kFreeBelowText) {
        const int grow = kFreeBelowText - gap;
        pTop->resize(pTop->width(), pTop->height() + grow);
        bOk->move(bOk->x(), bOk->y() + grow);
        resize(width(), height() + grow);
    }
    const int pictureTop = (height() - imTipDown->height()) / 2;
    imTipDown->move(imTipDown->x(), pictureTop);
    imTipUp->move(imTipUp->x(), pictureTop);
    setFixedSize(size());
    // Centred on the window that was active when the tip came.
    if (QWidget* over = QApplication::activeWindow(); over && over != this)
        move(over->frameGeometry().center() - rect().center());
}

void TfTip::closeEvent(QCloseEvent* event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TfTip::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TfTip::FormClose()
{
    if (std::exchange(mClosed, true)) return;
    if (mTipCounter && cbDoNotShowThisTipAgain->isChecked()) *mTipCounter = -1;
    // Through the box's click, so the main window's own handler turns the hints off or on.
    if (mShowHintBox && mShowHintBox->isChecked() == cbShowDoNotShowAnyHintAgain->isChecked())
        mShowHintBox->click();
}

TfTip* ShowTipFor(int kind, const TTipHost& host)
{
    if (!host.ShowHint || !host.ShowHint->isChecked()) return nullptr;
    TSettingInt* counter = TipCounter(kind);
    if (!counter || counter->load() <= 0) return nullptr;
    if (kind == tkStart && !host.ScanConfigShown()) {
        host.PostAgain(kind, kStartTipRetryMs); // waits without counting down
        return nullptr;
    }
    if (--*counter != 0) return nullptr;
    *counter = kTipRepeat;
    return new TfTip(nullptr, 0, kind, host.ShowHint, counter, TipText(kind));
}
