#pragma once
// A temporary folder for one test, removed with everything below it afterwards, whatever the
// names and modes the test gave what it made there.
#include "support/RemoveTree.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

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
