#include "foundation/Crashfiles.h"

#include "platform/SysError.h"

#include <QDateTime>

#include <algorithm>

namespace {

const QString kCrashModeUntil = QStringLiteral("CrashModeUntil");
const QString kScanRunning = QStringLiteral("ScanRunning");

void OpenOrRaise(TRegistry& reg, const QString& key)
{
    if (!reg.OpenKey(key, true))
        throw ERegistryException(QStringLiteral("Failed to open key ") + key, reg.LastError());
}

void WriteCrashValue(const QString& root, const QString& name, int32_t value)
{
    TRegistry reg(root);
    OpenOrRaise(reg, GetCrashRegKey());
    reg.WriteInteger(name, value);
}

int32_t ReadCrashValue(const QString& root, const QString& name)
{
    try {
        TRegistry reg(root);
        if (!reg.OpenKey(GetCrashRegKey(), false)) return 0;
        return reg.ReadInteger(name);
    } catch (...) {
        return 0;
    }
}

} // namespace

QString GetCrashRegKey() { return QStringLiteral("\\Crash"); }
QString GetCrashFilesRegKey() { return QStringLiteral("\\Crash\\Files"); }

void SetCrashModeUntil(uint32_t unixTime, const QString& root)
{
    WriteCrashValue(root, kCrashModeUntil, static_cast<int32_t>(unixTime));
}

uint32_t GetCrashModeUntil(const QString& root)
{
    return static_cast<uint32_t>(ReadCrashValue(root, kCrashModeUntil));
}

void SetScanRunning(const QString& root) { WriteCrashValue(root, kScanRunning, 1); }
void ClearScanRunning(const QString& root) { WriteCrashValue(root, kScanRunning, 0); }
bool IsScanRunning(const QString& root) { return ReadCrashValue(root, kScanRunning) != 0; }

uint32_t UnixNow()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return static_cast<uint32_t>(std::clamp<qint64>(now, 0, UINT32_MAX));
}

// The markers must outlive a crash of the program, not of the machine: no wait for the disk.
TCrashFiles::TCrashFiles(const QString& root, TUnixClock clock) : mRoot(root), mMarkerKey(root, TSyncWrites::No)
{
    CreateKeys();
    LoadFiles();
    const uint32_t now = clock();
    if (IsScanRunning(mRoot)) {
        // The last run died while comparing: guard the next day's searches.
        mCrashMode = true;
        SetCrashModeUntil(now + kCrashModeSeconds, mRoot);
        ::ClearScanRunning(mRoot);
    }
    if (now < GetCrashModeUntil(mRoot)) mCrashMode = true;
    mMarkerKey.OpenKey(GetCrashFilesRegKey(), true); // a failure surfaces at the first marker write
}

TCrashFiles::~TCrashFiles() = default;

void TCrashFiles::CreateKeys()
{
    TRegistry reg(mRoot);
    if (!reg.KeyExists(GetCrashRegKey())) {
        OpenOrRaise(reg, GetCrashRegKey());
        reg.WriteInteger(kCrashModeUntil, 0);
        reg.WriteInteger(kScanRunning, 0);
    }
    if (!reg.KeyExists(GetCrashFilesRegKey())) OpenOrRaise(reg, GetCrashFilesRegKey());
}

void TCrashFiles::LoadFiles()
{
    // Held from the read to the swap: a file marked crashed meanwhile would otherwise be
    // dropped from the set by a copy of the store read before its record was written.
    std::lock_guard markerGuard(mMarkerLock);
    std::set<QString> files;
    TRegistry reg(mRoot);
    if (reg.OpenKey(GetCrashFilesRegKey(), false))
        for (const QString& name : reg.GetValueNames()) files.insert(name);
    std::unique_lock guard(mSetLock);
    mFiles.swap(files);
}

void TCrashFiles::BeginFile(const QString& path, bool force)
{
    if (!mCrashMode && !force) return;
    std::lock_guard guard(mMarkerLock);
    // A file of the set keeps its record: only Clear takes a file out of it.
    if (IsCrashFile(path)) return;
    mMarkerKey.WriteInteger(path, 1);
    ++mOpenMarkers[path];
}

void TCrashFiles::EndFile(const QString& path, bool /*force*/)
{
    // Decided by what BeginFile wrote, not by the mode now: the user may have switched crash
    // mode off meanwhile, and a stale marker would bar a sound file from every later search.
    std::lock_guard guard(mMarkerLock);
    const auto it = mOpenMarkers.find(path);
    if (it == mOpenMarkers.end()) return;
    if (--it.value() > 0) return; // another analysis of the same file is still under way
    mOpenMarkers.erase(it);
    if (!mMarkerKey.DeleteValue(path) && mMarkerKey.LastError() != syserr::kFileNotFound)
        throw ERegistryException(QStringLiteral("Failed to delete value ") + path, mMarkerKey.LastError());
}

void TCrashFiles::MarkCrashed(const QString& path)
{
    std::lock_guard guard(mMarkerLock);
    {
        std::unique_lock setGuard(mSetLock);
        mFiles.insert(path);
    }
    // No later EndFile of another analysis may take the crash record away.
    mOpenMarkers.remove(path);
    mMarkerKey.WriteInteger(path, 2);
}

bool TCrashFiles::IsCrashFile(const QString& path) const
{
    std::shared_lock guard(mSetLock);
    return mFiles.contains(path);
}

QString TCrashFiles::GetListText()
{
    LoadFiles();
    std::shared_lock guard(mSetLock);
    QString text;
    for (const QString& name : mFiles) text += name + QStringLiteral("\r\n");
    return text;
}

void TCrashFiles::SetCrashMode(bool on)
{
    mCrashMode = on;
    if (!on) SetCrashModeUntil(0, mRoot);
}

void TCrashFiles::Clear()
{
    std::lock_guard guard(mMarkerLock);
    {
        std::unique_lock setGuard(mSetLock);
        mFiles.clear();
    }
    mMarkerKey.CloseKey();
    TRegistry reg(mRoot);
    if (!reg.DeleteKey(GetCrashFilesRegKey()) && reg.KeyExists(GetCrashFilesRegKey()))
        throw ERegistryException(QStringLiteral("Failed to delete key ") + GetCrashFilesRegKey(), reg.LastError());
    CreateKeys();
    mMarkerKey.OpenKey(GetCrashFilesRegKey(), true);
}

void TCrashFiles::SetScanRunning()
{
    std::lock_guard guard(mMarkerLock);
    ++mComparing; // counted even when the write fails, so its paired end still balances
    ::SetScanRunning(mRoot);
}

void TCrashFiles::ClearScanRunning()
{
    // Another search still comparing keeps the flag, so a crash during it is still noticed.
    std::lock_guard guard(mMarkerLock);
    if (mComparing > 0) --mComparing;
    if (mComparing == 0) ::ClearScanRunning(mRoot);
}

int TCrashFiles::ComparingSearches() const
{
    std::lock_guard guard(mMarkerLock);
    return mComparing;
}
