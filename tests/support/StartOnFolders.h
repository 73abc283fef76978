#pragma once
// The program's own start steps on folders below one test folder: its data, log, temporary
// and cache folders, settings key and single-instance lock there, and no archives of the
// program to put in place (none lie beside a test program).
#include "startup/InitExeDB.h"
#include "startup/InitExeSteps.h"
#include "foundation/Logs.h"

#include <memory>

inline TStartupSteps StartStepsBelow(const QString& dir)
{
    TStartupSteps s = DefaultStartupSteps();
    s.PrepareWorkingDirectoryStep1 = [dir] { return PrepareWorkingDirectoryStep1For(dir + QStringLiteral("/data")); };
    s.PrepareLogsStep1 = [dir] { SetLogs(std::make_shared<TLogs>(2, dir + QStringLiteral("/logs"))); };
    s.PrepareWorkingDirectoryStep2 = [dir] {
        return PrepareWorkingDirectoryStep2For(dir + QStringLiteral("/temp"), dir + QStringLiteral("/cache"));
    };
    s.InstallLibs = [] { return 0; };
    s.RegistryLoadStep1 = [dir] { RegistryLoadStep1At(dir + QStringLiteral("/key")); };
    s.PrepareLang = [] {};
    s.TakeSingleInstance = [dir](TStartup& startup) { TakeSingleInstanceAt(startup, dir + QStringLiteral("/lock")); };
    s.PrepareDBStep1 = [dir](bool uninstall, int32_t age) {
        return PrepareDBStep1In(dir + QStringLiteral("/data"), uninstall, age);
    };
    return s;
}
