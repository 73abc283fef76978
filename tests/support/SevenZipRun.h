#pragma once
// Runs the 7-Zip program the way a user's other tools would, to make or change an archive
// behind the program's back.
#include "foundation/LibSpec.h"
#include "support/Patience.h"

#include <QProcess>
#include <QString>
#include <QStringList>

inline bool SevenZip(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(Get7zPath(), arguments);
    return p.waitForFinished(kHangMs) && p.exitCode() == 0;
}
