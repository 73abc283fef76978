#pragma once
// How the scan engine reaches portable devices for items that are device objects. The device
// layer (sources/) lies above the engine and hands a factory to each search it makes
// (TScanServices); the search makes its own devices through it when it is created. Without a
// factory a search has no devices: no copy is made and no object is deleted.
#include "platform/DateTime.h"
#include "scan/IdentifiedFile.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace devobj {
// The object's device is not among the search's, or does not answer.
inline constexpr int32_t kUnreachable = 1;
} // namespace devobj

class IDeviceObjects {
public:
    virtual ~IDeviceObjects() = default;
    // The object's bytes into a new file at path; any failure leaves no file there. 0,
    // devobj::kUnreachable, or the device layer's (negative) code.
    virtual int32_t CopyObject(const TScanItemWpdObject& object, const QString& path,
                               const std::atomic<uint8_t>* stop) = 0;
    // Deletes the object while it has the size and modification time the search found; else
    // syserr::kChangedSinceSearch and the object stays. 0, devobj::kUnreachable, or the device
    // layer's code.
    virtual int32_t DeleteObject(const TScanItemWpdObject& object, uint64_t size, FILETIME modified) = 0;
    // 1 the object is there, 0 it is not (or its device is not among the search's), or the
    // device layer's code when the device or the object cannot be opened.
    virtual int32_t ObjectExists(const TScanItemWpdObject& object) = 0;
};

using TDeviceObjectsFactory = std::unique_ptr<IDeviceObjects> (*)();
