#include "foundation/LibGenFormat.h"

#include "platform/SysError.h"

QString GetSystemErrorText(int32_t code, int primaryLanguage)
{
    Q_UNUSED(primaryLanguage);
    QString text = syserr::ErrorText(code);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return text;
}
