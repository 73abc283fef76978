/*
 * Draws the main window's pictures and keeps the width of its splitter. TBackdrop watches its
 * parent and places itself again when that is resized. In TImageButton the choice made by
 * ShownIndex drives the size, the painting and the place of the caption, and -1 hands the work
 * back to the ordinary button. FaceSign searches a face's pixels for its sign, SignRect scales the
 * result to the button, and CaptionRect puts the text beside it. The tree and report pictures come
 * from the desktop's icon theme with the style's icons as a reserve.
 */
#include "mainwindow/MainPictures.h"

#include "foundation/forms/FocusFrame.h"

#include "platform/Registry.h"
#include "themes/ThemeImages.h"
#include "sources/forms/TreeEx.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

const QString kWindowKey = QStringLiteral("\\Window");
const QString kConfigSplitter = QStringLiteral("ConfigSplitter");
constexpr int kArrowSize = 16;
constexpr int kNodePictureSize = 16;

// Fills a triangle that points down when open and right when closed. The corner points are laid
// out for a 16 by 16 picture, so kArrowSize cannot change without them.
QPixmap Arrow(bool open, const QColor& colour)
{
    QPixmap picture(kArrowSize, kArrowSize);
    // A new pixmap's content is undefined, so it is made transparent before the triangle is drawn.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath path;
    if (open) {
        path.moveTo(4, 6);
        path.lineTo(12, 6);
        path.lineTo(8, 11);
    } else {
        path.moveTo(6, 4);
        path.lineTo(11, 8);
        path.lineTo(6, 12);
    }
    path.closeSubpath();
    painter.drawPath(path);
    return picture;
}

QPixmap NodePicture(const char* iconName, QStyle::StandardPixmap fallback)
{
    // fromTheme gives a null icon when the icon theme lacks the name, and the style's icon then
    // stands in.
    QIcon icon = QIcon::fromTheme(QLatin1String(iconName));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
    return icon.pixmap(kNodePictureSize, kNodePictureSize);
}

} // namespace

TBackdrop::TBackdrop(QWidget* parent, const QString& name, bool stretched) : QLabel(parent), mStretched(stretched)
{
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setScaledContents(stretched);
    // The parent's resizes arrive through this filter, as the label is in no layout that would
    // move it. The parent is used at once and must not be null.
    parent->installEventFilter(this);
    lower();
    Place();
}

void TBackdrop::SetPicture(const QPixmap& picture)
{
    if (picture.isNull()) clear();
    else setPixmap(picture);
    // An unstretched label takes its size from the picture, so it is placed again after every
    // change.
    Place();
}

bool TBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) Place();
    // The event is only watched; false lets the parent handle it as usual.
    return false;
}

void TBackdrop::Place()
{
    const QPixmap shown = pixmap();
    // Stretched, the label covers the parent; otherwise it has the picture's size, or 0 by 0
    // without one.
    if (mStretched) setGeometry(parentWidget()->rect());
    else setGeometry(QRect(QPoint(0, 0), shown.isNull() ? QSize(0, 0) : shown.size()));
    lower();
}

// Keeps the pointer without taking ownership, so the list must live as long as the button uses it.
// The layout is told as well, because sizeHint depends on the list.
void TImageButton::SetImages(const TThemeImageList* images)
{
    mImages = images;
    // Repainted as the mouse comes and goes.
    setAttribute(Qt::WA_Hover);
    updateGeometry();
    update();
}

// The order of the tests sets their rank: disabled wins over pressed, and pressed over the mouse.
// A pressed button is normally under the mouse too and still shows picture 3.
int TImageButton::ShownIndex() const
{
    if (!mImages || mImages->Count() < 4) return -1;
    if (!isEnabled()) return 0;
    if (isDown()) return 3;
    return underMouse() ? 1 : 2;
}

QSize TImageButton::sizeHint() const
{
    return ShownIndex() < 0 ? QPushButton::sizeHint() : mImages->Size();
}

// Finds the sign in the unscaled face and scales its box to the button. With a face 100 wide on a
// button 200 wide, a sign from x 10 to 19 becomes 20 to 39; QRect's right edge is inclusive, hence
// the + 1 before scaling and the - 1 after.
QRect TImageButton::SignRect() const
{
    const int index = ShownIndex();
    if (index < 0) return {};
    const QImage face = mImages->Image(index).toImage();
    const QRect sign = FaceSign(face);
    if (sign.isEmpty() || face.width() <= 0 || face.height() <= 0) return {};
    // The face is drawn stretched over the whole button.
    const double sx = double(width()) / face.width(), sy = double(height()) / face.height();
    return QRect(QPoint(int(sign.left() * sx), int(sign.top() * sy)),
                 QPoint(int((sign.right() + 1) * sx) - 1, int((sign.bottom() + 1) * sy) - 1));
}

// Centres the caption in the wider strip beside the sign; equal strips give the left one. On a
// button 200 wide with a sign from 20 to 39, the left strip has 20 pixels and the right one 160,
// so the text is centred in the right. Without a sign the whole button is used.
QRect TImageButton::CaptionRect() const
{
    QRect free = rect();
    const QRect sign = SignRect();
    if (!sign.isEmpty()) {
        const QRect left(0, 0, sign.left(), height());
        const QRect right(sign.right() + 1, 0, width() - sign.right() - 1, height());
        free = left.width() >= right.width() ? left : right;
    }
    QFont font = this->font();
    // paintEvent draws the caption in bold, so it must be measured in bold too.
    font.setBold(true);
    const QSize size = QFontMetrics(font).size(Qt::TextSingleLine, text().trimmed());
    QRect caption(QPoint(0, 0), size);
    caption.moveCenter(free.center());
    return caption;
}

void TImageButton::paintEvent(QPaintEvent* event)
{
    const int index = ShownIndex();
    if (index < 0) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(rect(), mImages->Image(index));
    // The caption goes beside the picture's own sign, never over it; the faces are dark.
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::BrightText));
    painter.drawText(CaptionRect(), Qt::AlignCenter, text().trimmed());
    if (hasFocus()) DrawFocusFrame(painter, *this, rect().adjusted(3, 3, -4, -4));
}

QRect FaceSign(const QImage& picture)
{
    // A fixed 32-bit format lets the rows below be read as QRgb values.
    const QImage face = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = face.width(), h = face.height();
    constexpr int kBorder = 3;
    // A picture of 6 pixels or less either way has nothing inside its border. This test also makes
    // sure that at least one colour is counted, which max_element needs.
    if (w <= 2 * kBorder || h <= 2 * kBorder) return {};
    // The face's own colour: the commonest along its middle row.
    std::map<QRgb, int> counts;
    const auto* middle = reinterpret_cast<const QRgb*>(face.constScanLine(h / 2));
    for (int x = kBorder; x < w - kBorder; ++x) ++counts[middle[x]];
    const QRgb own = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                     })->first;
    // A pixel belongs to the sign when it is more than half opaque and its three channel
    // differences add up to more than 96. Against a grey of 40, a grey of 80 differs by 120 and
    // counts, while one of 60 differs by 60 and does not.
    const auto differs = [own](QRgb c) {
        return qAlpha(c) > 128 && std::abs(qRed(c) - qRed(own)) + std::abs(qGreen(c) - qGreen(own)) +
                                          std::abs(qBlue(c) - qBlue(own)) > 96;
    };
    // Starts as a null rectangle, which a union ignores, so the first differing pixel sets the box
    // and the later ones widen it.
    QRect sign;
    for (int y = kBorder; y < h - kBorder; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(face.constScanLine(y));
        for (int x = kBorder; x < w - kBorder; ++x)
            if (differs(line[x])) sign |= QRect(x, y, 1, 1);
    }
    return sign;
}

void FillTreeImages(TImageList& arrows, TImageList& nodes, const QPalette& palette)
{
    arrows.Width = arrows.Height = kArrowSize;
    const QColor normal = palette.color(QPalette::WindowText);
    const QColor hot = palette.color(QPalette::Highlight);
    arrows.Pictures = {Arrow(false, normal), Arrow(false, hot), Arrow(true, normal), Arrow(true, hot)};

    nodes.Width = nodes.Height = kNodePictureSize;
    // Emptied first, so that a second call, say with another palette, builds the list anew instead
    // of adding to it.
    nodes.Pictures.clear();
    const QPixmap folder = NodePicture("folder", QStyle::SP_DirIcon);
    // Every kind from 0 to tenSearchFiles gets the folder picture, so the list can be indexed by
    // kind; set() then replaces entries in place. A kind numbered above tenSearchFiles would lie
    // outside the list.
    for (int kind = 0; kind <= tenSearchFiles; ++kind) nodes.Pictures.append(folder);
    const auto set = [&](int kind, const char* name, QStyle::StandardPixmap fallback) {
        nodes.Pictures[kind] = NodePicture(name, fallback);
    };
    set(tenDesktop, "user-desktop", QStyle::SP_DesktopIcon);
    set(tenComputer, "computer", QStyle::SP_ComputerIcon);
    set(tenNetwork, "network-workgroup", QStyle::SP_DriveNetIcon);
    set(tenSystemDrive, "drive-harddisk-system", QStyle::SP_DriveHDIcon);
    set(tenFixedDrive, "drive-harddisk", QStyle::SP_DriveHDIcon);
    set(tenRemovableDrive, "drive-removable-media", QStyle::SP_DriveFDIcon);
    set(tenRemoteDrive, "folder-remote", QStyle::SP_DriveNetIcon);
    set(tenCdRom, "drive-optical", QStyle::SP_DriveCDIcon);
    set(tenServer, "network-server", QStyle::SP_DriveNetIcon);
    set(tenDevicesPortable, "multimedia-player", QStyle::SP_DriveFDIcon);
    set(tenDevice, "multimedia-player", QStyle::SP_DriveFDIcon);
    set(tenSearchFiles, "edit-find", QStyle::SP_FileDialogContentsView);
}

QImage ReportPicture(QSize box)
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("x-office-document"));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    QImage picture(box, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // The icon is square, with the box's shorter side as its edge. In a box of 60 by 40 it is
    // asked for at 40 and drawn at x 10, y 0.
    const int edge = std::min(box.width(), box.height());
    QPainter painter(&picture);
    painter.drawPixmap((box.width() - edge) / 2, (box.height() - edge) / 2, icon.pixmap(edge, edge));
    return picture;
}

int32_t ReadConfigSplitter(const QString& settingsRoot)
{
    try {
        TRegistry reg(settingsRoot);
        // A missing key or value counts as no width kept, and a negative number is raised to 0
        // below.
        if (!reg.OpenKey(kWindowKey, false) || !reg.ValueExists(kConfigSplitter)) return 0;
        return std::max(0, reg.ReadInteger(kConfigSplitter));
    } catch (const ERegistryException&) {
        return 0; // a value of another type: none kept
    }
}

void WriteConfigSplitter(const QString& settingsRoot, int32_t width)
{
    try {
        TRegistry reg(settingsRoot);
        // When the key cannot be opened nothing is written, and the caller is not told.
        if (reg.OpenKey(kWindowKey, true)) reg.WriteInteger(kConfigSplitter, width);
    } catch (const ERegistryException&) {
    }
}
