#pragma once
// What the folder tree's source files share among themselves.
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdint>
#include <vector>

namespace diskview {

// A caption by its string id; the English text while no language is loaded.
QString Caption(int32_t id, const char* english);
// An Init entry of the folder tree's log.
void LogInit(const char* function, const QString& message, const QString& detail = QString());

// One entry of a folder, a link by what it points to. St is read for a file, a link and an
// entry whose kind the listing did not tell; a folder's is left empty.
struct TListedEntry {
    QString Name;
    struct stat St {};
    bool Folder = false;
    bool Link = false;
};
// The sub-folders of the folder at `path`, and its other entries when withFiles; false when it
// cannot be listed (an empty path neither).
bool ReadFolder(const QString& path, bool withFiles, std::vector<TListedEntry>& out);

// The sub-folders of one listing, a link by what it points to.
struct TSubFolders {
    QSet<QString> Present;  // every folder, by name
    QStringList Addable;    // those a change report may add, in listing order: hidden ones never
};
// False when the folder cannot be listed. showLinks: whether links to folders may be added.
bool ReadSubFolders(const QString& path, bool showLinks, TSubFolders& out);

} // namespace diskview
