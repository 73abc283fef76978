#pragma once
// The program's own exception: where it was raised, what happened, how grave it is,
// what it concerns and the system error code behind it. Thrown by value, caught by
// reference and logged once at the unit's entry point.
#include <QString>
#include <cstdint>
#include <exception>

class ExceptionEx {
public:
    QString Message;
    QString File;
    int32_t Line = 0;
    QString Function;
    int32_t Error = -1;   // system error code, -1 for none
    int32_t Level = 4;    // log level bit
    QString Detail;

    ExceptionEx(const QString& file, int32_t line, const QString& function, const QString& message,
                int32_t level, const QString& detail, int32_t error);
    // Wraps an exception of the standard or class library: its message becomes ours.
    ExceptionEx(const QString& file, int32_t line, const QString& function, const std::exception& cause,
                int32_t level, const QString& detail, int32_t error);
};

// Raises from the unit named by the file's own constant, as the log texts name it:
// constexpr QLatin1String kSourceUnit("LibGen"); after the file's includes.
#define SV_RAISE(message, level, detail, error) \
    throw ExceptionEx(kSourceUnit, __LINE__, QString::fromUtf8(__func__), (message), (level), (detail), (error))
