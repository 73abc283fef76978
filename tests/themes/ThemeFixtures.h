#pragma once
// Fixtures of the theme tests: a complete theme folder drawn in the test (every picture at its
// size, filled with a colour of its own so that a test can tell which file a list holds), a
// configuration with a known picture key, a log read back afterwards, and a stand-in for the
// main window that records what a load writes into it.
#include "foundation/LibGenXor.h"
#include "foundation/Logs.h"
#include "foundation/ProgramConfig.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "themes/Themes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <map>
#include <memory>

namespace fixtures {

struct TPictureFile {
    const char* Path;
    int Width;
    int Height;
    const char* Format; // "PNG", "BMP", or "PNGX" (PNG stored scrambled)
};

// Every picture a theme can hold.
inline const std::vector<TPictureFile>& ThemePictureFiles()
{
    static const std::vector<TPictureFile> files = [] {
        std::vector<TPictureFile> all = {
            {"Common/Ribbon/Ribbon.pngx", 80, 20, "PNGX"},
            {"Common/imFond.png", 60, 30, "PNG"},
            {"Common/imFondGrey.png", 60, 30, "PNG"},
            {"Common/ModeChecked.png", 24, 24, "PNG"},
            {"Common/ModeUnchecked.png", 24, 24, "PNG"},
            {"Common/imScanConfig.png", 60, 20, "PNG"},
            {"Common/imLeftRef.png", 60, 20, "PNG"},
            {"Common/imXxxLeft.png", 60, 20, "PNG"},
            {"Common/SelectGP/Photos.bmp", 32, 32, "BMP"},
            {"Common/SelectGP/Videos.bmp", 32, 32, "BMP"},
            {"Common/SelectGP/Audios.bmp", 32, 32, "BMP"},
            {"Common/Start/0-Disabled.png", 140, 47, "PNG"},
            {"Common/Start/1-RollOver.png", 140, 47, "PNG"},
            {"Common/Start/2-Default.png", 140, 47, "PNG"},
            {"Common/Start/3-Down.png", 140, 47, "PNG"},
            {"Common/PrepareGroupPool/imNumFiles.png", 30, 34, "PNG"},
            {"Common/PrepareGroupPool/imNumItems.png", 30, 34, "PNG"},
            {"Scan/Progress/0-Normal.png", 181, 14, "PNG"},
            {"Scan/ilTab/0-Default.png", 200, 40, "PNG"},
            {"Scan/ilTab/1-Selected.png", 200, 40, "PNG"},
            {"Scan/ilTab/2-Rollover.png", 200, 40, "PNG"},
            {"Scan/ilTabClose/0-Default.png", 18, 18, "PNG"},
            {"Scan/ilTabClose/1-Rollover.png", 18, 18, "PNG"},
            {"Scan/ilTabClose/2-Down.png", 18, 18, "PNG"},
            {"Scan/IconCells/0-Anomaly.png", 16, 16, "PNG"},
            {"Scan/PauseStop/Pause.bmp", 24, 24, "BMP"},
            {"Scan/PauseStop/Stop.bmp", 24, 24, "BMP"},
            {"Scan/ilFilterGP/FilterImage.bmp", 24, 24, "BMP"},
            {"Scan/ilFilterGP/FiltersVideo.bmp", 24, 24, "BMP"},
            {"Scan/ilFilterGP/FiltersAudio.bmp", 24, 24, "BMP"},
        };
        static std::vector<QByteArray> names; // keeps the generated paths alive
        for (int i = 0; i <= 8; ++i) names.push_back(QByteArray("Common/MainTabs/") + QByteArray::number(i) + ".png");
        for (int i = 0; i <= 11; ++i)
            names.push_back(QByteArray("Scan/ProgressCell/") + QByteArray::number(i).rightJustified(2, '0') + ".png");
        for (const char* kind : {"0-FileX", "1-Image", "2-Video", "3-Audio"}) {
            names.push_back(QByteArray("Scan/ilIconGP/Normal/") + kind + ".png");
            names.push_back(QByteArray("Scan/ilIconGP/Small/") + kind + ".png");
        }
        for (const QByteArray& name : names) {
            const bool tab = name.startsWith("Common/MainTabs");
            const bool cell = name.startsWith("Scan/ProgressCell");
            const bool normal = name.contains("/Normal/");
            all.push_back({name.constData(), tab ? 24 : cell ? 66 : normal ? 48 : 24,
                           tab ? 24 : cell ? 66 : normal ? 60 : 30, "PNG"});
        }
        return all;
    }();
    return files;
}

// The colour a fixture picture is filled with: its own, told by its path.
inline QRgb FixtureColour(const QString& relative)
{
    const uint h = qHash(relative);
    return qRgb(static_cast<int>(h & 0xFF), static_cast<int>((h >> 8) & 0xFF), static_cast<int>((h >> 16) & 0xFF));
}

inline QRgb CornerOf(const QPixmap& picture)
{
    return picture.isNull() ? 0 : picture.toImage().pixel(0, 0) | 0xFF000000;
}

inline QByteArray EncodedPicture(const TPictureFile& file)
{
    QImage image(file.Width, file.Height, QImage::Format_RGB32);
    image.fill(FixtureColour(QLatin1String(file.Path)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, qstrcmp(file.Format, "BMP") == 0 ? "BMP" : "PNG");
    return bytes;
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// A complete theme folder; the ribbon is scrambled with `key`.
inline void WriteFixtureTheme(const QString& folder, const QByteArray& key)
{
    for (const TPictureFile& file : ThemePictureFiles()) {
        QByteArray bytes = EncodedPicture(file);
        if (qstrcmp(file.Format, "PNGX") == 0) XorStringWithKey(bytes, key);
        WriteBytes(folder + QLatin1Char('/') + QLatin1String(file.Path), bytes);
    }
}

// A configuration file with a picture key of its own, in force while the object lives.
class TConfigWithKey {
public:
    explicit TConfigWithKey(const QByteArray& key)
    {
        WriteBytes(mDir.File(QStringLiteral("sorvane.conf")),
                   QByteArray(progconf::kThemePictureKey) + '=' + key.toHex() + '\n');
        SetProgramConfigPath(mDir.File(QStringLiteral("sorvane.conf")));
    }
    ~TConfigWithKey() { SetProgramConfigPath(QString()); }

private:
    TTestDir mDir;
};

// What a load writes into the main window.
class TMainWindowDouble : public IThemeMainWindow {
public:
    void SetImage(TMainImage image, const QPixmap& picture) override { Images[image] = picture; }
    void SetGlyph(TMainGlyph button, const QPixmap& glyph) override { Glyphs[button] = glyph; }
    void SetTemplateBackColor(TColor color) override { TemplateBack = color; }
    void RefreshSensibilitySlider() override { ++SliderRefreshes; }

    std::map<TMainImage, QPixmap> Images;
    std::map<TMainGlyph, QPixmap> Glyphs;
    TColor TemplateBack = 0;
    int SliderRefreshes = 0;
};

} // namespace fixtures
