/*
 * Defines the shared dialog colours and unpacks them: 0x00FF8040 gives red 64, green 128, blue
 * 255.
 */
#include "foundation/DialogColors.h"

TColor ColorMsgBoxTopBack = 0;
TColor ColorMsgBoxBottomBack = 0;
TColor ColorMsgBoxTopFont = 0;

QColor ColorToQColor(TColor color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}
