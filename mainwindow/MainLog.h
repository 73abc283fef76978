#pragma once
// The main window's log entries, under the source "Main". Its construction goes on with the
// start-up's numbered steps: the same counter, "Begin Step " raising it. Main thread only.
#include <QString>

#include <cstdint>

void LogMain(int32_t line, const QString& function, const QString& message, int32_t level,
             const QString& detail = QString(), int32_t error = -1);
void LogMainStepBegin(int32_t line, const QString& function);
void LogMainStepEnd(int32_t line, const QString& function);
