#pragma once
// Portable devices (phones, cameras) and their objects, through a backend (sources/WpdBackend.h).
// A device path is "#" and the device's name, then the names of the objects down to the one
// meant, "/" between them. The path prefix is told apart by the path helpers
// (foundation/LibGenPath.h), which the file helpers need as well.
//
// A TWpd lists the attached devices once and keeps them for its life. Every backend call for one
// device runs under that device's DeviceLock, which an open TWpdObject holds until it gives it
// back or goes; so the threads that reach one device (the walks, workers and grids of every
// search, file jobs) take turns object by object. The lock is the connection's, one per device
// and backend for the process, whichever TWpd reached it: the backend's connection is shared.
// A TWpdObject belongs to the thread that made it.
#include "foundation/LibGenPath.h"
#include "sources/WpdBackend.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

enum eWPD_CONTENT_TYPE : int32_t {
    wctNotRead = -1,
    wctImage = 1,
    wctVideo = 2,
    wctAudio = 3,
    wctDocument = 4,
    wctGenericFile = 5,
    wctMemo = 6,
    wctProgram = 7,
    wctFolder = 8,
    wctFunctionalObject = 9,
    wctOther = 10,
    wctUnreadable = 255,
};

namespace wpd {
inline constexpr int32_t kBusyPauseMs = 200;
inline const QString kUnknownName = QStringLiteral("?/:<Unknown>");
} // namespace wpd

// A device path without its leading "#"; any other text as it is.
QString RemoveWpdPrefix(const QString& text);
// A name from a device as one component of a local or device path: "/" and NUL become "%", and
// a name that is empty, "." or ".." has each of its dots as "%" (an empty one is "%").
QString WpdPathName(const QString& name);

class TWpdDevice {
public:
    TWpdDevice(IWpdBackend& backend, const QString& deviceId, const QString& deviceName);
    ~TWpdDevice();
    TWpdDevice(const TWpdDevice&) = delete;
    TWpdDevice& operator=(const TWpdDevice&) = delete;

    // Connects; 0 at once when connected already.
    int32_t Open();
    bool IsOpen() const { return mOpen; }
    // DeviceName="<name>"
    QString Id4Logs() const;

    std::recursive_mutex& DeviceLock; // the connection's, shared by every TWpdDevice on it
    int32_t LastResult = 0;
    const QString DeviceName; // already a path component (WpdPathName)
    const QString DeviceID;
    IWpdBackend& Backend;

private:
    std::atomic<bool> mOpen{false};
};

class TWpd {
public:
    // Lists and opens the attached devices; the backend is the installed one when null.
    explicit TWpd(IWpdBackend* backend = nullptr);
    ~TWpd();
    TWpd(const TWpd&) = delete;
    TWpd& operator=(const TWpd&) = delete;

    // The number of devices the system reported, not the number kept.
    uint32_t EnumerateAllDevices();
    // The first device whose name is the text without its "#", exactly.
    TWpdDevice* FindDevice(const QString& text) const;
    TWpdDevice* GetDevice(int32_t index) const;
    int32_t GetDeviceCount() const { return static_cast<int32_t>(Devices.size()); }

    std::vector<std::unique_ptr<TWpdDevice>> Devices;

private:
    IWpdBackend& mBackend;
};

// The backend that a TWpd made without one uses: MtpWpdBackend() unless one is installed
// (tests); null puts MTP back.
void SetWpdBackend(IWpdBackend* backend);
IWpdBackend& GetWpdBackend();

class IDeviceObjects;
class TFileExtType;
class TScan;
// A search's devices (scan/DeviceObjects.h): the attached ones, listed as the search is made.
// The identification hands this maker to every search it makes.
std::unique_ptr<IDeviceObjects> MakeSearchDevices();
// The devices a search listed; null when it has none.
TWpd* WpdOfSearch(const TScan& scan);

class TWpdObject {
public:
    // Touches neither the device nor its lock. types: the table that gives an object of
    // unspecified content type its media type by name; none: such an object is of none.
    TWpdObject(TWpdDevice* device, const QString& objectId, const QString& parentPath,
               const TFileExtType* types = nullptr);
    ~TWpdObject();
    TWpdObject(const TWpdObject&) = delete;
    TWpdObject& operator=(const TWpdObject&) = delete;

    // Takes the device lock and reads every property; keeps the lock on success only.
    int32_t Open(const std::atomic<uint8_t>* stop);
    // Gives the lock back before destruction; the fields stay readable.
    void ReleaseLock();
    // The object's bytes into a new file at localPath; any failure, a short or failed write, a
    // byte count other than the size, or a stop leaves no file there.
    int32_t Copy(const QString& localPath, const std::atomic<uint8_t>* stop);
    // Deletes the object, asking again while the device is busy; the primitive asks once.
    int32_t DeleteObject(const std::atomic<uint8_t>* stop);
    int32_t DeleteObjectPrimitive();
    QString Id4Logs() const;
    // The name the object goes by: its original file name when read, else its object name.
    QString Name() const { return (iNamesRead & 1) ? usObjectOriginalFileName : usObjectName; }

    const QString usObjectID;
    TWpdDevice* const pWpdDevice;
    const QString usPath;
    int32_t iNamesRead = 0; // bit 0: original file name, bit 1: object name
    QString usObjectOriginalFileName = wpd::kUnknownName;
    QString usObjectName = wpd::kUnknownName;
    QString usContentType;
    int64_t iObjectSize = -1;
    FILETIME ftDateModified = 0;
    bool bHidden = false;
    bool bCanDelete = false;
    bool bSystem = false;
    int32_t eContentType = wctNotRead;

private:
    int32_t RetrieveObjectNames();
    int32_t RetrieveContentType();
    int32_t RetrieveObjectSize();
    int32_t RetrieveDateModified();
    int32_t RetrieveExtraData();
    bool HasAttributes(const char* function);

    std::unique_ptr<TWpdProperties> mAttributes;
    bool mLocked = false;
    const TFileExtType* mTypes;
};

// The busy rule: `attempt` again every wpd::kBusyPauseMs while it answers wpd::kBusy, for the
// setting WPDRetryDurationOnBusy's seconds on the backend's clock; a set stop flag ends it
// after a pause. At the limit logs "WPD failed! Ressource busy!" for `function`.
int32_t WpdRetryWhileBusy(IWpdBackend& backend, const std::atomic<uint8_t>* stop, const char* function,
                          const QString& detail, const std::function<int32_t()>& attempt);
