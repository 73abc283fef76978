// The main window as a user sees it: the theme's pictures in their places, the folder tree's
// pictures, the mode page's controls each beside its caption, and the splitter's place kept.
#include "mainwindow/Main.h"
#include "mainwindow/MainPictures.h"
#include "mainwindow/MainSettingsPages.h"
#include "themes/ThemeImages.h"
#include "scan/ScanPageTemplates.h"
#include "sources/forms/TreeEx.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QCheckBox>
#include <QPainter>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Builds the main window on a settings folder of its own, changes one thing at a time and checks
// what the widgets then hold or draw. Pictures are plain colours of known size from Filled(), so
// one in the wrong place shows as a wrong size or colour. The splitter and mode page tests show
// the window and wait until it is exposed before they measure, and InWindow() lets widgets with
// different parents be compared. The last test needs no main window: it gives a TImageButton its
// faces directly and checks where the caption goes.
QPixmap Filled(QSize size, QColor colour)
{
    QPixmap picture(size);
    picture.fill(colour);
    return picture;
}

// Maps the widget's top left corner up to its top-level window; the size needs no mapping. Two
// results can be compared only when both widgets are in the same window and already laid out.
QRect InWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

} // namespace

TEST(MainPictures, EachThemePictureGoesWhereItIsShown)
{
    // Locals go in reverse order, so the window is destroyed while the directory and language
    // objects still exist. Keep them declared before it.
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    // The inner lambda reads the pixmap when it is called, not when the table is built, so one
    // getter serves both after the picture is set and after it is cleared.
    const auto label = [](const QLabel* shown) { return [shown] { return shown->pixmap(); }; };
    const auto page = [](TPageRef ref) { return [ref] { return QPixmap::fromImage(ScanPageTemplates()[ref].Picture); }; };
    const struct {
        TMainImage Image;
        std::function<QPixmap()> Shown;
    } cases[] = {
        {TMainImage::imgRibbon, label(main.imgRibbon)},
        {TMainImage::imScanConfig, label(main.imScanConfig)},
        {TMainImage::imScanResultLeft, label(main.imScanResultLeft)},
        {TMainImage::imParamsLeft, label(main.imParamsLeft)},
        {TMainImage::imAboutLeft, label(main.imAboutLeft)},
        {TMainImage::imHelpLeft, label(main.imHelpLeft)},
        {TMainImage::imLeftRef, page(TPageRef::imLeft)},
        {TMainImage::imProgressRef, page(TPageRef::imProgress)},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The case number drives both hue and width: case 0 is hue 0 and 30 pixels wide, case 7 is
        // hue 280 and 37 wide, so no two cases share a picture. fromHsv takes hues up to 359; a
        // tenth case would reach 360 and need a smaller step.
        const QColor colour = QColor::fromHsv(n * 40, 255, 200);
        const QPixmap picture = Filled(QSize(30 + n, 12), colour);
        main.SetImage(c.Image, picture);
        const QImage shown = c.Shown().toImage();
        EXPECT_EQ(shown.size(), picture.size()) << n;
        EXPECT_EQ(shown.pixel(1, 1), colour.rgb()) << n;
        // The ribbon's turn ends here without a picture, which the hidden check after the loop
        // relies on.
        main.SetImage(c.Image, QPixmap());
        EXPECT_TRUE(c.Shown().isNull()) << n << ": a missing file clears the picture";
        ++n;
    }
    // The ribbon takes room only with a picture; the pictures behind the pages never take a click.
    EXPECT_TRUE(main.imgRibbon->isHidden());
    main.SetImage(TMainImage::imgRibbon, Filled(QSize(80, 20), Qt::blue));
    // The window is not shown in this test, so isVisible() would be false for its children in any
    // case; isHidden() tells whether the label itself was hidden.
    EXPECT_FALSE(main.imgRibbon->isHidden());
    EXPECT_EQ(main.imgRibbon->height(), 20);
    EXPECT_TRUE(main.imScanConfig->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The search pages' button glyphs go to their templates; the media switches take theirs.
    main.SetGlyph(TMainGlyph::sbStopRef, Filled(QSize(24, 24), Qt::red));
    EXPECT_EQ(ScanPageTemplates()[TPageRef::sbStop].Picture.size(), QSize(24, 24));
    main.SetGlyph(TMainGlyph::sbStopRef, QPixmap());
    EXPECT_TRUE(ScanPageTemplates()[TPageRef::sbStop].Picture.isNull());
    main.SetGlyph(TMainGlyph::sbVideos, Filled(QSize(32, 32), Qt::green));
    EXPECT_FALSE(main.ScanConfig().sbVideos->icon().isNull());
}

TEST(MainPictures, TheGridsFullScreenCommandMovesTheFrameAndTheRibbon)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    IScanMainWindow& window = main;
    using TShow = IScanMainWindow::TWindowShow;
    main.show();
    EXPECT_EQ(window.WindowShow(), TShow::Normal);
    EXPECT_TRUE(window.HasSizeableBorder());
    window.SetWindowShow(TShow::Maximized);
    EXPECT_EQ(window.WindowShow(), TShow::Maximized);
    window.SetSizeableBorder(false);
    EXPECT_FALSE(window.HasSizeableBorder());
    EXPECT_TRUE(main.windowFlags() & Qt::FramelessWindowHint);
    // Qt hides a widget whose window flags change, so this holds only if the window is shown again
    // after the frame is taken away. The maximized state has to survive that too.
    EXPECT_TRUE(main.isVisible()) << "a change of frame keeps the window on the screen";
    EXPECT_EQ(window.WindowShow(), TShow::Maximized);
    window.SetSizeableBorder(true);
    window.SetWindowShow(TShow::Normal);
    EXPECT_EQ(window.WindowShow(), TShow::Normal);
    EXPECT_FALSE(main.windowFlags() & Qt::FramelessWindowHint);

    // The ribbon shows only with the theme's picture.
    window.SetRibbonShown(true);
    EXPECT_TRUE(main.imgRibbon->isHidden());
    main.SetImage(TMainImage::imgRibbon, Filled(QSize(80, 20), Qt::blue));
    // Picture and switch are both needed: switched on without a picture stayed hidden above, a
    // picture with the switch off is hidden here, and the two together show it below.
    window.SetRibbonShown(false);
    EXPECT_TRUE(main.imgRibbon->isHidden());
    window.SetRibbonShown(true);
    EXPECT_FALSE(main.imgRibbon->isHidden());
    // Both values are tried, so an answer that ignores the check box fails for one of them.
    for (const bool checked : {false, true}) {
        main.Pages().cbRibbonVisible->setChecked(checked);
        EXPECT_EQ(window.RibbonVisibleChecked(), checked);
    }
}

TEST(MainPictures, TheFolderTreeDrawsItsArrowsAndPictures)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    const TImageList* arrows = main.FolderTree()->GetArrowImages();
    // Asserted, because the indexes 0 to 2 are read below without another check.
    ASSERT_EQ(arrows->Pictures.size(), 4);
    for (const QPixmap& arrow : arrows->Pictures) EXPECT_FALSE(arrow.isNull());
    // Closed and open differ, and so do the pictures under the mouse.
    EXPECT_NE(arrows->Pictures[0].toImage(), arrows->Pictures[2].toImage());
    EXPECT_NE(arrows->Pictures[0].toImage(), arrows->Pictures[1].toImage());

    TTreeExNode* root = main.FolderTree()->GetRoot();
    ASSERT_NE(root, nullptr);
    TTreeEx& tree = *main.FolderTree();
    tree.UpdateScrollRange();
    // What the tree draws in a part's place: one colour all over is no picture.
    const auto drawn = [&](const QRect& part) {
        // grab() paints the canvas though the window was not shown. A part wholly outside the
        // canvas gives an empty picture: the loops do not run and the answer is false, so an icon
        // out of view fails its check.
        const QImage shot = tree.GetCanvas()->grab(part).toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != shot.pixel(0, 0)) return true;
        return false;
    };
    for (int32_t i = 0; i < root->GetChildCount(); ++i) {
        TTreeExNode* node = root->GetChild(i);
        SCOPED_TRACE(node->GetCaption().toStdString());
        // Kind is used as an index into the node pictures on the next line, so the test must stop
        // here if it is out of range.
        ASSERT_LT(node->Kind, tree.GetNodeImages()->Pictures.size());
        EXPECT_FALSE(tree.GetNodeImages()->Pictures[node->Kind].isNull());
        EXPECT_TRUE(drawn(tree.IconRect(node)));
        if (node->Expandable) {
            EXPECT_TRUE(drawn(tree.ExpanderRect(node)));
        }
    }
}

TEST(MainPictures, TheSplitterPlaceIsKeptAcrossARestart)
{
    TTestDir dir;
    TOwnLanguage english;
    const QString root = dir.File(QStringLiteral("settings"));
    int kept = 0;
    {
        // This window is gone at the end of the block, before the second one is built, so the
        // second can learn the place only from the settings folder.
        TfMain main(nullptr, root);
        // The first size fits the screen (the offscreen one is 800 x 600).
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(main.width(), screen.width());
        EXPECT_LE(main.height(), screen.height());
        EXPECT_LE(main.minimumWidth(), main.width());
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, kHangMs));
        const int first = main.spScanConfig->sizes().value(0);
        // The two sizes ask for more than the window's width and QSplitter shares out the
        // difference, so the place is read back instead of being taken as first + 57.
        main.spScanConfig->setSizes({first + 57, main.width()});
        kept = main.spScanConfig->sizes().value(0);
        // Without a real move, a restart that simply used the default place would pass as well.
        ASSERT_NE(kept, first);
        main.FormClose();
    }
    // The stored value is checked apart from the second window, which tells a place not saved from
    // a place not restored.
    EXPECT_EQ(ReadConfigSplitter(root), kept);
    TfMain again(nullptr, root);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again, kHangMs));
    EXPECT_EQ(again.spScanConfig->sizes().value(0), kept);
}

TEST(MainPictures, TheModePageShowsEachControlBesideItsCaption)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    // A fixed size, since the window's first size depends on the screen and the width checks below
    // would vary with it.
    main.resize(1366, 740);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, kHangMs));
    TScanConfig& c = main.ScanConfig();
    c.pcConfig->setCurrentWidget(c.tsMode);
    // The page has only just become the current one; its pending layout events must run before
    // rectangles are read.
    QCoreApplication::processEvents();

    const std::pair<QWidget*, QLabel*> pairs[] = {
        {c.imModeFileX, c.lModeFileX},
        {c.imModeMediaSimilairContent, c.lModeMediaSimilarContent},
        {c.imModeMediaNotSimilairContent, c.lModeMediaNotSimilarContent},
        {c.sbImages, c.lImages},
        {c.sbVideos, c.lVideos},
        {c.sbAudios, c.lAudios},
    };
    for (const auto& [control, caption] : pairs) {
        const QRect a = InWindow(control), b = InWindow(caption);
        const std::string name = caption->objectName().toStdString();
        // QRect::right() is the last pixel inside, left + width - 1: a control at 10 and 20 wide
        // gives 29, so a caption starting at 30 passes.
        EXPECT_LE(a.right(), b.left()) << name << ": the caption stands to the right";
        // The control's middle has to fall within the caption's height; their tops may differ, as
        // the controls can be taller than the text.
        EXPECT_TRUE(b.top() <= a.center().y() && a.center().y() <= b.bottom()) << name << ": on one line";
        EXPECT_GE(caption->width(), caption->minimumSizeHint().width()) << name << ": not cut";
    }

    // The scale is vertical, its maximum on top, each caption beside the position it stands for.
    ASSERT_EQ(c.tbSensibility->orientation(), Qt::Vertical);
    const QRect scale = InWindow(c.tbSensibility);
    int previous = -1;
    for (QLabel* level : c.SensibilityLabels) {
        const QRect r = InWindow(level);
        const std::string name = level->objectName().toStdString();
        EXPECT_GT(r.left(), scale.left()) << name;
        EXPECT_TRUE(scale.top() <= r.center().y() && r.center().y() <= scale.bottom()) << name;
        EXPECT_GE(r.top(), previous) << name << ": below the previous one, not over it";
        EXPECT_GE(level->width(), level->sizeHint().width()) << name << ": not cut";
        previous = r.bottom();
    }
    // The top caption's position is the slider's top end.
    c.tbSensibility->setValue(0);
    QTest::mouseClick(c.SensibilityLabels.last(), Qt::LeftButton);
    EXPECT_EQ(c.tbSensibility->value(), 6);
    EXPECT_GE(c.bStart->width(), c.bStart->sizeHint().width());
}

// The Start button's caption goes beside the face's mark, on its wider side, whole: wherever
// a theme draws the mark, and with the leading blanks of the caption's text.
TEST(MainPictures, TheStartCaptionStaysClearOfThePicturesMark)
{
    // The white block of 20 x 22 at (markLeft, 12) is all that differs from the ground colour, so
    // the rectangle SignRect() must find is known to the pixel.
    const auto face = [](int markLeft) {
        QImage picture(140, 47, QImage::Format_ARGB32);
        picture.fill(QColor(0x1E, 0x6F, 0xC8));
        QPainter p(&picture);
        p.fillRect(markLeft, 12, 20, 22, Qt::white);
        return QPixmap::fromImage(picture);
    };
    for (const int markLeft : {20, 60, 100}) {
        SCOPED_TRACE(markLeft);
        // The button gets only the list's address. Declared before the button, the list outlives
        // it.
        TThemeImageList images(140, 47, TDrawingStyle::Normal);
        // All four faces are alike, so the mark's place does not depend on which of them the
        // button looks at.
        for (int i = 0; i < 4; ++i) images.Add(face(markLeft));
        TImageButton button;
        button.SetImages(&images);
        button.setText(QStringLiteral("      Start"));
        button.resize(button.sizeHint());
        EXPECT_EQ(button.SignRect(), QRect(markLeft, 12, 20, 22));
        const QRect caption = button.CaptionRect();
        EXPECT_FALSE(caption.intersects(button.SignRect()));
        EXPECT_TRUE(button.rect().contains(caption));
        QFont bold = button.font();
        bold.setBold(true);
        // The width is that of "Start" alone in bold: the six leading blanks must not count, and
        // measuring in the normal weight would give another width.
        EXPECT_EQ(caption.width(), QFontMetrics(bold).size(Qt::TextSingleLine, QStringLiteral("Start")).width());
        // Beside the mark on its wider side.
        EXPECT_EQ(caption.center().x() > markLeft, 140 - markLeft - 20 > markLeft);
    }
    // A plain face: the caption in the middle.
    TThemeImageList plain(140, 47, TDrawingStyle::Normal);
    QImage blank(140, 47, QImage::Format_ARGB32);
    blank.fill(QColor(0x1E, 0x6F, 0xC8));
    for (int i = 0; i < 4; ++i) plain.Add(QPixmap::fromImage(blank));
    TImageButton button;
    button.SetImages(&plain);
    button.setText(QStringLiteral("Start"));
    button.resize(button.sizeHint());
    // With one colour all over there is no mark to find, and the empty rectangle goes with a
    // centred caption.
    EXPECT_TRUE(button.SignRect().isEmpty());
    // QRect::center() rounds to whole pixels (0 to 139 gives 69, not 69.5), so odd and even widths
    // may differ by one.
    EXPECT_LE(std::abs(button.CaptionRect().center().x() - button.rect().center().x()), 1);
}
