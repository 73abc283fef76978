// sorvane_themepics CONFIG FOLDER: draws the pictures of the program's default theme into the
// theme FOLDER (resources/themes/ZQM 8.x), every one at the size its list or control expects,
// and stores the ribbon scrambled with the theme picture key of the configuration CONFIG.
// Run by hand when the pictures or the key change; its output is kept with the sources.
#include "foundation/LibGenXor.h"
#include "foundation/ProgramConfig.h"
#include "foundation/ExceptionEx.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kAccent(0x2D, 0x7D, 0xD2);
// Under white text: dark enough for 4.5:1, as the theme's selected tabs and rows.
const QColor kAccentUnderText(0x29, 0x70, 0xC0);
const QColor kAccentDark(0x1F, 0x5A, 0x99);
const QColor kInk(0x33, 0x3A, 0x44);
// Serves as the ground that Save puts under bitmaps, so changing it changes the colour that the
// soft edges of the BMP glyphs blend into.
const QColor kPaper(0xF4, 0xF6, 0xF9);
const QColor kGrey(0xB8, 0xBE, 0xC7);
const QColor kWarm(0xE0, 0x8A, 0x1E);

// The theme folder, set by main before Pictures runs. It needs no trailing slash, since the paths
// built from it add their own.
QString gFolder;
// Starts true and is only ever cleared, so one picture that fails does not stop the ones after it.
// main turns the final value into the exit code.
bool gOk = true;

using TDraw = std::function<void(QPainter&, const QRectF&)>;

// Runs the callback at once on a new w by h image and hands it the full rectangle. Because the
// callback is done when Draw returns, lambdas may capture the caller's locals by reference.
QImage Draw(int w, int h, const TDraw& draw)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has undefined pixels. Without this fill, whatever the callback leaves unpainted
    // would hold garbage instead of being transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, QRectF(0, 0, w, h));
    return image;
}

// Writes an image below gFolder. The relative path must use forward slashes, because the folder
// part is found by the last one.
void Save(const QString& relative, const QImage& image, const char* format = "PNG")
{
    const QString path = gFolder + QLatin1Char('/') + relative;
    // For "Scan/ilTab/0-Default.png" this creates the Scan/ilTab folder. A folder that cannot be
    // created shows up as a failed save below.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    // Windows bitmaps of glyphs carry no alpha: flatten on the window colour.
    QImage out = image;
    if (qstrcmp(format, "BMP") == 0) {
        // RGB32 has no alpha. Drawing the picture over an opaque ground blends half-transparent
        // edge pixels with kPaper; saving without this step would leave the transparent areas with
        // no defined look.
        out = QImage(image.size(), QImage::Format_RGB32);
        out.fill(kPaper);
        QPainter p(&out);
        p.drawImage(0, 0, image);
    }
    // The format argument decides the encoding, not the file suffix, so a .bmp path has to be
    // passed together with "BMP".
    if (!out.save(path, format)) {
        std::fprintf(stderr, "sorvane_themepics: cannot write %s\n", qPrintable(path));
        gOk = false;
    }
}

// An invalid line colour, such as QColor(), means no outline. The pen and brush stay set on the
// painter afterwards.
void RoundBox(QPainter& p, const QRectF& r, const QColor& fill, const QColor& line, qreal radius)
{
    p.setPen(line.isValid() ? QPen(line, 1.0) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// The four media kinds, drawn in a square: 0 any file, 1 image, 2 video, 3 audio.
void MediaIcon(QPainter& p, const QRectF& r, int kind, const QColor& color)
{
    // The icon keeps its proportions in any rectangle: the shorter side gives the square, which is
    // then centred. In a 30 by 34 picture s is 30 and the box starts at y = 2. All sizes below are
    // fractions of s.
    const qreal s = std::min(r.width(), r.height());
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    // The line width grows with the icon but stays at least 1: a 44-pixel square gets about 3.1, a
    // 28-pixel one exactly 2.
    p.setPen(QPen(color, std::max<qreal>(1.0, s / 14)));
    // Shapes start out hollow whatever brush the caller left. The cases below set a brush only
    // once their outer frame is drawn, or at once where everything is filled.
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0: { // a page with a folded corner
        QPainterPath page;
        const QRectF pg = box.adjusted(s * 0.18, s * 0.08, -s * 0.18, -s * 0.08);
        page.moveTo(pg.topLeft());
        page.lineTo(pg.right() - s * 0.2, pg.top());
        page.lineTo(pg.right(), pg.top() + s * 0.2);
        page.lineTo(pg.bottomRight());
        page.lineTo(pg.bottomLeft());
        page.closeSubpath();
        p.drawPath(page);
        // The outline above cuts the corner with a slanted line. These two strokes add the other
        // sides of the fold, which makes it a small triangle.
        p.drawLine(QPointF(pg.right() - s * 0.2, pg.top()), QPointF(pg.right() - s * 0.2, pg.top() + s * 0.2));
        p.drawLine(QPointF(pg.right() - s * 0.2, pg.top() + s * 0.2), QPointF(pg.right(), pg.top() + s * 0.2));
        break;
    }
    case 1: { // a frame with a hill and a sun
        const QRectF fr = box.adjusted(s * 0.1, s * 0.2, -s * 0.1, -s * 0.2);
        p.drawRect(fr);
        QPainterPath hill;
        // The path is left open on purpose of the fill: filling closes it along the bottom, where
        // the frame has already drawn its edge.
        hill.moveTo(fr.left(), fr.bottom());
        hill.lineTo(fr.left() + fr.width() * 0.35, fr.top() + fr.height() * 0.45);
        hill.lineTo(fr.left() + fr.width() * 0.6, fr.bottom() - fr.height() * 0.25);
        hill.lineTo(fr.left() + fr.width() * 0.75, fr.top() + fr.height() * 0.6);
        hill.lineTo(fr.right(), fr.bottom());
        p.setBrush(color);
        p.drawPath(hill);
        p.drawEllipse(QPointF(fr.right() - fr.width() * 0.2, fr.top() + fr.height() * 0.28), s * 0.06, s * 0.06);
        break;
    }
    case 2: { // a screen with a play mark
        const QRectF fr = box.adjusted(s * 0.08, s * 0.2, -s * 0.08, -s * 0.2);
        p.drawRoundedRect(fr, s * 0.06, s * 0.06);
        QPainterPath play;
        // The tip lies 0.14 s right of the centre and the back edge 0.1 s left of it, which puts
        // the triangle's centre of mass only 0.02 s off the middle of the screen.
        play.moveTo(fr.center() + QPointF(-s * 0.1, -s * 0.13));
        play.lineTo(fr.center() + QPointF(s * 0.14, 0));
        play.lineTo(fr.center() + QPointF(-s * 0.1, s * 0.13));
        play.closeSubpath();
        p.setBrush(color);
        p.drawPath(play);
        break;
    }
    // Takes kind 3 and any other value not handled above.
    default: { // two notes on a beam
        p.setBrush(color);
        const QPointF a = box.topLeft() + QPointF(s * 0.3, s * 0.72);
        const QPointF b = box.topLeft() + QPointF(s * 0.7, s * 0.64);
        p.drawEllipse(a, s * 0.1, s * 0.08);
        p.drawEllipse(b, s * 0.1, s * 0.08);
        // The stem stands 0.09 s right of the head's centre, just inside its half width of 0.1 s,
        // so the two join without a gap. Both stems are 0.5 s long, so the beam slants as the
        // heads do.
        p.drawLine(a + QPointF(s * 0.09, 0), a + QPointF(s * 0.09, -s * 0.5));
        p.drawLine(b + QPointF(s * 0.09, 0), b + QPointF(s * 0.09, -s * 0.5));
        p.setPen(QPen(color, s * 0.08));
        p.drawLine(a + QPointF(s * 0.09, -s * 0.5), b + QPointF(s * 0.09, -s * 0.5));
        break;
    }
    }
}

// Draws and writes the whole set. gFolder and the configuration path must be set first. An
// exception while fetching the ribbon's key ends the run there, with the earlier pictures already
// written and the later ones not.
void Pictures()
{
    // Common: backgrounds and markers of the main window.
    Save(QStringLiteral("Common/imFond.png"), Draw(360, 150, [](QPainter& p, const QRectF& r) {
             QLinearGradient g(r.topLeft(), r.bottomLeft());
             g.setColorAt(0, QColor(0xE8, 0xF1, 0xFB));
             g.setColorAt(1, QColor(0xD2, 0xE3, 0xF6));
             p.fillRect(r, g);
         }));
    Save(QStringLiteral("Common/imFondGrey.png"), Draw(360, 150, [](QPainter& p, const QRectF& r) {
             QLinearGradient g(r.topLeft(), r.bottomLeft());
             g.setColorAt(0, QColor(0xEE, 0xEF, 0xF1));
             g.setColorAt(1, QColor(0xDC, 0xDE, 0xE2));
             p.fillRect(r, g);
         }));
    Save(QStringLiteral("Common/ModeChecked.png"), Draw(24, 24, [](QPainter& p, const QRectF& r) {
             p.setPen(QPen(kAccent, 2));
             p.setBrush(Qt::white);
             p.drawEllipse(r.center(), 9, 9);
             p.setPen(Qt::NoPen);
             p.setBrush(kAccent);
             p.drawEllipse(r.center(), 5, 5);
         }));
    Save(QStringLiteral("Common/ModeUnchecked.png"), Draw(24, 24, [](QPainter& p, const QRectF& r) {
             // Same ring as in the checked picture, radius 9 with a 2-wide pen, so the two differ
             // only in the ring's colour and the inner dot.
             p.setPen(QPen(kGrey, 2));
             p.setBrush(Qt::white);
             p.drawEllipse(r.center(), 9, 9);
         }));
    // One painter for three picture sizes, so it works from r alone and uses no fixed positions.
    const auto band = [](QPainter& p, const QRectF& r) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor(0xF7, 0xF9, 0xFC));
        g.setColorAt(1, QColor(0xE4, 0xEB, 0xF4));
        p.fillRect(r, g);
        p.setPen(QPen(kAccent, 3));
        // A 3-wide line centred 1.5 above the bottom covers exactly the last three rows: in the
        // 80-high picture, y = 77 to 80.
        p.drawLine(QPointF(r.left(), r.bottom() - 1.5), QPointF(r.right(), r.bottom() - 1.5));
    };
    Save(QStringLiteral("Common/imScanConfig.png"), Draw(600, 80, band));
    Save(QStringLiteral("Common/imLeftRef.png"), Draw(200, 60, band));
    Save(QStringLiteral("Common/imXxxLeft.png"), Draw(200, 60, band));

    // The ribbon: a slim band with overlapping squares, the program's mark of pairs.
    {
        // The ribbon does not go through Save, because its encoded bytes have to be changed
        // between encoding and writing.
        const QImage ribbon = Draw(800, 48, [](QPainter& p, const QRectF& r) {
            QLinearGradient g(r.topLeft(), r.topRight());
            g.setColorAt(0, kAccentDark);
            g.setColorAt(1, kAccent);
            p.fillRect(r, g);
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(14, 10, 22, 22), 4, 4);
            p.drawRoundedRect(QRectF(24, 16, 22, 22), 4, 4);
        });
        QByteArray png;
        // The buffer writes into png itself, so png has to outlive it.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ribbon.save(&buffer, "PNG");
        // The key is applied to the finished PNG bytes in place. It must come after the encoding
        // and before the write, or the file would hold a plain picture.
        XorStringWithKey(png, GetConfigBytes(QLatin1String(progconf::kThemePictureKey)));
        const QString path = gFolder + QStringLiteral("/Common/Ribbon/Ribbon.pngx");
        // Save creates folders for the other pictures; here it has to be done separately.
        QDir().mkpath(gFolder + QStringLiteral("/Common/Ribbon"));
        QFile file(path);
        // write returns the number of bytes taken, or -1 on error, so a partial write counts as a
        // failure too.
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) gOk = false;
    }

    // Media-type buttons of the search configuration.
    const char* glyphs[] = {"Common/SelectGP/Photos.bmp", "Common/SelectGP/Videos.bmp", "Common/SelectGP/Audios.bmp"};
    // Index 0 to 2 becomes media kind 1 to 3, as kind 0 has no button here. The inset of 2 leaves
    // a 28-pixel square and so a pen exactly 2 wide.
    for (int i = 0; i < 3; ++i)
        Save(QLatin1String(glyphs[i]),
             Draw(32, 32, [i](QPainter& p, const QRectF& r) { MediaIcon(p, r.adjusted(2, 2, -2, -2), i + 1, kAccent); }),
             "BMP");

    // The Start button: disabled, hot, normal, pressed.
    const struct {
        const char* Name;
        QColor Fill;
        // Colours the play mark; no caption is drawn into the picture.
        QColor Text;
    } start[] = {{"Common/Start/0-Disabled.png", kGrey, QColor(0xF0, 0xF0, 0xF0)},
                 {"Common/Start/1-RollOver.png", QColor(0x2E, 0x77, 0xC7), Qt::white},
                 {"Common/Start/2-Default.png", kAccentUnderText, Qt::white},
                 {"Common/Start/3-Down.png", kAccentDark, Qt::white}};
    for (const auto& s : start)
        Save(QLatin1String(s.Name), Draw(140, 47, [&s](QPainter& p, const QRectF& r) {
                 // The invalid line colour leaves the button without an outline. The inset of 1
                 // keeps the smoothed edge inside the picture.
                 RoundBox(p, r.adjusted(1, 1, -1, -1), s.Fill, QColor(), 8);
                 // The play mark at the left: the caption goes beside it.
                 const QPointF mark(r.left() + 28, r.center().y());
                 QPainterPath play;
                 // With the mark at (28, 23.5) the triangle spans x 20 to 40 and y 12.5 to 34.5.
                 play.moveTo(mark + QPointF(-8, -11));
                 play.lineTo(mark + QPointF(12, 0));
                 play.lineTo(mark + QPointF(-8, 11));
                 play.closeSubpath();
                 p.setPen(Qt::NoPen);
                 p.setBrush(s.Text);
                 p.drawPath(play);
             }));

    // Tab icons 0 to 8 of the main window's pages.
    for (int i = 0; i <= 8; ++i)
        Save(QStringLiteral("Common/MainTabs/%1.png").arg(i), Draw(24, 24, [i](QPainter& p, const QRectF& r) {
                 // Tabs 0 to 3 use their number directly as the media kind, so the two numberings
                 // have to stay in step.
                 if (i < 4) {
                     MediaIcon(p, r, i, kInk);
                     return;
                 }
                 // The shapes from here on use fixed coordinates for a 24 by 24 picture, with c at
                 // (12, 12). Another picture size would need new coordinates.
                 p.setPen(QPen(kInk, 2));
                 p.setBrush(Qt::NoBrush);
                 const QPointF c = r.center();
                 switch (i) {
                 case 4: // folders
                     p.drawRect(QRectF(4, 7, 16, 11));
                     p.drawLine(QPointF(4, 7), QPointF(9, 4));
                     break;
                 case 5: // criteria: a funnel
                     p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(20, 5), QPointF(14, 12), QPointF(14, 19),
                                              QPointF(10, 19), QPointF(10, 12)}));
                     break;
                 case 6: // settings: a wheel
                     p.drawEllipse(c, 7, 7);
                     p.drawEllipse(c, 2.5, 2.5);
                     break;
                 case 7: // about: an "i"
                     p.drawEllipse(c, 9, 9);
                     p.drawLine(QPointF(12, 10), QPointF(12, 17));
                     p.drawPoint(QPointF(12, 7));
                     break;
                 default: // help: a question mark in a ring
                     p.drawEllipse(c, 9, 9);
                     // Qt counts arc angles in sixteenths of a degree, from three o'clock and
                     // counterclockwise. This one starts at the left and runs 270 degrees
                     // clockwise over the top, ending at (12, 12), where the stem below begins.
                     p.drawArc(QRectF(9, 6, 6, 6), 180 * 16, -270 * 16);
                     p.drawLine(QPointF(12, 12), QPointF(12, 14));
                     p.drawPoint(QPointF(12, 17));
                     break;
                 }
             }));

    // Counters of the identification window.
    Save(QStringLiteral("Common/PrepareGroupPool/imNumFiles.png"),
         Draw(30, 34, [](QPainter& p, const QRectF& r) { MediaIcon(p, r, 0, kAccent); }));
    Save(QStringLiteral("Common/PrepareGroupPool/imNumItems.png"), Draw(30, 34, [](QPainter& p, const QRectF& r) {
             // The grey page goes first so that the accent one lies over it. Shifted by 3 either
             // way, both still fit: the pages reach from x = 2.4 to 27.6 in a width of 30.
             MediaIcon(p, r.translated(-3, -3), 0, kGrey);
             MediaIcon(p, r.translated(3, 3), 0, kAccent);
         }));

    // Scan: the progress picture (the fill, stretched to the share done) and the twelve frames
    // of the busy animation.
    Save(QStringLiteral("Scan/Progress/0-Normal.png"), Draw(181, 14, [](QPainter& p, const QRectF& r) {
             // The half-pixel inset puts the 1-wide outline fully inside the picture; drawn on the
             // border itself, half of it would be cut off.
             RoundBox(p, r.adjusted(0.5, 0.5, -0.5, -0.5), kAccent, kAccentDark, 6);
         }));
    // The names are padded to two digits, 00.png to 11.png, so sorting by name gives the order of
    // the frames.
    for (int frame = 0; frame < 12; ++frame)
        Save(QStringLiteral("Scan/ProgressCell/%1.png").arg(frame, 2, 10, QLatin1Char('0')),
             Draw(66, 66, [frame](QPainter& p, const QRectF& r) {
                 for (int dot = 0; dot < 12; ++dot) {
                     // Dots stand 30 degrees apart. Subtracting 90 puts dot 0 at the top, and as y
                     // grows downwards they follow clockwise: dot 3 is at the right.
                     const double angle = (dot * 30.0 - 90.0) * M_PI / 180.0;
                     const QPointF at = r.center() + QPointF(std::cos(angle), std::sin(angle)) * 24.0;
                     // Adding 12 keeps the value from going negative: in frame 0, dot 11 gets age
                     // 1 and dot 1 gets age 11. Frame 0 thus follows frame 11 without a jump.
                     const int age = (frame - dot + 12) % 12; // the newest dot is the darkest
                     QColor color = kAccent;
                     // Age 0 is opaque, age 3 about 0.67 and age 7 about 0.22. From age 8 on the
                     // lower limit of 0.12 applies, so the ring never vanishes.
                     color.setAlphaF(std::max(0.12, 1.0 - age / 9.0));
                     p.setPen(Qt::NoPen);
                     p.setBrush(color);
                     p.drawEllipse(at, 4.5, 4.5);
                 }
             }));

    // A search's tab button: default, selected, rollover.
    const QColor tabFills[] = {QColor(0xE4, 0xE8, 0xEE), kAccent, QColor(0xD0, 0xDF, 0xF1)};
    const char* tabNames[] = {"Scan/ilTab/0-Default.png", "Scan/ilTab/1-Selected.png", "Scan/ilTab/2-Rollover.png"};
    for (int i = 0; i < 3; ++i)
        Save(QLatin1String(tabNames[i]), Draw(200, 40, [&, i](QPainter& p, const QRectF& r) {
                 QPainterPath tab;
                 // The shape reaches 8 below the picture, to y = 48. Its lower corners of radius 7
                 // begin at 41, past the height of 40, so only the top corners look round and the
                 // bottom stays open.
                 tab.addRoundedRect(r.adjusted(1, 2, -1, 8), 7, 7);
                 p.setClipRect(r);
                 p.setPen(QPen(i == 1 ? kAccentDark : kGrey, 1));
                 p.setBrush(tabFills[i]);
                 p.drawPath(tab);
             }));
    // Its close mark: default, rollover, down.
    const char* closeNames[] = {"Scan/ilTabClose/0-Default.png", "Scan/ilTabClose/1-Rollover.png",
                                "Scan/ilTabClose/2-Down.png"};
    for (int i = 0; i < 3; ++i)
        Save(QLatin1String(closeNames[i]), Draw(18, 18, [i](QPainter& p, const QRectF& r) {
                 // The default state is a bare cross on a transparent ground; the other two get a
                 // red disc, and with it a white cross for contrast.
                 if (i > 0) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(i == 1 ? QColor(0xD9, 0x53, 0x4F) : QColor(0xA9, 0x32, 0x2E));
                     p.drawEllipse(r.adjusted(1, 1, -1, -1));
                 }
                 p.setPen(QPen(i == 0 ? kInk : QColor(Qt::white), 1.8, Qt::SolidLine, Qt::RoundCap));
                 p.drawLine(QPointF(6, 6), QPointF(12, 12));
                 p.drawLine(QPointF(12, 6), QPointF(6, 12));
             }));

    // A group's media-type icon, large and small.
    const char* kinds[] = {"0-FileX", "1-Image", "2-Video", "3-Audio"};
    // The index is both the media kind and the number that starts the file name, so the order of
    // kinds must match MediaIcon.
    for (int i = 0; i < 4; ++i) {
        // The insets turn 48 by 60 into a 44-pixel square, and 24 by 30 into 22 pixels for the
        // small one, so the icon fills the inset area exactly.
        Save(QStringLiteral("Scan/ilIconGP/Normal/%1.png").arg(QLatin1String(kinds[i])),
             Draw(48, 60, [i](QPainter& p, const QRectF& r) { MediaIcon(p, r.adjusted(2, 8, -2, -8), i, kAccent); }));
        Save(QStringLiteral("Scan/ilIconGP/Small/%1.png").arg(QLatin1String(kinds[i])),
             Draw(24, 30, [i](QPainter& p, const QRectF& r) { MediaIcon(p, r.adjusted(1, 4, -1, -4), i, kAccent); }));
    }
    // The anomaly mark of an item cell: a warning triangle.
    Save(QStringLiteral("Scan/IconCells/0-Anomaly.png"), Draw(16, 16, [](QPainter& p, const QRectF&) {
             p.setPen(Qt::NoPen);
             p.setBrush(kWarm);
             p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(15, 14.5), QPointF(1, 14.5)}));
             // The exclamation mark is drawn over the filled triangle, so it has to come last. The
             // pen's width turns the single point into a visible dot.
             p.setPen(QPen(Qt::white, 1.8));
             p.drawLine(QPointF(8, 6), QPointF(8, 10));
             p.drawPoint(QPointF(8, 12.5));
         }));

    // Glyphs of the search page: pause, stop and the three view filters.
    Save(QStringLiteral("Scan/PauseStop/Pause.bmp"), Draw(24, 24, [](QPainter& p, const QRectF&) {
             // Two bars 4 wide with a gap of 4 span x 6 to 18, centred in 24. Whole coordinates
             // keep the edges sharp despite antialiasing.
             p.fillRect(QRectF(6, 5, 4, 14), kInk);
             p.fillRect(QRectF(14, 5, 4, 14), kInk);
         }), "BMP");
    Save(QStringLiteral("Scan/PauseStop/Stop.bmp"), Draw(24, 24, [](QPainter& p, const QRectF&) {
             p.fillRect(QRectF(6, 6, 12, 12), QColor(0xA9, 0x32, 0x2E));
         }), "BMP");
    const char* filters[] = {"Scan/ilFilterGP/FilterImage.bmp", "Scan/ilFilterGP/FiltersVideo.bmp",
                             "Scan/ilFilterGP/FiltersAudio.bmp"};
    // Again index plus one gives the media kind, here in ink over the full 24 pixels.
    for (int i = 0; i < 3; ++i)
        Save(QLatin1String(filters[i]),
             Draw(24, 24, [i](QPainter& p, const QRectF& r) { MediaIcon(p, r, i + 1, kInk); }), "BMP");
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object exists, since that picks the platform plugin when
    // constructed. "offscreen" lets the tool run without a display; a value already in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: sorvane_themepics CONFIG FOLDER\n");
        return 1;
    }
    // Pictures asks for the ribbon's key by name alone, so the configuration path has to be in
    // place before it runs.
    SetProgramConfigPath(args[1]);
    gFolder = args[2];
    try {
        Pictures();
    } catch (const ExceptionEx& e) {
        std::fprintf(stderr, "sorvane_themepics: %s\n", qPrintable(e.Message));
        return 1;
    }
    return gOk ? 0 : 1;
}
