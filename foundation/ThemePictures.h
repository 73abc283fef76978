#pragma once
// The current theme's pictures for the windows that live below the theme engine (the
// identification window, the full-screen view). The theme object is their source, handed to
// the windows when they are made; without a source every list is empty and every picture
// null, and the windows draw nothing in their place. Main thread only, like the painters that ask.
#include <QPixmap>
#include <QString>

#include <cstdint>

// The theme's image lists, in the order the theme engine creates them.
enum class TThemeList : int32_t {
    Start,        // 140 x 47: the Start button's disabled, hot, normal and pressed states
    MainTabs,     // 24 x 24: the main window's tab icons 0 to 8
    ProgressCell, // 66 x 66: the frames of the busy animation
    Progress,     // 181 x 14: the progress picture
    IconGPNormal, // 48 x 60: a group's media-type icon, index = media type
    IconGPSmall,  // 24 x 30: the same, small
    Tab,          // 200 x 40: a search's tab button
    TabClose,     // 18 x 18: the close mark of a search's tab button
    IconCells,    // 16 x 16: the anomaly mark of an item cell
};
inline constexpr int32_t kThemeListCount = 9;

// Indexes the painters rely on. A list whose theme lacks a file is shorter: the pictures
// after the gap move down, and an index past the end answers a null picture.
namespace themeimg {
inline constexpr int32_t kTabDefault = 0;
inline constexpr int32_t kTabSelected = 1;
inline constexpr int32_t kTabRollover = 2;
inline constexpr int32_t kTabCloseDefault = 0;
inline constexpr int32_t kTabCloseRollover = 1;
inline constexpr int32_t kTabCloseDown = 2;
} // namespace themeimg

class IThemePictures {
public:
    virtual ~IThemePictures() = default;
    virtual int32_t ImageCount(TThemeList list) const = 0;
    virtual QPixmap Image(TThemeList list, int32_t index) const = 0;
    // A picture file of the current theme's folder, its path relative to it with "/"
    // ("Common/PrepareGroupPool/imNumFiles.png"); null when it cannot be loaded.
    virtual QPixmap LoadPicture(const QString& relativePath) const = 0;
};

// The source's pictures; a null source has none.
int32_t ThemeImageCount(const IThemePictures* source, TThemeList list);
// Null when the list has no such image.
QPixmap ThemeImage(const IThemePictures* source, TThemeList list, int32_t index);
QPixmap LoadThemePicture(const IThemePictures* source, const QString& relativePath);
