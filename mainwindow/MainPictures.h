#pragma once
// The main window's pictures: the theme's pictures behind its pages, the folder tree's
// expander and node pictures, and the place of the splitter between the configuration and
// the folder tree, kept in the settings. Main thread only.
#include <QImage>
#include <QLabel>
#include <QString>

#include <cstdint>

struct TImageList;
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
