/*
 * Settles which checksum key the store runs with, before its data tables can be used. The state
 * that reading the key file returns decides the path: a key that was read is kept, and every other
 * state leads to deleting the tables and making a new key. Failing to write the key file is logged
 * but does not fail the call; failing to make a key does.
 */
#include "tablestore/DBLiteKey.h"

#include "foundation/Logs.h"
#include "tablestore/DBLiteFile.h"

#include <QDir>

// Cleaning the path drops a trailing slash, so "DB/" also gives "DB.key" and not a file ".key"
// inside the folder.
QString DatabaseKeyPath(const QString& folder) { return QDir::cleanPath(folder) + QStringLiteral(".key"); }

namespace {

// The line comes from the caller, so each entry points to where it was raised. An error of -1
// stands for entries that carry no error code.
void LogKey(int32_t line, const QString& message, int32_t level, const QString& path, int32_t error = -1)
{
    LogWrite(QLatin1String("DBLiteDesc"), line, "PrepareDatabaseKey", message, level, path, error);
}

// Why the data tables start afresh, for the log; empty when the key was read.
QString StartAfreshReason(TKeyFileState state)
{
    switch (state) {
    case TKeyFileState::Kept:
    case TKeyFileState::WithoutCheck:
        return QString();
    case TKeyFileState::Missing:
        return QStringLiteral("DBLite. No checksum key: the data tables start afresh.");
    case TKeyFileState::Damaged:
        return QStringLiteral("DBLite. The checksum key does not match its check value: a new key is made and the "
                              "stored checksums are dropped.");
    case TKeyFileState::NotAFile:
        return QStringLiteral("DBLite. The checksum key is not a regular file: it is not read, a new key takes its "
                              "place and the stored checksums are dropped.");
    case TKeyFileState::Folder:
        return QStringLiteral("DBLite. A folder stands where the checksum key is kept: no key can be kept, so every "
                              "start makes a new one and drops the stored checksums until the folder is removed.");
    }
    // Reached only by a value outside the listed states.
    return QString();
}

} // namespace

bool PrepareDatabaseKey(const QString& folder, const QString& backupFolder, const QStringList& dataTables,
                        TChecksumKey& key)
{
    const QString path = DatabaseKeyPath(folder);
    const TKeyFileState state = ReadChecksumKeyFile(path, key);
    if (state == TKeyFileState::Kept || state == TKeyFileState::WithoutCheck) {
        // An earlier build's key is taken as it is, once: it gets its check value now.
        if (state == TKeyFileState::WithoutCheck) {
            // Zero means written. After a failure the key already read still serves this run.
            if (const int32_t error = WriteChecksumKeyFile(path, key))
                LogKey(__LINE__, QStringLiteral("DBLite failed! Cannot keep the checksum key."), llError, path, error);
            else
                LogKey(__LINE__, QStringLiteral("DBLite. The checksum key now holds its check value."), llInfo, path);
        }
        return true;
    }
    LogKey(__LINE__, StartAfreshReason(state), llWarning, path);
    for (const QString& name : dataTables) {
        TDBLiteFile::DeleteObject(folder, name);
        // A backup left behind could be restored later, with checksums that the new key does not
        // match. An empty backup folder name skips this step.
        if (!backupFolder.isEmpty()) TDBLiteFile::DeleteObject(backupFolder, name);
    }
    // The tables are already deleted by now, so a false return leaves neither the old data nor a
    // key.
    if (!MakeChecksumKey(key)) {
        LogKey(__LINE__, QStringLiteral("DBLite failed! No randomness for the checksum key."), llError, path);
        return false;
    }
    // The folder's entry above says all: a write would only fail again.
    if (state == TKeyFileState::Folder) return true;
    if (const int32_t error = WriteChecksumKeyFile(path, key))
        LogKey(__LINE__, QStringLiteral("DBLite failed! Cannot keep the checksum key."), llError, path, error);
    return true;
}
