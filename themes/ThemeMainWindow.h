#pragma once
// What a theme load writes into the main window: its pictures, the glyphs of its speed
// buttons, the background of the templates every search page copies, and a nudge that makes
// the sensitivity slider repaint. The main window implements it; the theme object only calls
// it. Widget-free. Main thread only.
#include "foundation/DialogColors.h"

#include <QPixmap>

enum class TMainImage {
    imgRibbon,
    imScanConfig,
    imLeftRef,
    imScanResultLeft,
    imParamsLeft,
    imAboutLeft,
    imHelpLeft,
    imProgressRef,
};

enum class TMainGlyph {
    sbImages,
    sbVideos,
    sbAudios,
    sbPauseContinueRef,
    sbStopRef,
    sbFilterFTimageRef,
    sbFilterFTvideoRef,
    sbFilterFTaudioRef,
};

class IThemeMainWindow {
public:
    virtual ~IThemeMainWindow() = default;
    // A null picture clears the image (or the button's glyph).
    virtual void SetImage(TMainImage image, const QPixmap& picture) = 0;
    virtual void SetGlyph(TMainGlyph button, const QPixmap& glyph) = 0;
    // The background of the template panel pRightRef and the template grid dgScanRef.
    virtual void SetTemplateBackColor(TColor color) = 0;
    // Hides and shows tbSensibility's slider so that it repaints in the new colours.
    virtual void RefreshSensibilitySlider() = 0;
};
