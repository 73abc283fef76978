/*
 * Formats report totals with at most one leading blank.
 */
#include "scan/ScanDisplay.h"

QString FormatReportCount(int64_t value, int width)
{
    const QString digits = QString::number(value);
    // A minus sign counts towards the width: -12 takes three.
    return digits.size() > width ? digits : QLatin1Char(' ') + digits;
}
