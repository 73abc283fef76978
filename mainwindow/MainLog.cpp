#include "mainwindow/MainLog.h"

#include "foundation/Logs.h"

constexpr QLatin1String kSourceUnit("Main");

void LogMain(int32_t line, const QString& function, const QString& message, int32_t level, const QString& detail,
             int32_t error)
{
    if (auto logs = GetLogs()) logs->Log(kSourceUnit, line, function, message, level, detail, error);
}

void LogMainStepBegin(int32_t line, const QString& function) { LogStepBegin(kSourceUnit, line, function); }

void LogMainStepEnd(int32_t line, const QString& function) { LogStepEnd(kSourceUnit, line, function); }
