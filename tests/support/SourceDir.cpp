#include "support/SourceDir.h"

#include <QDir>
#include <QFileInfo>

// Found from the running program by the build's relative path, not compiled in as an absolute
// one: then every clone compiles this unit alike and the compiler cache serves it anywhere.
QString TestProgramDir() { return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path(); }

QString TestSourceDir()
{
    return QDir::cleanPath(TestProgramDir() + QStringLiteral("/" SORVANE_SOURCE_FROM_PROGRAM));
}
