#pragma once
// Path arithmetic on POSIX paths ('/' is the only separator, comparisons are case-sensitive),
// the portable-device prefix, and the two folder classifications that the scan walk and the
// file jobs use.
// Before a comparison a path gets a trailing '/' (an empty text becomes "/"), so /a is not
// inside /ab. The classification caches are filled once, on first use, race-free (local
// statics), from the environment of that moment; after that every call only reads.
#include <QString>

#include <vector>

// Portable devices: their paths carry a prefix that no file-system path has.
inline const QString kWpdPrefix = QStringLiteral("#");
// True when the path begins with the portable-device prefix (case-sensitive); false for "".
bool IsWpdPath(const QString& path);

// The text before the last '/'; empty when there is none.
QString ExtractDirPart(const QString& path);
// The path cut before its last '/', n times (a trailing '/' counts); empty when none is left.
QString ExtractParentDir(const QString& path, int n);
// The text before the level-th '/' from the start; the whole path when it has fewer; "" for 0.
QString GetPathPrefixByLevel(const QString& path, int level);

constexpr int kPathsEqual = 0;
constexpr int kPathContains = 1;
// kPathsEqual: the same folder; kPathContains: second is first or a folder inside it.
bool ComparePaths(const QString& first, const QString& second, int mode);
// -1 path strictly inside folder, 1 folder strictly inside path, 3 the same, 0 otherwise.
int PathRelation(const QString& folder, const QString& path);

// Replaces the characters that names on other systems' disks may not hold; '/' stays.
void ReplaceInvalidFileNameChars(QString& text, QChar replacement);

// Inside the shared profile folder beside the user's home ("<home's parent>/All Users/").
bool IsInAllUsersFolder(const QString& folder);
// A folder of the system or of another user, which searches and clean-ups leave alone.
bool IsSystemFolder(const QString& folder);
// The current user's home folder as the user database names it.
QString GetUsersFolder();
QString GetUserSubFolder(const QString& name);

// The classification behind IsSystemFolder: the first rule whose folder holds a path
// decides; no rule holds it: not a system folder.
struct TFolderRule {
    QString Folder; // with its trailing '/'
    bool System = false;
};
struct TUserFolders {
    QString Home;
    QString Temp;
    QString ConfigHome;
    QString DataHome;
};
std::vector<TFolderRule> BuildSystemFolderRules(const TUserFolders& user);
bool MatchSystemFolderRules(const std::vector<TFolderRule>& rules, const QString& folder);

// "folder/name", without doubling the separator after "/".
QString JoinPath(const QString& folder, const QString& name);
