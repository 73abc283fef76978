// The single-instance step of start-up.
#include "foundation/Charcrypt.h"
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "platform/NamedLock.h"
#include "platform/SysError.h"
#include "startup/InitExeSteps.h"

namespace {

constexpr auto kDisplayName = charcrypt::Stored8("Sorvane", 0x5A);

// The lock can be neither taken nor found held: running on would risk two instances writing
// the same table files, so start-up stops and says why.
bool StopUnguarded(const QString& lockPath, int32_t error)
{
    const QString function = QStringLiteral("CheckSingleInstance");
    // Logged before the box is shown, so the entry does not depend on the user answering it.
    LogInitExe(__LINE__, function, QStringLiteral("Single-instance lock not taken"), llError, lockPath, error);
    ShowMsgDlg(ProgramDisplayName() + QStringLiteral(" cannot make sure that it runs only once and stops.\r\n\r\n") +
                   QStringLiteral("The lock file  ") + lockPath + QStringLiteral("  cannot be used.\r\nError ") +
                   QString::number(error) + QStringLiteral(": ") + syserr::ErrorText(error),
               MsgDlgKind::Error);
    // The result is the same on every path, which lets CheckSingleInstance hand it on as its own
    // "stop" answer.
    return true;
}

} // namespace

QString ProgramDisplayName() { return QString::fromLatin1(CharCryptDecode(kDisplayName.Bytes.data())); }

QString SingleInstanceLockPath(const QString& dataDir, const TBuildInfo& build)
{
    // The lock belongs to a data folder and a build name together: with /home/u/data and a
    // MutexName of "abc" the file is /home/u/data/abc.lock, and a start with another data folder
    // asks for another file.
    return dataDir + QLatin1Char('/') + QLatin1String(build.MutexName) + QStringLiteral(".lock");
}

// Copies the whole outcome into startup, so that CheckSingleInstance can report it later without
// asking for the lock again.
void TakeSingleInstanceAt(TStartup& startup, const QString& lockPath)
{
    const TNamedLock lock = TakeNamedLock(lockPath);
    startup.LockPath = lockPath;
    startup.MutexHandle = lock.Descriptor;
    startup.InstanceError = lock.Error;
    switch (lock.State) {
    case TLockState::Taken: startup.Instance = TInstanceLock::Taken; break;
    case TLockState::HeldElsewhere: startup.Instance = TInstanceLock::HeldElsewhere; break;
    case TLockState::Failed: startup.Instance = TInstanceLock::Failed; break;
    }
}

void TakeSingleInstance(TStartup& startup)
{
    TakeSingleInstanceAt(startup, SingleInstanceLockPath(GetAppDataDir(), CurrentBuild()));
}

// True means that start-up must stop, and the user has then been told why. The lock is asked for
// here only if no earlier call did so; otherwise the recorded outcome is used.
bool CheckSingleInstance(TStartup& startup)
{
    if (startup.Instance == TInstanceLock::NotAsked) TakeSingleInstance(startup);
    switch (startup.Instance) {
    // NotAsked cannot arrive here, for the call above replaces it with one of the other three.
    case TInstanceLock::NotAsked:
    case TInstanceLock::Taken: return false;
    case TInstanceLock::HeldElsewhere:
        ShowMsgDlg(TLang::GetTextFmt(textid::kAlreadyStarted, ProgramDisplayName()), MsgDlgKind::Warning);
        return true;
    case TInstanceLock::Failed: break;
    }
    return StopUnguarded(startup.LockPath, startup.InstanceError);
}

// Asks for the given lock even when startup already holds an outcome, which is overwritten.
// Instance is then set, so the check that follows does not go on to the program's own lock path.
bool CheckSingleInstanceAt(TStartup& startup, const QString& lockPath)
{
    TakeSingleInstanceAt(startup, lockPath);
    return CheckSingleInstance(startup);
}
