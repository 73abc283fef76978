/*
 * Turns a status number into its log name through a table in the enum's order; -1 or 8 never
 * reaches the index.
 */
#include "scan/ScanStatus.h"

QString SStatusToStr(int32_t status)
{
    static const char* const kNames[] = {"WaitingRun", "Run",      "Pausing", "Pause",
                                         "Aborting",   "Aboarted", "Ending",  "Ended"};
    if (status < 0 || status > 7) return QStringLiteral("Unexpected case");
    return QString::fromLatin1(kNames[status]);
}
