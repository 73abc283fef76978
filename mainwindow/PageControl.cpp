/*
 * Draws the tabs of a page control either by the style or by a painter the window binds.
 * TPageControlEx puts a TOwnTabBar in place of the stock bar; the bar's setters store a value and
 * force a new layout, and its paintEvent calls the bound painter tab by tab. pcDrawTab does the
 * work of such a painter: it finds the tab's picture through the index that SetImageIndex left on
 * the page.
 */
#include "mainwindow/PageControl.h"

#include "foundation/forms/FocusFrame.h"

#include "themes/Themes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

TOwnTabBar::TOwnTabBar(QWidget* parent) : QTabBar(parent) {}

void TOwnTabBar::SetDrawTab(TDrawTab painter)
{
    mDrawTab = std::move(painter);
    Relayout();
}

void TOwnTabBar::SetOwnerDraw(bool on)
{
    if (mOwnerDraw == on) return;
    mOwnerDraw = on;
    Relayout();
}

void TOwnTabBar::SetTabHeight(int height)
{
    if (mTabHeight == height) return;
    mTabHeight = height;
    Relayout();
}

void TOwnTabBar::SetCaptionMargin(int margin)
{
    if (mCaptionMargin == margin) return;
    mCaptionMargin = margin;
    Relayout();
}

// The bar measures its tabs again on a change of style, and so does the page control.
void TOwnTabBar::Relayout()
{
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(this, &change);
    if (parentWidget()) QCoreApplication::sendEvent(parentWidget(), &change);
    update();
}

QSize TOwnTabBar::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    if (Painted()) {
        // Room for the caption after its margin, and as much again after it.
        const int text = fontMetrics().horizontalAdvance(tabText(index));
        // With a margin of 32 and a caption 100 pixels wide the tab is at least 142 wide; a larger
        // hint from the style stands.
        size.setWidth(std::max(size.width(), mCaptionMargin + text + 10));
    }
    if (mTabHeight > 0) size.setHeight(mTabHeight);
    return size;
}

void TOwnTabBar::paintEvent(QPaintEvent* event)
{
    if (!Painted()) {
        QTabBar::paintEvent(event);
        return;
    }
    QPainter canvas(this);
    for (int i = 0; i < count(); ++i) {
        if (!isTabVisible(i)) continue;
        const QRect rect = tabRect(i);
        if (!rect.intersects(event->rect())) continue;
        // The painter may change pen and font; restoring keeps them from the next tab and from the
        // focus frame.
        canvas.save();
        mDrawTab(canvas, i, rect);
        canvas.restore();
    }
    // The keys choose among the tabs: the chosen one shows it.
    if (hasFocus() && currentIndex() >= 0) DrawFocusFrame(canvas, *this, tabRect(currentIndex()).adjusted(3, 3, -4, -4));
}

// Qt wants the tab bar replaced before the first tab is added, so it is done here; Bar() relies on
// it for its unchecked cast.
TPageControlEx::TPageControlEx(QWidget* parent, TTabStyle style) : QTabWidget(parent)
{
    auto* bar = new TOwnTabBar(this);
    bar->Style = style;
    setTabBar(bar);
}

TOwnTabBar* OwnTabBar(const QTabWidget* control)
{
    return control ? dynamic_cast<TOwnTabBar*>(control->tabBar()) : nullptr;
}

void SetImageIndex(QWidget* page, int index)
{
    page->setProperty("ImageIndex", index);
}

int ImageIndex(const QWidget* page)
{
    const QVariant index = page ? page->property("ImageIndex") : QVariant();
    // An unset property would convert to 0, which is an index like any other, so it is turned into
    // -1 first.
    return index.isValid() ? index.toInt() : -1;
}

void pcDrawTab(QPainter& canvas, const QTabWidget& control, int tabIndex, TColor back, const QString& caption,
               const TThemeImageList* pictures, const QRect& rect)
{
    // The bar's SetCaptionMargin has to be given the same 32 or 10, or the tab's width is measured
    // for another margin than the one drawn.
    const int margin = pictures ? 32 : 10;
    const bool current = tabIndex == control.currentIndex();
    const QColor brush = ColorToQColor(current ? back : ColorTabNotSelectedBack);
    const QColor pen = ColorToQColor(current ? ColorTabSelectedFont : ColorTabNotSelectedFont);
    const QFont font = control.tabBar()->font();
    const QFontMetrics metrics(font);
    const int textHeight = metrics.height();
    canvas.fillRect(rect, brush);
    canvas.setFont(font);
    canvas.setPen(pen);
    // drawText takes the baseline, hence the ascent added below. In a tab 30 high with text 16
    // high, the text's top is 6 under the tab's: (30 - 16) / 2 - 1.
    const int top = rect.top() + (rect.height() - textHeight) / 2 - 1;
    canvas.drawText(QPoint(rect.left() + margin, top + metrics.ascent()), caption);
    if (!pictures) return;
    const QPixmap picture = pictures->Image(ImageIndex(control.widget(tabIndex)));
    if (picture.isNull()) return;
    int dx = 0, dy = 0;
    const TOwnTabBar* bar = OwnTabBar(&control);
    switch (bar ? bar->Style : TTabStyle::Tabs) {
    case TTabStyle::Buttons:
    case TTabStyle::FlatButtons: dx = 4; break;
    case TTabStyle::Tabs:
        dx = current ? 10 : 6;
        dy = current ? 0 : 1;
        break;
    }
    canvas.drawPixmap(rect.left() + dx, rect.top() + dy + (rect.height() - pictures->Size().height()) / 2, picture);
}
