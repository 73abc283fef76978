/*
 * Builds a search's tab from child labels that turn mouse events into callbacks, and lays it out
 * from the width of the caption. A click on the tab goes to the list of scans, while the close
 * picture and the menu act on the scan or on that list. The scan's status is read as the menu
 * opens and again before a stop or a pause. Hovering changes only the pictures, and mSelected
 * decides which look comes back. The constructor sets no tab picture, so SetSelected or
 * RestoreLook must run before the resting look appears.
 */
#include "scan/forms/ScanTab.h"

#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "scan/Scan.h"
#include "scan/ScanPageTemplates.h"
#include "scan/ScanTabHost.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
// A tab bar without a height constraint still gets tabs of a usable height.
constexpr int kFallbackTabHeight = 24;

} // namespace

// ---- TImageLabel ----

void TImageLabel::enterEvent(QEnterEvent* event)
{
    if (OnEnter) OnEnter();
    QLabel::enterEvent(event);
}

void TImageLabel::leaveEvent(QEvent* event)
{
    if (OnLeave) OnLeave();
    QLabel::leaveEvent(event);
}

void TImageLabel::mousePressEvent(QMouseEvent* event)
{
    // Taken even when only OnClick is set, which keeps the press from the parent. With none of
    // these callbacks the base class leaves the event to the parent; the tab picture and the
    // caption rely on that to make the tab clickable.
    if (event->button() == Qt::LeftButton && (OnMouseDown || OnClick)) {
        if (OnMouseDown) OnMouseDown();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TImageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (OnMouseUp || OnClick)) {
        if (OnMouseUp) OnMouseUp();
        // OnMouseUp has run wherever the button was let go, but OnClick also needs the release
        // inside the label: dragging off the close picture cancels the close.
        if (OnClick && rect().contains(event->position().toPoint())) OnClick();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void TImageLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Fires for any button. Without OnDblClick the base class handles the second press as an
    // ordinary one, so it still reaches mousePressEvent.
    if (OnDblClick) {
        OnDblClick();
        event->accept();
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}

// ---- TTabProgressStrip ----

TTabProgressStrip::TTabProgressStrip(QWidget* parent) : QWidget(parent) {}

QColor TTabProgressStrip::StateColor(TProgressBarState state)
{
    switch (state) {
    case pbsError: return QColor(0xDA, 0x26, 0x26);
    case pbsPaused: return QColor(0xDA, 0xCB, 0x26);
    default: return QColor(0x06, 0xB0, 0x25);
    }
}

void TTabProgressStrip::SetState(TProgressBarState state)
{
    mState = state;
    update();
}

void TTabProgressStrip::SetPosition(int percent)
{
    // Clamped so that the fill stays within the strip: 130 becomes 100 and -5 becomes 0.
    mPosition = std::clamp(percent, 0, 100);
    update();
}

void TTabProgressStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xE6, 0xE6, 0xE6));
    // Multiplied before the integer division, as mPosition / 100 alone would be 0 below 100: a
    // width of 150 at 33 gives 4950 / 100 = 49 pixels.
    painter.fillRect(QRect(0, 0, width() * mPosition / 100, height()), StateColor(mState));
}

// ---- TScanTab ----

TScanTab::TScanTab(TScan& scan, int32_t number, QWidget* tabBar, IScanTabsHost* tabs, const TScanTheme& theme)
    : QFrame(tabBar), mScan(scan), mTabs(tabs), mTheme(theme), mNumber(number)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(0);
    // A bar with a minimum height of 30 gives tabs of 28; no bar, or a minimum of 2 or less, gives
    // the fallback.
    const int height = tabBar && tabBar->minimumHeight() > 2 ? tabBar->minimumHeight() - 2 : kFallbackTabHeight;
    setFixedHeight(height);
    setAutoFillBackground(true);

    // Created first because later siblings are stacked above it; otherwise it would cover the
    // caption and the close picture.
    mTabPicture = new TImageLabel(this);
    mTabPicture->move(0, 0);
    mTabPicture->OnEnter = [this] { SetTabLook(tlRollover); };
    mTabPicture->OnLeave = [this] { RestoreLook(); };

    mCaption = new TImageLabel(this);
    mCaption->move(kCaptionLeft, kCaptionTop);
    mCaption->OnEnter = [this] { SetTabLook(tlRollover); };
    mCaption->OnLeave = [this] { RestoreLook(); };

    mClosePicture = new TImageLabel(this);
    mClosePicture->move(0, kCloseTop);
    mClosePicture->OnClick = [this] { mScan.RequestClose(); };
    mClosePicture->OnEnter = [this] {
        SetCloseLook(tcRollover);
        SetTabLook(tlRollover);
    };
    mClosePicture->OnLeave = [this] { SetCloseLook(tcNormal); };
    mClosePicture->OnMouseDown = [this] { SetCloseLook(tcDown); };
    // Runs before OnClick, so the pressed look is gone by the time the close is requested.
    mClosePicture->OnMouseUp = [this] {
        SetCloseLook(tcRollover);
        RestoreLook();
    };
    SetCloseLook(tcNormal);

    mProgress = new TTabProgressStrip(this);
    // One pixel lower than flush: with a height of 28 the strip starts at 26, so the tab clips the
    // last of its 3 rows. The width stays 0 until UpdateCaption sets it.
    mProgress->setGeometry(-1, height - kStripHeight + 1, 0, kStripHeight);
    mProgress->SetState(pbsPaused);

    // Must follow the creation of the caption, the close picture and the strip, since it places
    // all that depends on the caption's width.
    UpdateCaption();

    mMenu = new QMenu(this);
    // The items have no text yet: UpdateMenu sets captions and visibility each time the menu is
    // about to show, so they follow the current language.
    mCloseItem = mMenu->addAction(QString());
    mStopItem = mMenu->addAction(QString());
    mCloseCompletedItem = mMenu->addAction(QString());
    mPauseItem = mMenu->addAction(QString());
    QObject::connect(mMenu, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
    QObject::connect(mCloseItem, &QAction::triggered, this, [this] { mScan.RequestClose(); });
    QObject::connect(mStopItem, &QAction::triggered, this, [this] {
        mScan.ClearCloseRequest();
        // Read again here, as the scan may have ended while the menu stood open. The close request
        // is cleared either way.
        const TScanSStatus status = mScan.GetStatus();
        if (status == TScanSStatus::Run || status == TScanSStatus::Pause) mScan.sbStopClick();
    });
    QObject::connect(mCloseCompletedItem, &QAction::triggered, this, [this] {
        if (mTabs) mTabs->CloseCompleted();
    });
    QObject::connect(mPauseItem, &QAction::triggered, this, [this] {
        const TScanSStatus status = mScan.GetStatus();
        if (status == TScanSStatus::Run || status == TScanSStatus::Pause) mScan.sbPauseContinueClick();
    });
}

TScanTab::~TScanTab() = default;

void TScanTab::UpdateCaption()
{
    const QString text = TLang::GetTextFmt(textid::kResultOfSearch, QString::number(mNumber));
    mCaption->setText(text);
    // Sized to its text, as the caption's width lays the tab out.
    const QFontMetrics metrics(mCaption->font());
    mCaption->resize(metrics.horizontalAdvance(text), metrics.height());
    // The normal picture's size serves every close look, so hovering never moves the layout.
    const QSize closeSize = Theme().TabClose[tcNormal].size();
    // With a caption 80 wide and a close picture 12 wide, this is 10 + 80 + 10 = 100 and the tab
    // becomes 100 + 12 + 2 = 114 wide.
    const int closeLeft = mCaption->x() + mCaption->width() + kCloseGap;
    mClosePicture->setGeometry(closeLeft, kCloseTop, closeSize.width(), closeSize.height());
    const int tabWidth = closeLeft + closeSize.width() + kRightMargin;
    setFixedWidth(tabWidth);
    // Starts at -1 and ends 2 pixels past the right edge, so no gap shows at the sides: a tab of
    // 114 gets a strip of 117.
    mProgress->resize(tabWidth + 2 - mProgress->x(), kStripHeight);
}

void TScanTab::SetTabLook(TTabLook look)
{
    // Leaves the caption's colour alone, so a rollover keeps the colour that RestoreLook last set.
    const QImage& picture = Theme().Tab[look];
    mTabPicture->setPixmap(QPixmap::fromImage(picture));
    mTabPicture->resize(picture.width(), height());
}

void TScanTab::SetCloseLook(TTabCloseLook look)
{
    mClosePicture->setPixmap(QPixmap::fromImage(Theme().TabClose[look]));
}

void TScanTab::ReloadClosePicture() { SetCloseLook(tcNormal); }

void TScanTab::RestoreLook()
{
    const TScanTheme& theme = Theme();
    SetTabLook(mSelected ? tlSelected : tlNotSelected);
    // Changes a copy of the caption's own palette, so its other colours stay as they are.
    QPalette palette = mCaption->palette();
    palette.setColor(QPalette::WindowText,
                     ColorToQColor(mSelected ? theme.ColorTabSelectedFont : theme.ColorTabNotSelectedFont));
    mCaption->setPalette(palette);
}

void TScanTab::SetSelected(bool selected)
{
    mSelected = selected;
    RestoreLook();
}

void TScanTab::UpdateMenu()
{
    mCloseItem->setText(TLang::GetText(textid::kClose));
    mStopItem->setText(TLang::GetText(textid::kMenuStop));
    mCloseCompletedItem->setText(TLang::GetText(textid::kMenuCloseCompleted));
    const TScanSStatus status = mScan.GetStatus();
    const bool completed = mScan.IsEnded(true);
    mCloseItem->setVisible(completed);
    mStopItem->setVisible(status == TScanSStatus::Run || status == TScanSStatus::Pause);
    // Offered when some other scan is completed.
    const int32_t others = (mTabs ? mTabs->CountCompleted() : 0) - (completed ? 1 : 0);
    // Three completed scans including this one leave 2, so the item shows; if this is the only
    // one, 0 remain and it is hidden. Without a host the result is 0 or -1, hidden too.
    mCloseCompletedItem->setVisible(others >= 1);
    if (status == TScanSStatus::Run) {
        mPauseItem->setText(TLang::GetText(textid::kMenuPause));
        mPauseItem->setVisible(true);
    } else if (status == TScanSStatus::Pause) {
        mPauseItem->setText(TLang::GetText(textid::kMenuRestart));
        mPauseItem->setVisible(true);
    } else {
        mPauseItem->setVisible(false);
    }
}

void TScanTab::Activate()
{
    if (mTabs) mTabs->Activate(mScan);
}

void TScanTab::mousePressEvent(QMouseEvent* event)
{
    // Taken, so that the release comes back here.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

// A left release outside the tab's rectangle activates nothing, so a press can be abandoned by
// dragging away.
void TScanTab::mouseReleaseEvent(QMouseEvent* event)
{
    // Presses on the picture and the caption come here too: a click anywhere on the tab but
    // its close picture shows the page.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Activate();
    QFrame::mouseReleaseEvent(event);
}

void TScanTab::contextMenuEvent(QContextMenuEvent* event)
{
    // Returns at once instead of waiting for a choice; aboutToShow runs UpdateMenu before the
    // items are seen.
    mMenu->popup(event->globalPos());
}
