/*
 * Prepares the table store in a fixed order: the table folder, its backup folder, then the
 * database object that is given both paths, then the opening. A full disk is told to the user and
 * comes back as a step code, while the other failures handled here leave as ExceptionEx. The
 * caller therefore has to deal with both a non-zero result and an exception.
 */
#include "startup/InitExeDB.h"

#include "foundation/BuildInfo.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "platform/Folders.h"
#include "startup/InitExeSteps.h"
#include "tablestore/DBLiteDesc.h"

namespace {

const QString kSource = QStringLiteral("InitExe");
const QString kFunction = QStringLiteral("PrepareDBStep1");

// 0 when made; kStepDataDiskFull once a full disk has been told, for the program only stops.
int32_t MakeFolderOrRaise(const QString& folder)
{
    if (MakeFolders(folder) == 0) return 0;
    if (TellDataDiskFull(__LINE__, kFunction, folder)) return kStepDataDiskFull;
    throw ExceptionEx(kSource, __LINE__, kFunction, QStringLiteral("DbLite Failed! Cannot create Directory"), llError,
                      folder, -1);
}

} // namespace

int32_t PrepareDBStep1In(const QString& dataDir, bool uninstall, int32_t cacheAge)
{
    LogStepBegin(__LINE__, kFunction);
    const QString folder = dataDir + QStringLiteral("/DB");
    const QString backupFolder = dataDir + QStringLiteral("/DB_BCK");
    // The first folder that fails ends the step, so no database object is made unless both folders
    // are there.
    for (const QString& made : {folder, backupFolder})
        if (const int32_t r = MakeFolderOrRaise(made); r != 0) return r;
    // The second build purges old rows after the opening and compacts sparse files at closing.
    Database = new TDBLiteDesc(folder, backupFolder, CurrentBuild().Number == 2 ? StoreUpkeep() : TDBUpkeep());
    // Database is assigned before the opening, so the pointer is set after a failed opening too;
    // only a result of 0 means the main table can be used.
    if (Database->Open(cacheAge, uninstall) != 0) {
        // Asked before the general message, so that a full disk is told once and not followed by
        // the box below.
        if (TellDataDiskFull(__LINE__, kFunction, folder)) return kStepDataDiskFull;
        ShowMsgDlg(TLang::GetTextFmt(10137, QStringLiteral("Sorvane")), MsgDlgKind::Error);
        throw ExceptionEx(kSource, __LINE__, kFunction, TLang::GetTextFmt(10133, ProgramDisplayName()), llError,
                          QString(), -1);
    }
    // Reached on success only; the early returns and the throws skip this entry.
    LogStepEnd(__LINE__, kFunction);
    return 0;
}

int32_t PrepareDBStep1(bool uninstall, int32_t cacheAge) { return PrepareDBStep1In(GetAppDataDir(), uninstall, cacheAge); }
