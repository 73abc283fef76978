#pragma once
// Where the program finds its shipped files and keeps its own. These functions only compute
// texts; start-up creates the folders. The settings key and the data folder end in the build
// key, so the two builds never share settings, data or unpacked libraries.
#include "foundation/BuildInfo.h"

#include <QString>

// The running program file, and the folder that holds it.
QString GetExePath();
QString GetExeDir();
QString Get7zPath();
// The root folder of the typed settings store.
QString GetRegKeyRoot();
QString GetAppDataDir();
QString GetAppTempDir(const QString& subfolder = QString());
QString GetMovedDir();
// Where file jobs record the private names their files take for a moment, for the next start.
QString GetPrivateNamesDir();
QString GetCacheDir(const QString& subfolder = QString());
// Read from the environment on every call.
QString GetTempGuidDir();

// The same places for a given build, computed afresh (what the cached ones above use).
QString GetRegKeyRootFor(const TBuildInfo& build);
QString GetAppDataDirFor(const TBuildInfo& build);
QString GetTempGuidDirFor(const TBuildInfo& build);

// The system's temporary folder: $TMPDIR, else /tmp.
QString GetSystemTempDir();
