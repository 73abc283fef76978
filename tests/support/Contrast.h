#pragma once
// WCAG's relative luminance and contrast ratio, and the palette of a dark desktop, for the tests
// that hold what is drawn to them.
#include <QColor>
#include <QPalette>

#include <algorithm>
#include <cmath>

inline double Luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

inline double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The palette of a dark desktop theme (Adwaita's dark colours), every role of every group.
inline QPalette DarkDesktop()
{
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x24, 0x24, 0x24));
    const struct {
        QPalette::ColorRole Role;
        QRgb Colour;
    } roles[] = {
        {QPalette::Window, 0x242424},       {QPalette::WindowText, 0xeeeeec},  {QPalette::Base, 0x1e1e1e},
        {QPalette::AlternateBase, 0x2a2a2a}, {QPalette::Text, 0xeeeeec},       {QPalette::Button, 0x353535},
        {QPalette::ButtonText, 0xeeeeec},   {QPalette::Highlight, 0x15539e},   {QPalette::HighlightedText, 0xffffff},
        {QPalette::ToolTipBase, 0x242424},  {QPalette::ToolTipText, 0xeeeeec}, {QPalette::PlaceholderText, 0x919190},
        {QPalette::Link, 0x8ab4f8},         {QPalette::BrightText, 0xffffff},
    };
    for (const auto& r : roles)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            dark.setColor(group, r.Role, QColor(r.Colour));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x7b, 0x7b, 0x7b));
    return dark;
}
