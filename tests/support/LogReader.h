#pragma once
// Reads "Logs.dat" back for the tests: checks the byte-order mark and the markers of every
// record and unscrambles each record's text.
#include <QString>
#include <QStringList>

struct TLogContent {
    bool Ok = false;          // byte-order mark and every record well formed
    QString Error;            // what was wrong otherwise
    QStringList Records;      // unscrambled texts, one per record, in file order
};

TLogContent ReadLogFile(const QString& path);
// Reads the log of `folder`: Logs.dat, or the one packed in Logs.zip once the log is closed.
TLogContent ReadLogFolder(const QString& folder);
// Reads the log packed in `archive`, unpacked into `folder` (which it leaves there).
TLogContent ReadLogArchive(const QString& archive, const QString& folder);
QString UnscrambleWide(const QString& scrambled);
