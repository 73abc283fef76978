#pragma once
// The theme's colours of the program's dialogs, which the message box and the other dialogs
// read each time they are built. Colours are 0x00BBGGRR values, the form the theme files
// store; every one is 0 until a theme is loaded. Loading a theme (themes/) writes them; the
// dialogs live below the theme engine and only read them. Main thread only, like the windows.
#include <QColor>

#include <cstdint>

using TColor = uint32_t;

// The top band, the area below it and the band's text. Equal back colours mean "no theme":
// the box keeps the system's colours.
extern TColor ColorMsgBoxTopBack;
extern TColor ColorMsgBoxBottomBack;
extern TColor ColorMsgBoxTopFont;

QColor ColorToQColor(TColor color);
