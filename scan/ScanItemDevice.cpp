// Objects of portable devices as local files: their copies below Cache/WPD, their deletion and
// whether they are still there, through the devices of the item's search (scan/DeviceObjects.h).
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/SysError.h"
#include "scan/CacheCopies.h"
#include "scan/DeviceObjects.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

#include <unistd.h>

// Gives the rest of the search a local path for an object that lives on a portable device, and
// passes deletion and existence questions to the device. The path is derived from the item's
// folder and name, so no record of copies is needed to find one again. An atomic state on the
// object guards the making of a copy: whoever claims it must settle it on every way out. An
// unreachable device is kept apart from a failed copy, since only the first may be tried again.
constexpr QLatin1String kSourceUnit("ScanItem");

namespace {

IDeviceObjects* DevicesOf(const TScanItem* item)
{
    // Null means that the item has no way to its device; callers treat it like a device that
    // cannot be reached.
    if (!item->Device || !item->Device->Pool) return nullptr;
    return item->Device->Pool->Scan().Wpd();
}

// Cache/WPD/<hash of the item's folder>; empty when the name could lead out of it.
QString HashFolderOf(const TScanItem* item)
{
    // The folder becomes a single directory name, so files of the same name from different device
    // folders do not overwrite each other's copies.
    return GetCacheDir(QStringLiteral("WPD")) + QLatin1Char('/') + TScanItem::MakeHashName(*item->Folder);
}

QString DevicePath(const TScanItem* item)
{
    const QString& name = *item->FileName;
    // The walk names no object so; an item made elsewhere is held to the same rule.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
        name.contains(QChar(0)))
        return QString();
    return HashFolderOf(item) + QLatin1Char('/') + name;
}

void RemoveCopy(const TScanItem* item)
{
    const QString copy = DevicePath(item);
    if (!copy.isEmpty()) unlink(FileNameToBytes(copy).constData());
}

} // namespace

QString cachecopy::DeviceCopy(TScanItem* item, bool copy, const std::atomic<uint8_t>* stop)
{
    const QString path = DevicePath(item);
    std::atomic<uint8_t>& state = item->WpdObject->CacheState;
    // The path comes back without any copying when the name was refused, when the caller wants
    // only the path, or when the claim is not granted.
    if (path.isEmpty() || !copy || !Claim(state)) return path;
    const timespec stamp = StampOf(item->LastWriteTime);
    const QByteArray native = FileNameToBytes(path);
    IDeviceObjects* devices = DevicesOf(item);
    int32_t result = 0;
    try {
        // A copy left from earlier is kept if it still has the item's size and time stamp.
        // Otherwise it is removed before a new one is made, so a failure cannot leave the outdated
        // file at this path.
        if (!Serves(native, item->Size, stamp)) {
            unlink(native.constData());
            result = !devices ? devobj::kUnreachable
                              : MakeInPlace(HashFolderOf(item), path, *item->FileName, stamp, [&](const QString& scratch) {
                                    return devices->CopyObject(*item->WpdObject, scratch + QLatin1Char('/') + *item->FileName,
                                                               stop);
                                });
        }
    } catch (...) {
        // Without this the state would stay claimed after an exception and the copy could never be
        // settled.
        Settle(state, csFailed);
        throw;
    }
    // A device that is not there leaves no copy to read; a later call may find it.
    if (result == devobj::kUnreachable) {
        Settle(state, csNotMade);
        return path;
    }
    if (result != 0) {
        Settle(state, csFailed);
        item->State = isFailed;
        SV_LOG(QStringLiteral("Wpd file copy failed!"), llError, TScanItem::ToLogText(item), -1);
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CacheFile4Analysis"),
                          QStringLiteral("WPD Copy to cache failed!"), llError, QString(), -1);
    }
    Settle(state, csMade);
    return path;
}

bool TScanItem::DeleteFromDevice(TScanItem* item, int32_t* error)
{
    IDeviceObjects* devices = DevicesOf(item);
    int32_t code = devices ? devices->DeleteObject(*item->WpdObject, item->Size, item->LastWriteTime)
                           : devobj::kUnreachable;
    // The local copy goes only after the device has confirmed the deletion, so a refused deletion
    // keeps it.
    if (code == 0) {
        SetDeleted(item);
        RemoveCopy(item);
        return true;
    }
    if (code == devobj::kUnreachable) code = syserr::kNotReady;
    if (item->GridState) {
        // The code is stored before the state, and the state with release order: a thread that
        // loads fsFault with acquire order also sees the matching code.
        item->GridState->ErrorCode.store(syserr::FaultCode(code), std::memory_order_relaxed);
        item->GridState->FileState.store(fsFault, std::memory_order_release);
    }
    if (error) *error = code;
    return false;
}

bool TScanItem::DeviceHasObject(const TScanItem* item)
{
    IDeviceObjects* devices = DevicesOf(item);
    if (!devices) return false;
    const int32_t found = devices->ObjectExists(*item->WpdObject);
    // A negative answer is an error and is thrown with its code, so a failed query is not mistaken
    // for a missing object.
    if (found < 0)
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("FileExists"), QStringLiteral("WPD open error"), llError,
                          item->WpdObject->DeviceId, found);
    return found == 1;
}
