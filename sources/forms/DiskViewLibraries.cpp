// "Libraries": the user's own folders, as the desktop names them (user-dirs.dirs), and the
// cloud folders of the settings that exist in the home folder. These folders need not lie in
// the home folder, so each node is named by its whole path.
#include "sources/forms/DiskView.h"

#include "foundation/DiskInfo.h"
#include "settings/Settings.h"
#include "sources/forms/DiskViewParts.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct TLibrary {
    TTreeExNode* TDiskView::*Field;
    int32_t TextId;
    const char* English;
    int32_t Kind;
    QStandardPaths::StandardLocation Location;
};

constexpr TLibrary kLibraries[] = {
    {&TDiskView::DesktopNode, 11030, "Desktop", tenDesktopFolder, QStandardPaths::DesktopLocation},
    {&TDiskView::DocumentsNode, 11031, "Documents", tenDocuments, QStandardPaths::DocumentsLocation},
    {&TDiskView::PicturesNode, 11032, "Pictures", tenPictures, QStandardPaths::PicturesLocation},
    {&TDiskView::MoviesNode, 11033, "Movies", tenMovies, QStandardPaths::MoviesLocation},
    {&TDiskView::MusicNode, 11034, "Music", tenMusic, QStandardPaths::MusicLocation},
    {&TDiskView::DownloadsNode, 11035, "Downloads", tenDownloads, QStandardPaths::DownloadLocation},
};

struct TCloud {
    TTreeExNode* TDiskView::*Field;
    const char* Caption; // null: the setting's value
    int32_t Kind;
    TSettingText* Setting;
};

const TCloud kClouds[] = {
    {&TDiskView::OneDriveNode, "OneDrive", tenOneDrive, &settings::CloudOneDrive},
    {&TDiskView::DropBoxNode, "DropBox", tenDropBox, &settings::CloudDropBox},
    {&TDiskView::GoogleDriveNode, "Google Drive", tenGoogleDrive, &settings::CloudGoogleDrive},
    {&TDiskView::ICloudDriveNode, "iCloud Drive", tenICloudDrive, &settings::CloudICloudDrive},
    {&TDiskView::CloudX0Node, nullptr, tenCloudFolder, &settings::CloudCloudX0},
    {&TDiskView::CloudX1Node, nullptr, tenCloudFolder, &settings::CloudCloudX1},
};

// A library node opens, lists its files and stands for its own folder when ticked.
TTreeExNodeOptions LibraryOptions()
{
    TTreeExNodeOptions options;
    options.PathRoot = true;
    options.Expandable = true;
    options.NotifySelect = true;
    return options;
}

// A folder on a share (a cloud folder is often one) is not asked: its server may keep the window
// waiting. Its node comes, and lists what the share holds once it answers.
bool IsFolderHere(const QString& folder)
{
    return MayStopAnswering(folder) || QFileInfo(folder).isDir();
}

} // namespace

void TDiskView::Libraries()
{
    diskview::LogInit(__func__, QStringLiteral("Begin Step"));
    for (const TLibrary& library : kLibraries) {
        const QString folder = QStandardPaths::writableLocation(library.Location);
        TTreeExNode*& node = this->*library.Field;
        node = nullptr;
        if (folder.isEmpty() || !IsFolderHere(folder)) continue;
        node = Tree->AddNode(LibrariesNode, library.Kind, diskview::Caption(library.TextId, library.English),
                             QDir::cleanPath(folder), QString(), LibraryOptions());
    }
    for (const TCloud& cloud : kClouds) {
        const QString value = cloud.Setting->Get();
        TTreeExNode*& node = this->*cloud.Field;
        node = nullptr;
        if (value.isEmpty()) continue;
        const QString folder = QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + value);
        if (!IsFolderHere(folder)) continue;
        const QString caption = cloud.Caption ? QString::fromUtf8(cloud.Caption) : value;
        node = Tree->AddNode(LibrariesNode, cloud.Kind, caption, folder, QString(), LibraryOptions());
    }
    diskview::LogInit(__func__, QStringLiteral("End Step"));
}

void TDiskView::ClearLibraryNodes()
{
    LibrariesNode = nullptr;
    for (const TLibrary& library : kLibraries) this->*library.Field = nullptr;
    for (const TCloud& cloud : kClouds) this->*cloud.Field = nullptr;
}

void TDiskView::TranslateLibraryCaptions()
{
    for (const TLibrary& library : kLibraries)
        if (TTreeExNode* node = this->*library.Field)
            node->SetCaption(diskview::Caption(library.TextId, library.English));
    // The cloud folders show their folder's name once the texts are loaded.
    for (const TCloud& cloud : kClouds)
        if (TTreeExNode* node = this->*cloud.Field) node->SetCaption(cloud.Setting->Get());
}
