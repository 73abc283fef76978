#pragma once
// The walk of a portable device: its storages and every folder below them, depth first in the
// order the device lists them, ten objects a request. A file is handed on with a find record made
// from its properties and where it lies on the device; a folder or storage is walked as soon as
// it is met. The walk stops after the object at hand and pauses between requests. The device
// lock is held only while one object's properties are read, never while a file is handed on.
#include "sources/walk/Listing.h"

class TFileExtType;
class TWpdDevice;

namespace walk {

inline constexpr size_t kDeviceBatch = 10;

class TDeviceWalk : public IListing {
public:
    // types: what names the media type of an object the device does not type; none: no such
    // object is walked.
    explicit TDeviceWalk(TWpdDevice& device, const TFileExtType* types = nullptr) : mDevice(device), mTypes(types) {}
    void List(IListingOutput& out) override;
    QString Path() const override;
    const char* Function() const override { return "EnumerateAllContent"; }

private:
    void RecursiveEnumerate(IListingOutput& out, const QString& parentId, const QString& parentPath);

    TWpdDevice& mDevice;
    const TFileExtType* mTypes;
};

} // namespace walk
