/*
 * Computes the program's file locations from the environment, the running executable and the
 * build's key texts. The functions taking a build compute their path afresh, while the data folder
 * is fixed at first use and the temporary, cache, moved and private-names folders hang below it. A
 * later change of XDG_DATA_HOME therefore does not move them, whereas the settings root and the
 * GUID folder follow the environment on each call.
 */
#include "foundation/LibSpec.h"

#include "foundation/Charcrypt.h"
#include "platform/FileName.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Maker and product, kept scrambled in the program file.
constexpr auto kMaker = charcrypt::Stored8("Murelto", 0x3C);
constexpr auto kProduct = charcrypt::Stored8("Sorvane", 0xB7);

QString Maker() { return QString::fromLatin1(CharCryptDecode(kMaker.Bytes.data())); }
QString Product() { return QString::fromLatin1(CharCryptDecode(kProduct.Bytes.data())); }

QString EnvFolder(const char* name, const char* fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(name);
    // A relative value counts as unset, so the result does not depend on the current folder.
    if (!value.isEmpty() && value.startsWith(QLatin1Char('/'))) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome));
}

QString Join(const QString& a, const QString& b) { return b.isEmpty() ? a : a + QLatin1Char('/') + b; }

// Filled once, race-free (static initialisation of a local is thread-safe).
const QString& DataDirStored()
{
    static const QString dir = GetAppDataDirFor(CurrentBuild());
    return dir;
}

} // namespace

QString GetExePath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the length has to go along with the buffer. A failed
    // call gives an empty text.
    return n > 0 ? FileNameFromBytes(buf, n) : QString();
}

QString GetExeDir()
{
    // One pass can leave a match behind: "/a/././b" first becomes "/a/./b" and only then "/a/b".
    QString path = GetExePath();
    while (path.contains(QStringLiteral("/./"))) path.replace(QStringLiteral("/./"), QStringLiteral("/"));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A program directly below the root has its slash at 0 and an empty path has none (-1); both
    // give "/".
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

QString Get7zPath()
{
    const QString own = GetExeDir() + QStringLiteral("/Zip/7zz");
    if (QFileInfo(own).isExecutable()) return own;
    const QString system = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    // With neither program found the bundled path is returned, so the result is not empty but may
    // name a missing file.
    return system.isEmpty() ? own : system;
}

QString GetRegKeyRootFor(const TBuildInfo& build)
{
    return EnvFolder("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + Maker() + QLatin1Char('/') + Product() +
           QLatin1Char('/') + QLatin1String(build.BuildKey);
}

QString GetAppDataDirFor(const TBuildInfo& build)
{
    return EnvFolder("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + Maker() + QLatin1Char('/') + Product() +
           QLatin1Char('/') + QLatin1String(build.BuildKey);
}

QString GetSystemTempDir()
{
    const QString value = qEnvironmentVariable("TMPDIR");
    if (!value.isEmpty() && value.startsWith(QLatin1Char('/'))) return QDir::cleanPath(value);
    return QStringLiteral("/tmp");
}

QString GetTempGuidDirFor(const TBuildInfo& build)
{
    return GetSystemTempDir() + QLatin1Char('/') + QLatin1String(build.Guid);
}

QString GetRegKeyRoot() { return GetRegKeyRootFor(CurrentBuild()); }
QString GetAppDataDir() { return DataDirStored(); }

QString GetAppTempDir(const QString& subfolder)
{
    // Only the base is kept between calls; the subfolder is joined on each time.
    static const QString dir = DataDirStored() + QStringLiteral("/Temp");
    return Join(dir, subfolder);
}

QString GetPrivateNamesDir() { return DataDirStored() + QStringLiteral("/PrivateNames"); }

QString GetMovedDir()
{
    static const QString dir = DataDirStored() + QStringLiteral("/Moved");
    return dir;
}

QString GetCacheDir(const QString& subfolder)
{
    static const QString dir = DataDirStored() + QStringLiteral("/Cache");
    return Join(dir, subfolder);
}

QString GetTempGuidDir() { return GetTempGuidDirFor(CurrentBuild()); }
