#pragma once
// A temporary folder for one test, removed with everything below it afterwards.
#include <QString>
#include <QTemporaryDir>

class TTestDir {
public:
    TTestDir() { mDir.setAutoRemove(true); }
    QString Path() const { return mDir.path(); }
    QString File(const QString& name) const { return mDir.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir mDir;
};
