// A search's portable devices: the device layer behind the scan engine's device objects.
#include "platform/SysError.h"
#include "scan/DeviceObjects.h"
#include "scan/Scan.h"
#include "sources/Wpd.h"

namespace {

// Each call finds the device by its identifier, opens it, builds a short-lived `TWpdObject` and
// opens that before acting on it, since the size and date compared here are read from the opened
// object.
class TSearchDevices final : public IDeviceObjects {
public:
    int32_t CopyObject(const TScanItemWpdObject& object, const QString& path, const std::atomic<uint8_t>* stop) override
    {
        TWpdDevice* device = Wpd.FindDevice(object.DeviceId);
        // Any nonzero result counts as unreachable here, whereas the other two methods pass a
        // negative code on to the caller.
        if (!device || device->Open() != 0) return devobj::kUnreachable;
        TWpdObject item(device, object.ObjectId, object.ParentPath);
        int32_t result = item.Open(stop);
        if (result == 0) result = item.Copy(path, stop);
        return result;
    }

    // Takes the size and date the caller expects and deletes only when the freshly opened object
    // still has both.
    int32_t DeleteObject(const TScanItemWpdObject& object, uint64_t size, FILETIME modified) override
    {
        TWpdDevice* device = Wpd.FindDevice(object.DeviceId);
        if (!device) return devobj::kUnreachable;
        if (const int32_t result = device->Open(); result < 0) return result;
        TWpdObject item(device, object.ObjectId, object.ParentPath);
        if (const int32_t result = item.Open(nullptr); result < 0) return result;
        // Another file may have taken the object's place, or the object been rewritten.
        if (item.iObjectSize != static_cast<int64_t>(size) || item.ftDateModified != modified)
            return syserr::kChangedSinceSearch;
        const int32_t result = item.DeleteObject(nullptr);
        return result < 0 ? result : 0;
    }

    // Answers 1 for present, 0 for gone and a negative code when the device could not tell, so a
    // failed check is not taken for a missing object. A device that is not found counts as gone.
    int32_t ObjectExists(const TScanItemWpdObject& object) override
    {
        TWpdDevice* device = Wpd.FindDevice(object.DeviceId);
        if (!device) return 0;
        if (const int32_t result = device->Open(); result < 0) return result;
        TWpdObject item(device, object.ObjectId, object.ParentPath);
        const int32_t result = item.Open(nullptr);
        if (result == wpd::kNotFound) return 0;
        if (result < 0) return result;
        return item.iObjectSize != -1 ? 1 : 0;
    }

    TWpd Wpd;
};

} // namespace

std::unique_ptr<IDeviceObjects> MakeSearchDevices() { return std::make_unique<TSearchDevices>(); }

// Gives null when the scan's device objects are absent or of another class. The pointer leads into
// the object the scan uses, so it must not outlive that object.
TWpd* WpdOfSearch(const TScan& scan)
{
    auto* devices = dynamic_cast<TSearchDevices*>(scan.Wpd());
    return devices ? &devices->Wpd : nullptr;
}
