/*
 * Walks a portable device by recursion from its device object and hands the files it finds to the
 * output. RecursiveEnumerate fetches the ids of all children of one parent, then opens them one by
 * one: folders and functional objects recurse with a longer path, files become a find record with
 * the object's id. A stop unwinds through each level, as every loop asks for it.
 */
#include "sources/walk/DeviceWalk.h"

#include "foundation/Logs.h"
#include "sources/Wpd.h"

#include <vector>

constexpr QLatin1String kSourceUnit("Wpd");

namespace walk {

namespace {
constexpr uint32_t kAttributeNormal = 128;
constexpr uint32_t kAttributeHidden = 2;
} // namespace

QString TDeviceWalk::Path() const { return kWpdPrefix + mDevice.DeviceName; }

void TDeviceWalk::List(IListingOutput& out) { RecursiveEnumerate(out, wpd::kDeviceObjectId, Path()); }

void TDeviceWalk::RecursiveEnumerate(IListingOutput& out, const QString& parentId, const QString& parentPath)
{
    std::vector<QString> children;
    int32_t result = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(mDevice.DeviceLock);
        result = mDevice.Backend.Children(mDevice.DeviceID, parentId, children);
    }
    // Either way only this folder's children are lost, and the caller goes on with its next
    // object; a positive result ends the folder without a log line.
    if (result != 0) {
        if (result < 0)
            LogWrite(kSourceUnit, __LINE__, "RecursiveEnumerate", QStringLiteral("WPD failed!"), llError, QString(),
                     result);
        return;
    }
    // With 23 children the batches are 0-9, 10-19 and 20-22, with a pause point after each.
    for (size_t batch = 0; batch < children.size() && !out.Terminated(); batch += kDeviceBatch) {
        for (size_t i = batch; i < std::min(children.size(), batch + kDeviceBatch) && !out.Terminated(); ++i) {
            TWpdObject object(&mDevice, children[i], parentPath, mTypes);
            if (object.Open(nullptr) != 0) continue;
            if (object.iNamesRead == 0 || object.eContentType == wctOther) continue; // with all below it
            const QString name = WpdPathName(object.Name());
            if (object.eContentType == wctFolder || object.eContentType == wctFunctionalObject) {
                // The object stays in scope during the recursion, so without this its lock could
                // be held for the whole subtree.
                object.ReleaseLock();
                out.ShowFolder(parentPath);
                RecursiveEnumerate(out, children[i], parentPath + QLatin1Char('/') + name);
                continue;
            }
            // Tested after the folder branch: a system folder is still walked, a system file is
            // left out.
            if (object.bSystem) continue;
            object.ReleaseLock();
            TListedFile& entry = out.Next();
            entry.Folder = parentPath;
            entry.Name = name;
            auto find = std::make_unique<TFindRecord>();
            find->FileName = name;
            // A hidden file gets 128 | 2 = 130, any other 128.
            find->Attributes = kAttributeNormal | (object.bHidden ? kAttributeHidden : 0);
            find->Size = object.iObjectSize < 0 ? kUnknownSize : static_cast<uint64_t>(object.iObjectSize);
            find->CreationTime = find->LastAccessTime = find->LastWriteTime = find->ContentTime = object.ftDateModified;
            entry.Find = std::move(find);
            entry.Device = std::make_unique<TDeviceObject>(TDeviceObject{mDevice.DeviceName, children[i], parentPath});
            out.Added();
            if (out.WantsFilePath()) out.ShowFile(parentPath, name);
        }
        if (out.Terminated()) return;
        out.PausePoint();
    }
}

} // namespace walk
