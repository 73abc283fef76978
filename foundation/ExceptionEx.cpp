/*
 * Stores the place, message, level, detail and error code of a failure; the constructor for a
 * caught exception reads what() as UTF-8 and delegates to the other, so both fill the same fields.
 */
#include "foundation/ExceptionEx.h"

ExceptionEx::ExceptionEx(const QString& file, int32_t line, const QString& function, const QString& message,
                         int32_t level, const QString& detail, int32_t error)
    : Message(message), File(file), Line(line), Function(function), Error(error), Level(level), Detail(detail)
{
}

ExceptionEx::ExceptionEx(const QString& file, int32_t line, const QString& function, const std::exception& cause,
                         int32_t level, const QString& detail, int32_t error)
    : ExceptionEx(file, line, function, QString::fromUtf8(cause.what()), level, detail, error)
{
}
