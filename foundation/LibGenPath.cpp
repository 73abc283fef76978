/*
 * Cuts, joins and compares paths purely as text, and sorts folders into system and ordinary ones.
 * Comparisons first bring both sides to a trailing slash, so that a prefix test stops at whole
 * folder names. The system test builds an ordered rule list from the user's folders on its first
 * call and keeps it, and the first rule that holds a path decides. The home folder and the shared
 * profile folder are likewise worked out once and kept for the life of the process.
 */
#include "foundation/LibGenPath.h"

#include "foundation/LibSpec.h"
#include "platform/FileName.h"

#include <QDir>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace {

const QChar kSep = QLatin1Char('/');

QString WithSlash(const QString& path)
{
    if (path.isEmpty()) return QString(kSep);
    return path.endsWith(kSep) ? path : path + kSep;
}

// The user's home folder from the user database; $HOME when the entry cannot be read.
QString HomeFromUserDatabase()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also gives 0, but leaves found null, so both are tested. The strings
    // of the entry lie in buffer, so the name has to be converted before the function returns.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return FileNameFromBytes(QByteArray(found->pw_dir));
    return QDir::homePath();
}

} // namespace

// Nothing is left for a folder directly below the root: "/a" gives an empty text, not "/".
QString ExtractDirPart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(kSep);
    return slash < 0 ? QString() : path.left(slash);
}

// A trailing slash uses up one step: "/a/b/" gives "/a/b" for n = 1 and "/a" for n = 2. With n of
// 0 or less the path comes back unchanged.
QString ExtractParentDir(const QString& path, int n)
{
    QString result = path;
    for (int i = 0; i < n; ++i) {
        const qsizetype slash = result.lastIndexOf(kSep);
        if (slash < 0) return QString();
        result.truncate(slash);
    }
    return result;
}

// The leading slash of an absolute path counts as the first, so "/home/ann/x" gives an empty text
// for level 1, "/home" for level 2 and "/home/ann" for level 3.
QString GetPathPrefixByLevel(const QString& path, int level)
{
    if (level <= 0) return QString();
    qsizetype from = 0;
    for (int i = 0; i < level; ++i) {
        const qsizetype slash = path.indexOf(kSep, from);
        if (slash < 0) return path;
        if (i == level - 1) return path.left(slash);
        from = slash + 1;
    }
    return path;
}

// Only text is compared: "..", doubled slashes and symbolic links are not resolved. An unknown
// mode gives false.
bool ComparePaths(const QString& first, const QString& second, int mode)
{
    const QString a = WithSlash(first);
    const QString b = WithSlash(second);
    if (mode == kPathsEqual) return a == b;
    if (mode == kPathContains) return b.startsWith(a);
    return false;
}

int PathRelation(const QString& folder, const QString& path)
{
    const QString a = WithSlash(folder);
    const QString b = WithSlash(path);
    // Equality has to be tested first, because equal paths would also pass both prefix tests
    // below.
    if (a == b) return 3;
    if (b.startsWith(a)) return -1;
    if (a.startsWith(b)) return 1;
    return 0;
}

// Works in place, one character for one, so the length of the text stays the same.
void ReplaceInvalidFileNameChars(QString& text, QChar replacement)
{
    static const QString kInvalid = QStringLiteral("\\:*?<>|\"");
    for (QChar& c : text)
        if (kInvalid.contains(c)) c = replacement;
}

bool IsInAllUsersFolder(const QString& folder)
{
    static const QString allUsers = ExtractParentDir(QDir::homePath(), 1) + QStringLiteral("/All Users/");
    return ComparePaths(allUsers, folder, kPathContains);
}

// Turns the candidate places into cleaned absolute folders with a trailing slash, keeping their
// order. For a home of /home/ann, /home/ann/x meets the home rule and is ordinary, while /home/bob
// falls through to the /home rule and is a system folder. In the same way /var/tmp has to stand
// before /var.
std::vector<TFolderRule> BuildSystemFolderRules(const TUserFolders& user)
{
    // Order matters: the user's own places come before the roots that hold them.
    const std::pair<QString, bool> wanted[] = {
        {user.Temp, false},
        {QStringLiteral("/tmp"), false},
        {QStringLiteral("/var/tmp"), false},
        {user.ConfigHome, true},
        {user.DataHome, true},
        {user.Home, false},
        // Other users' homes: the folder that holds the user's own.
        {GetPathPrefixByLevel(user.Home, 2), true},
        {QStringLiteral("/bin"), true},
        {QStringLiteral("/boot"), true},
        {QStringLiteral("/dev"), true},
        {QStringLiteral("/etc"), true},
        {QStringLiteral("/lib"), true},
        {QStringLiteral("/lib32"), true},
        {QStringLiteral("/lib64"), true},
        {QStringLiteral("/libx32"), true},
        {QStringLiteral("/lost+found"), true},
        {QStringLiteral("/opt"), true},
        {QStringLiteral("/proc"), true},
        {QStringLiteral("/root"), true},
        {QStringLiteral("/run"), true},
        {QStringLiteral("/sbin"), true},
        {QStringLiteral("/snap"), true},
        {QStringLiteral("/sys"), true},
        {QStringLiteral("/usr"), true},
        {QStringLiteral("/var"), true},
    };
    std::vector<TFolderRule> rules;
    for (const auto& [folder, system] : wanted) {
        // An unset place, or one that is the root, would decide for every path.
        const QString clean = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
        // Relative places are dropped too, since the prefix test only makes sense from the root.
        if (clean.isEmpty() || clean == QString(kSep) || !clean.startsWith(kSep)) continue;
        rules.push_back({WithSlash(clean), system});
    }
    return rules;
}

bool MatchSystemFolderRules(const std::vector<TFolderRule>& rules, const QString& folder)
{
    const QString path = WithSlash(folder);
    // A folder equal to the rule's own also matches, as both end in a slash. An empty folder
    // becomes "/", which no built rule holds, so it is not a system folder.
    for (const TFolderRule& rule : rules)
        if (path.startsWith(rule.Folder)) return rule.System;
    return false;
}

bool IsSystemFolder(const QString& folder)
{
    // The home here comes from QDir::homePath(), which follows $HOME, whereas GetUsersFolder asks
    // the user database first, so the two can differ.
    static const std::vector<TFolderRule> rules = BuildSystemFolderRules(
        {QDir::homePath(), GetSystemTempDir(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
         QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)});
    return MatchSystemFolderRules(rules, folder);
}

QString GetUsersFolder()
{
    static const QString folder = HomeFromUserDatabase();
    return folder;
}

QString GetUserSubFolder(const QString& name)
{
    return GetUsersFolder() + kSep + name;
}

bool IsWpdPath(const QString& path) { return path.startsWith(kWpdPrefix); }

// An empty folder gives "/name", a path from the root.
QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}
