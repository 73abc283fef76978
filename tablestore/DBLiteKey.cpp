#include "tablestore/DBLiteKey.h"

#include "foundation/ChecksumKey.h"
#include "foundation/Logs.h"
#include "tablestore/DBLiteFile.h"

#include <QDir>

QString DatabaseKeyPath(const QString& folder) { return QDir::cleanPath(folder) + QStringLiteral(".key"); }

bool PrepareDatabaseKey(const QString& folder, const QString& backupFolder, const QStringList& dataTables)
{
    const QString path = DatabaseKeyPath(folder);
    TChecksumKey key;
    if (ReadChecksumKeyFile(path, key)) {
        SetChecksumKey(key);
        return true;
    }
    LogWrite(QLatin1String("DBLiteDesc"), __LINE__, "PrepareDatabaseKey",
             QStringLiteral("DBLite. No checksum key: the data tables start afresh."), llWarning, path, -1);
    for (const QString& name : dataTables) {
        TDBLiteFile::DeleteObject(folder, name);
        if (!backupFolder.isEmpty()) TDBLiteFile::DeleteObject(backupFolder, name);
    }
    if (!MakeChecksumKey(key)) {
        LogWrite(QLatin1String("DBLiteDesc"), __LINE__, "PrepareDatabaseKey",
                 QStringLiteral("DBLite failed! No randomness for the checksum key."), llError, path, -1);
        return false;
    }
    SetChecksumKey(key);
    if (const int32_t error = WriteChecksumKeyFile(path, key))
        LogWrite(QLatin1String("DBLiteDesc"), __LINE__, "PrepareDatabaseKey",
                 QStringLiteral("DBLite failed! Cannot keep the checksum key."), llError, path, error);
    return true;
}
