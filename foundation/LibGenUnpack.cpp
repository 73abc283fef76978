#include "foundation/LibGenUnpack.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenSevenZip.h"
#include "foundation/LibGenXor.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/Folders.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

constexpr QLatin1String kSourceUnit("LibSpec");

namespace {

// The unit these entries belong to for whoever reads the log.
constexpr char kLogFunction[] = "InstallLib";

void LogFailure(int32_t line, const QString& detail, int32_t error)
{
    LogWrite(kSourceUnit, line, kLogFunction, QStringLiteral("InstallLib failed!"), llError, detail, error);
}

QString ScratchPath(const QString& archive)
{
    return GetAppTempDir() + QLatin1Char('/') + QFileInfo(archive).fileName() + QLatin1Char('_') +
           QString::number(QRandomGenerator::global()->bounded(65000)) + QStringLiteral(".tmp");
}

// Run in the destination; the copy's path and the names come after "--", and name no wildcards.
QStringList SevenZipArguments(const QString& scratch, const QString& files, const QString& command,
                              const QString& extra)
{
    QStringList arguments = {command, QLatin1String(sevenzip::kIntoFolder), QStringLiteral("-aoa"),
                             QStringLiteral("-spd")};
    arguments << extra.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments << QStringLiteral("--") << SevenZipAbsolutePath(scratch);
    if (!files.isEmpty()) arguments << files;
    return arguments;
}

} // namespace

int32_t InstallLib(const QString& archive, const QString& destination, const QByteArray& key,
                   const QString& password, const QString& files, const QString& command, const QString& extra)
{
    const QString where = archive + QStringLiteral(" => ") + destination;
    const QString scratch = ScratchPath(archive);
    if (destination.isEmpty() || MakeFolders(destination, 0777) != 0) {
        LogFailure(__LINE__, where, -1);
        return 1;
    }
    int32_t result = 1;
    try {
        if (const int32_t err = CopyFileForceDirs(archive, scratch)) {
            LogFailure(__LINE__, where, err);
        } else {
            if (!key.isEmpty()) XorFileWithKey(scratch, key);
            TSevenZipRun run;
            run.Program = GetSevenZipProgram();
            run.Arguments = SevenZipArguments(scratch, files, command, extra);
            run.Folder = destination;
            run.Password = password;
            const TSevenZipResult done = RunSevenZip(run);
            if (done.Ok())
                result = 0;
            else
                LogFailure(__LINE__, where + QStringLiteral(" Error=") + QString::number(done.Code), -1);
        }
    } catch (const ExceptionEx& e) {
        // An archive that cannot be unscrambled (an empty copy cannot be mapped) is a failed
        // unpacking like any other, not a reason to leave the copy behind.
        LogFailure(__LINE__, where + QLatin1Char(' ') + e.Message, e.Error);
    }
    DeleteFileLongPath(scratch);
    return result;
}
