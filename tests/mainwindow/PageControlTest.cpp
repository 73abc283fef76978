// One tab painted into a picture: its fill by whether it is the current tab, the caption's
// margin and height, and the page's picture at the offset of the control's tab style.
#include "mainwindow/PageControl.h"
#include "themes/Themes.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The paper's colour is used for nothing else, so a pixel that still has it was not painted.
const QColor kPaper(255, 0, 255);
const QColor kCurrentBack(0x20, 0x40, 0xA0);
const QColor kOtherBack(0xA0, 0xC0, 0x20);
const QColor kCurrentFont(0xFF, 0xFF, 0xFF);
const QColor kOtherFont(0x10, 0x10, 0x10);
const QColor kPicture(0x00, 0xFF, 0x00);
constexpr int kPictureSize = 24;

// A TColor holds red in its lowest byte and blue in its third: (0x20,0x40,0xA0) becomes 0xA04020.
TColor ToTColor(const QColor& c) { return static_cast<TColor>(c.red() | c.green() << 8 | c.blue() << 16); }

// The smallest rectangle holding every pixel of the colour inside the area.
std::optional<QRect> Extent(const QImage& image, const QColor& colour, const QRect& area)
{
    // The result stays empty when no pixel matches. Only exact matches count, so smoothed text
    // would lose its edges; the test below turns smoothing off for that reason.
    std::optional<QRect> found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) found = found ? found->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    return found;
}

} // namespace

TEST(PageControl, OneTabPaintedIntoAPicture)
{
    // These three colours are read from the theme's global variables, while the fill of the
    // current tab is passed to pcDrawTab as an argument.
    ColorTabNotSelectedBack = ToTColor(kOtherBack);
    ColorTabSelectedFont = ToTColor(kCurrentFont);
    ColorTabNotSelectedFont = ToTColor(kOtherFont);
    TThemeImageList pictures(kPictureSize, kPictureSize, TDrawingStyle::Normal);
    QPixmap picture(kPictureSize, kPictureSize);
    picture.fill(kPicture);
    // The pages below use index 7, so the list needs at least eight pictures. They are alike: the
    // test checks where a picture lands, not which one it is.
    for (int i = 0; i < 9; ++i) pictures.Add(picture);

    const struct {
        TTabStyle Style;
        bool Current;
        bool Pictures;
        QPoint Offset; // of the picture from the tab's corner, before centring in height
    } cases[] = {
        {TTabStyle::FlatButtons, true, true, {4, 0}},  {TTabStyle::FlatButtons, false, true, {4, 0}},
        {TTabStyle::Buttons, true, true, {4, 0}},      {TTabStyle::Tabs, true, true, {10, 0}},
        {TTabStyle::Tabs, false, true, {6, 1}},        {TTabStyle::Tabs, true, false, {}},
        {TTabStyle::Buttons, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.Style)) + (c.Current ? " current" : " other") +
                     (c.Pictures ? " pictures" : ""));
        TPageControlEx control(nullptr, c.Style);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        font.setStyleStrategy(QFont::NoAntialias);
        control.tabBar()->setFont(font);
        for (int i = 0; i < 2; ++i) {
            auto* page = new QWidget;
            SetImageIndex(page, 7);
            control.addTab(page, QStringLiteral("HH"));
        }
        // Tab 0 is the one painted in each case; selecting tab 1 is what makes it a tab that is
        // not current.
        control.setCurrentIndex(c.Current ? 0 : 1);

        QImage image(160, 60, QImage::Format_RGB32);
        image.fill(kPaper);
        // The tab starts at (5,7) and ends at (124,47), inside the picture, so painting that
        // ignored the tab's corner or ran past its edges would show.
        const QRect rect(5, 7, 120, 41);
        {
            // The block ends the painter before the picture's pixels are read.
            QPainter canvas(&image);
            pcDrawTab(canvas, control, 0, ToTColor(kCurrentBack), QStringLiteral("HH"), c.Pictures ? &pictures : nullptr, rect);
        }
        EXPECT_EQ(image.pixelColor(rect.right(), rect.bottom()), c.Current ? kCurrentBack : kOtherBack);
        EXPECT_EQ(image.pixelColor(rect.right() + 1, rect.bottom() + 1), kPaper) << "nothing outside the tab";

        // The caption: after its margin, its line box centred in height and one pixel up.
        const int margin = c.Pictures ? 32 : 10;
        const QFontMetrics metrics(font);
        // With a font of height 15 and ascent 12, for example, the baseline is
        // 7+(41-15)/2-1+12=31. The letters H stand on it, so their lowest row is 30, one less.
        const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 - 1 + metrics.ascent();
        // The search starts two pixels before the margin, so that a caption drawn too far left is
        // found and fails. To the right two pixels are allowed, for the blank a font leaves beside
        // its letter.
        const std::optional<QRect> text = Extent(image, c.Current ? kCurrentFont : kOtherFont,
                                                 QRect(rect.left() + margin - 2, rect.top(), 60, rect.height()));
        ASSERT_TRUE(text.has_value());
        EXPECT_GE(text->left(), rect.left() + margin);
        EXPECT_LE(text->left(), rect.left() + margin + 2);
        EXPECT_EQ(text->bottom(), baseline - 1);

        const std::optional<QRect> shown = Extent(image, kPicture, image.rect());
        if (!c.Pictures) {
            EXPECT_FALSE(shown.has_value());
            continue;
        }
        ASSERT_TRUE(shown.has_value());
        // For the current tab in the Tabs style this gives (5+10, 7+0+(41-24)/2) = (15,15); for
        // the other tab it is (11,16).
        const QPoint corner(rect.left() + c.Offset.x(), rect.top() + c.Offset.y() + (rect.height() - kPictureSize) / 2);
        EXPECT_EQ(shown->topLeft(), corner);
        EXPECT_EQ(shown->size(), QSize(kPictureSize, kPictureSize));
    }
}

TEST(PageControl, APageWithoutAPictureShowsNone)
{
    TThemeImageList pictures(kPictureSize, kPictureSize, TDrawingStyle::Normal);
    QPixmap picture(kPictureSize, kPictureSize);
    picture.fill(kPicture);
    // There is a picture at index 0, so a page without an index that was taken for index 0 would
    // show it.
    pictures.Add(picture);
    TPageControlEx control(nullptr, TTabStyle::FlatButtons);
    control.addTab(new QWidget, QStringLiteral("A")); // no index
    QImage image(100, 40, QImage::Format_RGB32);
    image.fill(kPaper);
    {
        QPainter canvas(&image);
        pcDrawTab(canvas, control, 0, ToTColor(kCurrentBack), QStringLiteral("A"), &pictures, QRect(0, 0, 100, 40));
    }
    EXPECT_FALSE(Extent(image, kPicture, image.rect()).has_value());
}
