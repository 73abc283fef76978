// The palette step of a theme load. A theme's colours are fixed, not relative to the desktop's:
// drawn over the desktop's palette they would stand against it (a light theme's dark texts on a
// dark desktop's panels). So the theme gives the whole palette the window draws on, every role
// of every group, and no colour of the desktop's is left in it.
#include "themes/Themes.h"

#include <QApplication>

namespace {

// Half of the one colour and half of the other: a text greyed on its background.
QColor Between(const QColor& a, const QColor& b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

} // namespace

QPalette TTheme::Palette()
{
    const QColor window = ColorToQColor(ColorMainBack);
    const QColor windowText = ColorToQColor(ColorModeFont);
    const QColor base = ColorToQColor(ColorCellBack);
    const QColor text = ColorToQColor(ColorColumnFont);
    const QColor button = ColorToQColor(ColorTabNotSelectedBack);
    const QColor buttonText = ColorToQColor(ColorTabNotSelectedFont);
    const QColor selected = ColorToQColor(ColorTabSelectedMainBack);
    const QColor selectedText = ColorToQColor(ColorTabSelectedFont);
    const QColor link = ColorToQColor(ColorTitle2Font);
    const struct {
        QPalette::ColorRole Role;
        QColor Colour;
        QColor Disabled;
    } roles[] = {
        {QPalette::Window, window, window},
        {QPalette::WindowText, windowText, Between(windowText, window)},
        {QPalette::Base, base, window},
        {QPalette::AlternateBase, ColorToQColor(ColorCellFixedBack), window},
        {QPalette::Text, text, Between(text, base)},
        {QPalette::PlaceholderText, ColorToQColor(ColorMessageFont), Between(text, base)},
        {QPalette::Button, button, button},
        {QPalette::ButtonText, buttonText, Between(buttonText, button)},
        {QPalette::BrightText, selectedText, selectedText},
        {QPalette::Light, button.lighter(150), button.lighter(150)},
        {QPalette::Midlight, button.lighter(125), button.lighter(125)},
        {QPalette::Mid, button.darker(150), button.darker(150)},
        {QPalette::Dark, button.darker(200), button.darker(200)},
        {QPalette::Shadow, button.darker(400), button.darker(400)},
        {QPalette::Highlight, selected, Between(selected, window)},
        {QPalette::HighlightedText, selectedText, selectedText},
        {QPalette::Link, link, Between(link, window)},
        {QPalette::LinkVisited, link, Between(link, window)},
        {QPalette::ToolTipBase, ColorToQColor(ColorCellHintBack), ColorToQColor(ColorCellHintBack)},
        {QPalette::ToolTipText, ColorToQColor(ColorCellHintFont), ColorToQColor(ColorCellHintFont)},
    };
    QPalette palette;
    for (const auto& r : roles) {
        palette.setColor(QPalette::Active, r.Role, r.Colour);
        palette.setColor(QPalette::Inactive, r.Role, r.Colour);
        palette.setColor(QPalette::Disabled, r.Role, r.Disabled);
    }
    return palette;
}

void TTheme::PutPaletteInForce()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!mDesktopPalette) mDesktopPalette = std::make_unique<QPalette>(QApplication::palette());
    QApplication::setPalette(Palette());
}

void TTheme::RestoreDesktopPalette()
{
    if (!mDesktopPalette || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QApplication::setPalette(*mDesktopPalette);
    mDesktopPalette.reset();
}
