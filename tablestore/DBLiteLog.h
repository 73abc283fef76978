#pragma once
// Log entries and exceptions of the table store all name the source "DBLite", whichever of
// its files they come from.
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

#include <QString>

inline const QString& DBLiteSource()
{
    static const QString source = QStringLiteral("DBLite");
    return source;
}

inline void DBLiteLog(int32_t line, const char* function, const QString& message, int32_t level,
                      const QString& detail, int32_t error = -1)
{
    if (auto logs = GetLogs())
        logs->Log(DBLiteSource(), line, QString::fromUtf8(function), message, level, detail, error);
}

#define DBLITE_LOG(function, message, level, detail) DBLiteLog(__LINE__, (function), (message), (level), (detail))
#define DBLITE_RAISE(function, message, detail, error) \
    throw ExceptionEx(DBLiteSource(), __LINE__, QString::fromUtf8(function), (message), llError, (detail), (error))
