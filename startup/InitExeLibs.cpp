// The start-up step that puts the program's archives in place and checks the codec libraries.
#include "audiovideo/AvLog.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenUnpack.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramConfig.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/SysError.h"
#include "startup/InitExeSteps.h"
#include "themes/Themes.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const QString kFunction = QStringLiteral("InstallLibs");

// Shows and logs the failure of one archive or library set; the step then answers 1.
int32_t Fail(int32_t line, const QString& archive, const char* what)
{
    const QString text = archive + QLatin1String(what);
    ShowMsgDlg(text, MsgDlgKind::Error);
    LogInitExe(line, kFunction, text, llError);
    return 1;
}

} // namespace

int32_t InstallArchiveInto(const QString& archive, const QString& target)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return 1;
    const QString parent = target.left(slash);
    if (const int32_t err = MakeFolders(parent)) {
        LogInitExe(__LINE__, kFunction, QStringLiteral("InstallLib failed!"), llError, parent, err);
        return 1;
    }
    // A hidden fresh folder beside the target: the rename into place is atomic on one disk.
    QByteArray pattern = FileNameToBytes(parent + QStringLiteral("/.") + target.mid(slash + 1)) + ".unpack-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        LogInitExe(__LINE__, kFunction, QStringLiteral("InstallLib failed!"), llError, parent, syserr::GetLastError());
        return 1;
    }
    const QString staging = FileNameFromBytes(pattern);
    int32_t result = 1;
    try {
        const QByteArray key = GetConfigBytes(QLatin1String(progconf::kArchiveKey));
        const QString password = GetConfigText(QLatin1String(progconf::kArchivePassword));
        result = InstallLib(archive, staging, key, password, QString(), QLatin1String(unpack::kCommandKeepFolders),
                            QString());
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    }
    if (result == 0 && rename(pattern.constData(), FileNameToBytes(target).constData()) != 0) {
        // Another instance starting at the same moment may have put its copy in place first.
        if (IsFolderMissingOrEmpty(target)) {
            LogInitExe(__LINE__, kFunction, QStringLiteral("InstallLib failed!"), llError,
                       staging + QStringLiteral(" => ") + target, syserr::GetLastError());
            result = 1;
        }
    }
    struct stat st {};
    if (lstat(pattern.constData(), &st) == 0) DeleteFolderTree(staging, false);
    return result;
}

QString GetThemesFolder() { return TTheme::GetThemesDir(); }

TInstallPlan DefaultInstallPlan()
{
    return TInstallPlan{GetExeDir(), GetLangFolder(), GetThemesFolder(), AvLibraries()};
}

int32_t InstallLibsWith(const TInstallPlan& plan)
{
    LogStepBegin(__LINE__, kFunction);
    const struct {
        const char* Archive;
        const QString& Target;
    } archives[] = {{unpack::kLangArchive, plan.LangDir}, {unpack::kThemesArchive, plan.ThemesDir}};
    for (const auto& a : archives) {
        if (!IsFolderMissingOrEmpty(a.Target)) continue;
        const QString name = QLatin1String(a.Archive);
        if (InstallArchiveInto(plan.ProgramDir + QLatin1Char('/') + name, a.Target) != 0)
            return TellDataDiskFull(__LINE__, kFunction, a.Target) ? kStepDataDiskFull
                                                                   : Fail(__LINE__, name, " installation failed!");
    }
    // The codec libraries come from the system; what ships no longer holds them.
    if (LoadAVcodecDlls(plan.AvLibs)) return Fail(__LINE__, QStringLiteral("Extra_x32.lib"), " running failed!");
    LogInitExe(__LINE__, kFunction, QStringLiteral("AvLib"), llInit, GetAVcodecVersionText(plan.AvLibs));
    RouteAvLogToLog();
    LogStepEnd(__LINE__, kFunction);
    return 0;
}

int32_t InstallLibs() { return InstallLibsWith(DefaultInstallPlan()); }
