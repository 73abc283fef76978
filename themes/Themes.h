#pragma once
// Theme values that windows read each time they are built. Colours are 0x00BBGGRR values, the
// form the theme files store; every one is 0 until a theme is loaded. Main thread only, like
// the windows that read them.
#include <QColor>

#include <cstdint>

using TColor = uint32_t;

// The message box: its top band, the area below it and the band's text. Equal back colours
// mean "no theme": the box keeps the system's colours.
extern TColor ColorMsgBoxTopBack;
extern TColor ColorMsgBoxBottomBack;
extern TColor ColorMsgBoxTopFont;

QColor ColorToQColor(TColor color);
