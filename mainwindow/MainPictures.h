#pragma once
// The main window's pictures: the theme's pictures behind its pages, the folder tree's
// expander and node pictures, and the place of the splitter between the configuration and
// the folder tree, kept in the settings. Main thread only.
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <cstdint>

struct TImageList;
class TThemeImageList;
class QPalette;

// A picture behind the other controls of its parent, following the parent's size when
// stretched, else at its own size in the top left corner. Mouse clicks go through it.
class TBackdrop final : public QLabel {
public:
    TBackdrop(QWidget* parent, const QString& name, bool stretched);
    // An empty picture clears it.
    void SetPicture(const QPixmap& picture);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();
    bool mStretched;
};

// A button drawn from a theme's four pictures (0 disabled, 1 under the mouse, 2 normal, 3 down)
// with its caption over the picture; the style's button while the list holds fewer.
class TImageButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // The list stays the theme's: a new theme's pictures show at the next paint.
    void SetImages(const TThemeImageList* images);
    // The picture the button shows now: its index in the list, -1 for the style's button.
    int ShownIndex() const;
    QSize sizeHint() const override;
    // Where the picture shown has its sign (a play mark, say), in the button's coordinates;
    // empty for a plain face or the style's button.
    QRect SignRect() const;
    // The rectangle the caption's text takes: beside the sign, on the wider side.
    QRect CaptionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TThemeImageList* mImages = nullptr;
};

// The box of a button face's sign: the pixels of the face that stand out from its own colour,
// its border left out; empty for a plain face.
QRect FaceSign(const QImage& face);

// The expander pictures (0 closed, 1 closed under the mouse, 2 open, 3 open under the mouse)
// drawn in the palette's colours, and the node pictures by node kind from the desktop's icon
// theme, with the style's own pictures where the icon theme has none.
void FillTreeImages(TImageList& arrows, TImageList& nodes, const QPalette& palette);

// The picture beside the search's figures, whose hint is the report of the files to scan:
// the desktop's "document" icon, or the style's, centred in the template's box.
QImage ReportPicture(QSize box);

// The width of the configuration beside the folder tree, as last left by the user: 0 when
// none was kept. Writing raises nothing: a store that cannot be written keeps the old value.
int32_t ReadConfigSplitter(const QString& settingsRoot);
void WriteConfigSplitter(const QString& settingsRoot, int32_t width);
