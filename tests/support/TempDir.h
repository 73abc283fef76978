#pragma once
// A temporary folder for one test, removed with everything below it afterwards, whatever the
// names and modes the test gave what it made there.
#include "support/RemoveTree.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

class TTestDir {
public:
    TTestDir() { mDir.setAutoRemove(false); }
    // Below the given folder instead of the temp folder.
    explicit TTestDir(const QString& parent) : mDir(parent + QStringLiteral("/sorvane-test-XXXXXX"))
    {
        mDir.setAutoRemove(false);
    }
    ~TTestDir()
    {
        if (mDir.isValid()) RemoveTree(QFile::encodeName(mDir.path()));
    }
    TTestDir(const TTestDir&) = delete;
    TTestDir& operator=(const TTestDir&) = delete;
    bool IsValid() const { return mDir.isValid(); }
    QString Path() const { return mDir.path(); }
    QString File(const QString& name) const { return mDir.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir mDir;
};

// Gives the process a runtime folder of its own below `root` (a test program's temporary folder,
// removed at its end): without one, Qt and the program's locks make theirs in the system's
// temporary folder, where they would stay.
inline void UseRuntimeFolderBelow(const QByteArray& root)
{
    if (mkdir((root + "/runtime").constData(), 0700) == 0) qputenv("XDG_RUNTIME_DIR", root + "/runtime");
}
