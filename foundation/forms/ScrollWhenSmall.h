#pragma once
// A page's contents that scroll only when the window is smaller than they need: given their
// room, they are laid out as without it, with no frame and no bar, and the window's own minimum
// does not grow with them, so that it fits a small screen.
#include <QScrollArea>

class TScrollWhenSmall final : public QScrollArea {
public:
    // Vertical: the contents keep at least their least width, and the area is as wide as they
    // need, with the bar beside them while it shows.
    enum class TScroll { Both, Vertical };
    TScrollWhenSmall(QWidget* contents, QWidget* parent, TScroll scroll = TScroll::Both);

    // The contents' own, not bounded as a scroll area's is.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int BarWidth() const;
    int ContentsWidth() const;

    TScroll mScroll;
};
