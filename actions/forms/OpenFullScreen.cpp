/*
 * Walks a grid's cells across the whole screen, with ShowCell as the one place that changes what
 * is shown: the constructor, the movement keys and a delete go through it. ShowCell fills the
 * labels and chooses between a message, the theme's picture and the item's own. For the last,
 * ShowPicture looks in the cache or asks the worker; the result comes back as a queued call to
 * PictureArrived, which caches it and calls ShowPicture again. mLoading ties a request to the item
 * shown, so moving on is enough to make a late result unwanted.
 */
#include "actions/forms/OpenFullScreen.h"

#include "actions/FullScreenPicture.h"
#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "foundation/BuildInfo.h"
#include "foundation/DialogColors.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenFormat.h"
#include "foundation/Logs.h"
#include "foundation/ThemePictures.h"
#include "foundation/forms/PlainText.h"
#include "grid/ScanGrid.h"
#include "image/ImageSizeGuards.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "themes/Themes.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace {

constexpr int32_t kDataHeight = 23;
constexpr int32_t kMessageWidth = 434;
constexpr int32_t kDefaultPictureSize = 256;
constexpr int32_t kBar = 4;

void SetFontColour(QLabel* label, TColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(color));
    label->setPalette(palette);
}

// The screen of the window the view opens over.
QScreen* ScreenOf(const QWidget& widget)
{
    // A widget without a screen falls back to the primary one, which can be null too; the
    // constructor allows for that.
    if (QScreen* screen = widget.window()->screen()) return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

TFullScreenImage::TFullScreenImage(QWidget* parent) : QWidget(parent) {}

void TFullScreenImage::SetPicture(const QImage& picture)
{
    mPicture = picture;
    update();
}

void TFullScreenImage::SetStretch(bool on)
{
    mStretch = on;
    update();
}

QRect TFullScreenImage::DrawnRect() const
{
    if (mPicture.isNull() || mPicture.width() <= 0 || mPicture.height() <= 0) return {};
    QSize size = mPicture.size();
    // A picture larger than the area in either direction is reduced, a smaller one keeps its size
    // unless stretched. In an area of 1920x1057, a 4000x3000 picture becomes 1409x1057 and starts
    // at x = (1920 - 1409) / 2 = 255, y = 0; a 256x256 one stays as it is at 832, 400.
    if (mStretch || size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void TFullScreenImage::paintEvent(QPaintEvent*)
{
    const QRect target = DrawnRect();
    // Without a picture the rectangle is empty and nothing is painted, which leaves the background
    // of the view.
    if (target.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, mPicture);
}

TfOpenFullScreen::TfOpenFullScreen(QWidget* owner, QPoint cell, TScanDrawGrid& grid,
                                   std::unique_ptr<IFullScreenLoader> loader, const IThemePictures* pictures)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      DeletesFiles(CurrentBuild().Number == 2), mGrid(grid), mPictures(pictures)
{
    setModal(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(15);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);

    // The screen is the grid's, since the view may have no owner to take it from. Its geometry is
    // set before the window is maximised, so that the view opens on that screen.
    const QScreen* screen = ScreenOf(grid);
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    setGeometry(area);
    setWindowState(Qt::WindowMaximized);

    imPicture = new TFullScreenImage(this);
    lMessage = NewPlainLabel(this);
    lMessage->setAlignment(Qt::AlignCenter);
    lMessage->setFixedWidth(kMessageWidth);
    lMessage->setWordWrap(false);
    sNoMoreImage = new QWidget(this);
    sNoMoreImage->hide();
    pData = new QWidget(this);
    lCell = NewPlainLabel(pData);
    lDimensions = NewPlainLabel(pData);
    lSize = NewPlainLabel(pData);
    lDate = NewPlainLabel(pData);
    lPathFilename = NewPlainLabel(pData);
    const int32_t lefts[] = {24, 128, 245, 354, 474};
    QLabel* labels[] = {lCell, lDimensions, lSize, lDate, lPathFilename};
    // The two arrays go together by index: a label added to one needs its left edge in the other.
    // Only the path label, the last, has its width set by resizeEvent.
    for (size_t i = 0; i < std::size(labels); ++i) {
        labels[i]->move(lefts[i], 2);
        labels[i]->setFixedHeight(kDataHeight - 2);
    }
    // No control takes the focus: every key reaches the view.
    for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);

    SetBackgroundColour(this, ColorFullScreenBack);
    SetBackgroundColour(lMessage, ColorFullScreenBack);
    SetBackgroundColour(pData, ColorFullScreenBack);
    SetFontColour(lMessage, ColorFullScreenFont);
    for (QLabel* label : labels) {
        SetBackgroundColour(label, ColorFullScreenBack);
        SetFontColour(label, ColorFullScreenFont);
    }

    // The codec's stop flag lives as long as the worker's thread, which may outlive the view.
    auto stop = std::make_shared<std::atomic<uint8_t>>(0);
    // A loader given by the caller is used as it is. Only without one is a codec made here, and
    // that codec gets the address of the stop flag, so the flag's shared pointer goes on to the
    // worker below.
    std::shared_ptr<IFullScreenLoader> shared = std::move(loader);
    if (!shared) {
        auto codec = std::make_unique<TAVcodec>(true, stop.get(), nullptr);
        codec->ThumbnailBox = grid.Services().ThumbnailScreen;
        codec->FileKinds = grid.Scan() ? grid.Scan()->FileKinds() : nullptr;
        shared = std::make_shared<TFullScreenLoader>(std::move(codec), area.size());
    }
    mWorker = std::make_unique<TFullScreenWorker>(
        std::move(shared),
        [this](TScanItem* item, std::unique_ptr<TBitmapEx> picture) {
            // Posted to the view: the worker hands nothing over once the view has let it go,
            // and a result still queued goes with the view.
            auto held = std::make_shared<std::unique_ptr<TBitmapEx>>(std::move(picture));
            // Copies of the queued call share the one picture through held, and the call moves it
            // out when it runs. If it never runs, the picture is freed with the last copy.
            QMetaObject::invokeMethod(
                this, [this, item, held] { PictureArrived(item, std::move(*held)); }, Qt::QueuedConnection);
        },
        std::move(stop));

    lMessage->move((area.width() - kMessageWidth) / 2, area.height() / 2);
    // Lays out the picture area and the data line now, before the first cell is shown. The handler
    // doesn't read its event, so null will do.
    resizeEvent(nullptr);
    mDefaultPicture = false;
    // Comes last because it may already call mWorker->Request and needs the labels and the picture
    // area made.
    ShowCell(cell.x(), cell.y());
}

TfOpenFullScreen::~TfOpenFullScreen()
{
    // The worker goes first, while the cache, the other members and the dialog itself still exist,
    // since its callback uses this.
    mWorker.reset();
}

void TfOpenFullScreen::resizeEvent(QResizeEvent*)
{
    pData->setGeometry(0, height() - kDataHeight, width(), kDataHeight);
    imPicture->setGeometry(0, 0, width(), height() - kDataHeight);
    // The path takes what is left of the line to its right; in a window narrower than the label's
    // left edge that is 0, not a negative width.
    lPathFilename->setFixedWidth(std::max(width() - lPathFilename->x(), 0));
}

void TfOpenFullScreen::ShowCell(int32_t column, int32_t row)
{
    // A row past the end returns before anything changes, so the cell shown stays. A cell without
    // an item within the rows goes on and empties the view.
    const int32_t rows = mGrid.GetGroupRowCount();
    if (row > rows) return;
    // What the worker brings for the item shown until now is no longer wanted.
    mLoading = nullptr;
    TScanItem* item = mGrid.GetItemAt(column, row);
    int32_t count = 0;
    if (item) {
        // An item without grid state counts as present and as in no group, which shows a count of
        // 0.
        const TGroupItems* group = item->GridState ? item->GridState->Group : nullptr;
        count = group ? group->CountVisible() : 0;
        const uint8_t state = item->GridState ? item->GridState->FileState.load() : uint8_t(fsPresent);
        // Such a picture is not decoded at all: the view says why it shows none.
        const bool tooLarge = state != fsMoved && state != fsDeleted && PictureTooLarge(item);
        QString message;
        if (state == fsMoved) message = TLang::GetText(textid::kMoved) + QStringLiteral("\r\n ");
        else if (state == fsDeleted) message = TLang::GetText(textid::kDeleted) + QStringLiteral("\r\n ");
        else if (tooLarge) message = TLang::GetText(textid::kPictureTooLargeToShow);
        // The label breaks lines at line feeds only.
        lMessage->setText(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // The height follows the number of lines in the message. The width is then fixed again, so
        // that the centred text stays around the middle of the screen.
        lMessage->adjustSize();
        lMessage->setFixedWidth(kMessageWidth);
        // An empty line would cover the middle of the picture with its background.
        lMessage->setVisible(!message.isEmpty());
        // Width and height are shown for images and videos only; for other media types the label
        // is hidden, though its text is still set.
        lDimensions->setVisible(item->MediaType == 1 || item->MediaType == 2);
        lDimensions->setText(QStringLiteral("%1x%2").arg(item->Width).arg(item->Height));
        lPathFilename->setText(TScanItem::FullPath(item));
        lDate->setText(Date16ToStr(item->Day, mGrid.DateFormat()));
        lSize->setText(FormatSize(int64_t(item->Size), 2) + TLang::GetText(textid::kBytes));
        // A deleted or moved file shows its message over an empty area, while a picture that is
        // too large shows its message over the theme's picture.
        if (state == fsDeleted || state == fsMoved) imPicture->Clear();
        else if (tooLarge) ShowDefaultPicture(item);
        else ShowPicture(item);
    } else {
        imPicture->Clear();
        lMessage->clear();
        lMessage->hide();
        lDimensions->clear();
        lPathFilename->clear();
        lDate->clear();
        lSize->clear();
    }
    // The position is kept for an empty cell as well, with a null item, and the next arrow key
    // starts from it.
    mColumn = column;
    mRow = row;
    mItem = item;
    // Reads as column/items in the group, row/groups: "(2/3, 5/40)" is the second of three items
    // in the fifth of 40 groups.
    lCell->setText(QStringLiteral("(%1/%2, %3/%4)").arg(column).arg(count).arg(row).arg(rows));
    for (QLabel* label : {lCell, lDimensions, lSize, lDate}) label->adjustSize();
}

bool TfOpenFullScreen::PictureTooLarge(const TScanItem* item)
{
    // Videos, audio files, archive entries and items with a WpdObject are not tested and count as
    // not too large.
    if (item->MediaType > 1 || item->ArchiveEntry || item->WpdObject) return false;
    // Any file may be a picture in the identical mode; only a picture's own limit counts there.
    return IsPictureFileTooLarge(TScanItem::FullPath(item), item->MediaType == 1 ? item->Size : 0, item->FormatCode);
}

void TfOpenFullScreen::ShowPicture(TScanItem* item)
{
    // There are three cases: no entry means not loaded yet, an entry holding null means that the
    // load failed, and an entry with a picture is shown at once.
    const auto entry = mCache.find(item);
    if (entry == mCache.end()) {
        // Nothing of the item before shows meanwhile.
        mLoading = item;
        mDefaultPicture = false;
        imPicture->Clear();
        mWorker->Request(item);
        return;
    }
    if (!entry->second) {
        ShowDefaultPicture(item);
        return;
    }
    // A copy: dropping the cache entry later never touches the picture on screen.
    imPicture->SetPicture(entry->second->ToImage());
    mDefaultPicture = false;
}

void TfOpenFullScreen::ShowDefaultPicture(TScanItem* item)
{
    // Also keeps F10 from enlarging the theme's picture.
    mDefaultPicture = true;
    // The theme's picture of the item's media type (1 image, 2 video, 3 audio).
    const QPixmap icon = ThemeImage(mPictures, TThemeList::IconGPNormal, item->MediaType);
    // Without a theme picture the area is emptied, so that the previous item's picture doesn't
    // stay.
    imPicture->SetPicture(icon.isNull() ? QImage()
                                        : icon.scaled(kDefaultPictureSize, kDefaultPictureSize, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation)
                                              .toImage());
}

void TfOpenFullScreen::PictureArrived(TScanItem* item, std::unique_ptr<TBitmapEx> picture)
{
    // A result for another item is dropped without being cached; coming back to that item asks the
    // worker again.
    if (item != mLoading) return;
    mLoading = nullptr;
    // The result is stored before ShowPicture runs, even when it is null. Otherwise ShowPicture
    // would find no entry and request the same item again, and a failing file would go round
    // without end.
    AddPictureToCache(item, std::move(picture));
    ShowPicture(item);
}

void TfOpenFullScreen::AddPictureToCache(TScanItem* item, std::unique_ptr<TBitmapEx> picture)
{
    // Making room comes before the insertion, so the new picture can't be the one dropped, even
    // when its item has the lowest address. The cache so stays at 20 at most.
    if (int32_t(mCache.size()) >= kMaxCachedPictures) mCache.erase(mCache.begin());
    mCache[item] = std::move(picture);
}

void TfOpenFullScreen::ShowNoMoreImage(int32_t side)
{
    // The bars lie along the edges of the picture area, not of the window, so the bottom one stays
    // above the data line. At side 4 an area 1920 wide puts the bar at x = 1916.
    const QRect r = imPicture->geometry();
    QRect bar;
    switch (side) {
    case 1: bar = QRect(r.left(), r.top(), r.width(), kBar); break;
    case 2: bar = QRect(r.left(), r.top() + r.height() - kBar, r.width(), 2); break;
    case 3: bar = QRect(r.left(), r.top(), kBar, r.height()); break;
    case 4: bar = QRect(r.left() + r.width() - kBar, r.top(), kBar, r.height()); break;
    default: return;
    }
    SetBackgroundColour(sNoMoreImage, ColorFullScreenFont);
    sNoMoreImage->setGeometry(bar);
    sNoMoreImage->show();
    // Raised over the picture, and left there until FormKeyUp hides it.
    sNoMoreImage->raise();
}

int32_t TfOpenFullScreen::ColumnInRow(int32_t row) const
{
    // The condition groups as (first column or item there) ? mColumn : 1. From column 4, a row
    // whose group shows three items is entered at column 1.
    return mColumn == 1 || mGrid.GetItemAt(mColumn, row) ? mColumn : 1;
}

void TfOpenFullScreen::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const int32_t lastRow = mGrid.GetItemGridSize().height();
    switch (key) {
    case Qt::Key_Escape: reject(); break;
    case Qt::Key_PageUp: ShowCell(1, 1); break;
    case Qt::Key_PageDown: ShowCell(1, lastRow); break;
    case Qt::Key_Home: ShowCell(1, mRow); break;
    case Qt::Key_End: {
        // The number of visible items is also the column of the last one, as columns count from 1.
        const TGroupItems* group = mGrid.GetGroupAtRow(mRow);
        ShowCell(group ? group->CountVisible() : 0, mRow);
        break;
    }
    case Qt::Key_Left:
        if (mColumn >= 2) ShowCell(mColumn - 1, mRow);
        else ShowNoMoreImage(3);
        break;
    case Qt::Key_Right:
        // Asks the grid whether the next cell holds an item, so no count of the group is needed;
        // an empty one shows the right bar and the cell stays.
        if (mGrid.GetItemAt(mColumn + 1, mRow)) ShowCell(mColumn + 1, mRow);
        else ShowNoMoreImage(4);
        break;
    case Qt::Key_Up:
        if (mRow >= 2) ShowCell(ColumnInRow(mRow - 1), mRow - 1);
        else ShowNoMoreImage(1);
        break;
    case Qt::Key_Down:
        if (mRow < lastRow) ShowCell(ColumnInRow(mRow + 1), mRow + 1);
        else ShowNoMoreImage(2);
        break;
    case Qt::Key_F10:
        // The enlargement lasts while the key is held: FormKeyUp takes it back.
        if (!mDefaultPicture) imPicture->SetStretch(true);
        break;
    case Qt::Key_Delete:
        if (DeletesFiles) DeleteShownItem(modifiers.testFlag(Qt::ShiftModifier));
        break;
    default: break;
    }
}

void TfOpenFullScreen::DeleteShownItem(bool forGood)
{
    // Without file commands nothing is deleted, and the cell is just shown again.
    if (IGridFileCommands* commands = mGrid.FileCommands())
        commands->DeleteShownItem(mGrid.SelectionForJob(), mItem, forGood ? TDeleteTo::ForGood : TDeleteTo::RecycleBin);
    // Reads the item's state afresh, so that a file now deleted shows its message in place of the
    // picture.
    ShowCell(mColumn, mRow);
}

void TfOpenFullScreen::FormKeyUp()
{
    // The release of whichever key ends both the bar and the enlargement, since the key itself is
    // not looked at.
    if (sNoMoreImage->isVisible()) sNoMoreImage->hide();
    if (imPicture->Stretch()) imPicture->SetStretch(false);
}

// QDialog's own handler is not called: Enter does nothing here, and Escape closes the view through
// the case in FormKeyDown.
void TfOpenFullScreen::keyPressEvent(QKeyEvent* event) { FormKeyDown(event->key(), event->modifiers()); }

void TfOpenFullScreen::keyReleaseEvent(QKeyEvent* event)
{
    // A held key repeats as release and press pairs: the bar and the enlargement stay.
    if (event->isAutoRepeat()) return;
    FormKeyUp();
}

void ShowFullScreen(TScanDrawGrid& grid, QPoint cell, const IThemePictures* pictures)
{
    std::unique_ptr<TfOpenFullScreen> view;
    try {
        view = std::make_unique<TfOpenFullScreen>(nullptr, cell, grid, nullptr, pictures);
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        return;
    }
    // Runs outside the try block: only a failure to make the view is caught and logged.
    view->exec();
}
