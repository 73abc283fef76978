#pragma once
// The themes the program ships, put where the start would have put them for a test's window.
#include "startup/InitExeSteps.h"
#include "support/SourceDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

// The shipped themes where the start would have put them; what this put there goes again.
class TShippedThemes {
public:
    TShippedThemes()
    {
        const QString source = TestSourceDir() + QStringLiteral("/resources/themes");
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = mTarget + file.mid(source.size());
            if (QFileInfo::exists(copy)) continue; // put there by the run already
            mMade << copy;
            EXPECT_TRUE(QDir().mkpath(QFileInfo(copy).path()) && QFile::copy(file, copy)) << copy.toStdString();
        }
    }
    ~TShippedThemes()
    {
        for (const QString& file : mMade) QFile::remove(file);
    }

private:
    QString mTarget = GetThemesFolder();
    QStringList mMade;
};

