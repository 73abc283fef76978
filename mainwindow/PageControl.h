#pragma once
// A page control whose tabs the window may paint itself: its tab bar hands each visible tab to
// a painter while one is bound and owner drawing is on, and the style paints them otherwise.
// pcDrawTab is the one painter of the main window's tabs, in the current theme's colours.
// Main thread only.
#include "foundation/DialogColors.h"

#include <QTabBar>
#include <QTabWidget>

#include <functional>

class QPainter;
class TThemeImageList;

// How the tabs look; the picture's offset follows it.
enum class TTabStyle { Tabs, Buttons, FlatButtons };

class TOwnTabBar final : public QTabBar {
public:
    explicit TOwnTabBar(QWidget* parent);

    using TDrawTab = std::function<void(QPainter& canvas, int index, const QRect& rect)>;
    // Binds a painter (an empty one unbinds it); the theme's switch says whether it paints.
    void SetDrawTab(TDrawTab painter);
    void SetOwnerDraw(bool on);
    bool Painted() const { return mDrawTab && mOwnerDraw; }
    // 0: the style's height.
    void SetTabHeight(int height);
    int TabHeight() const { return mTabHeight; }
    // The caption's left margin the painter keeps, for the tab's width.
    void SetCaptionMargin(int margin);

    TTabStyle Style = TTabStyle::Tabs;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize tabSizeHint(int index) const override;

private:
    void Relayout();
    TDrawTab mDrawTab;
    bool mOwnerDraw = true;
    int mTabHeight = 0;
    int mCaptionMargin = 10;
};

class TPageControlEx final : public QTabWidget {
public:
    explicit TPageControlEx(QWidget* parent, TTabStyle style = TTabStyle::Tabs);
    TOwnTabBar* Bar() const { return static_cast<TOwnTabBar*>(tabBar()); }
};

// The own tab bar of a page control made as a TPageControlEx; null for any other.
TOwnTabBar* OwnTabBar(const QTabWidget* control);

// The picture a page shows on its tab, an index of the theme's tab pictures (-1: none).
void SetImageIndex(QWidget* page, int index);
int ImageIndex(const QWidget* page);

// Paints one tab: filled with `back` when it is the current tab, else with the theme's colour
// of the other tabs; the caption 32 pixels in when pictures are given, 10 when not, centred
// in height; the page's picture from the list at the offset the tab style asks for.
void pcDrawTab(QPainter& canvas, const QTabWidget& control, int tabIndex, TColor back, const QString& caption,
               const TThemeImageList* pictures, const QRect& rect);
