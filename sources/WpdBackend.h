#pragma once
// What the device layer (sources/Wpd.h) asks of portable devices: the attached devices, the
// children of an object, an object's properties, its bytes, its deletion, and a clock for the
// retries of a busy device. The real one speaks MTP through libmtp; tests put an in-memory
// device in its place. Object identifiers are the backend's own texts; "DEVICE" is always
// the root, whose children are the device's storages.
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace wpd {
// Result codes, as the device layer's callers know them.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFalse = 1;                            // not every object was deleted
inline constexpr int32_t kBusy = static_cast<int32_t>(0x800700AA); // another program holds the device
inline constexpr int32_t kPointer = static_cast<int32_t>(0x80004003);
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kHandle = static_cast<int32_t>(0x80070006);
inline constexpr int32_t kNotFound = static_cast<int32_t>(0x80070002);

inline const QString kDeviceObjectId = QStringLiteral("DEVICE");

// Content types as braced upper-case GUID texts.
inline const QString kTypeImage = QStringLiteral("{EF2107D5-A52A-4243-A26B-62D4176D7603}");
inline const QString kTypeVideo = QStringLiteral("{9261B03C-3D78-4519-85E3-02C5E1F50BB9}");
inline const QString kTypeAudio = QStringLiteral("{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}");
inline const QString kTypeDocument = QStringLiteral("{680ADF52-950A-4041-9B41-65E393648155}");
inline const QString kTypeGenericFile = QStringLiteral("{0085E0A6-8D34-45D7-BC5C-447E59C73D48}");
inline const QString kTypeMemo = QStringLiteral("{9CD20ECF-3B50-414F-A641-E473FFE45751}");
inline const QString kTypeProgram = QStringLiteral("{D269F96A-247C-4BFF-98FB-97F3C49220E6}");
inline const QString kTypeFolder = QStringLiteral("{27E2E392-A111-48E0-AB0C-E17705A05F85}");
inline const QString kTypeFunctionalObject = QStringLiteral("{99ED0160-17FF-4C44-9D98-1D7A6F941921}");
inline const QString kTypeUnspecified = QStringLiteral("{28D8D31E-249C-454E-AABC-34883168E634}");
} // namespace wpd

// An attached device as the system reports it.
struct TWpdDeviceInfo {
    QString Id;           // stable while attached: bus, device number and serial
    QString FriendlyName; // the name its owner gave it; may be empty
    QString Description;  // manufacturer and model
};

// One object's properties; each read has its own result, as the device may refuse any one.
struct TWpdProperties {
    int32_t NameResult = wpd::kFail;
    QString Name;
    int32_t OriginalNameResult = wpd::kFail;
    QString OriginalName;
    int32_t ContentTypeResult = wpd::kFail;
    QString ContentType;
    int32_t SizeResult = wpd::kFail;
    uint64_t Size = 0;
    int32_t DateResult = wpd::kFail;
    FILETIME DateModified = 0; // UTC
    int32_t FlagsResult = wpd::kFail;
    bool Hidden = false;
    bool CanDelete = false;
    bool System = false;
};

class IWpdBackend {
public:
    virtual ~IWpdBackend() = default;
    // The attached devices in the system's order; empty, and nothing logged, when there are none.
    virtual std::vector<TWpdDeviceInfo> ListDevices() = 0;
    // Connects to the device; 0 when already connected, wpd::kBusy while another program holds it.
    virtual int32_t Open(const QString& deviceId) = 0;
    virtual void Close(const QString& deviceId) = 0;
    // The identifiers of the object's children.
    virtual int32_t Children(const QString& deviceId, const QString& objectId, std::vector<QString>& children) = 0;
    // Every property of the object in one request; may answer wpd::kBusy.
    virtual int32_t Properties(const QString& deviceId, const QString& objectId, TWpdProperties& properties) = 0;
    // The object's bytes, block by block, to `write` (false ends the transfer); `stopped` is
    // asked between blocks. wpd::kBusy before the first block when the device is busy.
    virtual int32_t Read(const QString& deviceId, const QString& objectId,
                         const std::function<bool(const char* data, size_t size)>& write,
                         const std::function<bool()>& stopped) = 0;
    virtual int32_t Delete(const QString& deviceId, const QString& objectId) = 0;
    // The clock of the busy retries.
    virtual uint64_t TickMs() = 0;
    virtual void SleepMs(int32_t ms) = 0;
};

// The devices over MTP (libmtp), one connection per attached device, kept for the process.
IWpdBackend& MtpWpdBackend();
