#include "foundation/SysReport.h"

QString GetProgramVersionText()
{
    return QStringLiteral("8.001") + QStringLiteral(" x64");
}
