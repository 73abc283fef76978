#include "startup/InitExe.h"

#include "foundation/LibSpec.h"
#include "foundation/Logs.h"

bool RunStartup(TStartup& startup, const QString& commandLine)
{
    (void)commandLine;
    startup = TStartup{};
    SetLogs(std::make_shared<TLogs>(2, GetAppDataDir()));
    return true;
}

int ReleaseStartup(TStartup& startup)
{
    startup = TStartup{};
    FreeLogs();
    return 0;
}

void RegistrySaveStep1()
{
}
