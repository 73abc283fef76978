/*
 * Lists portable devices through a backend, reads the properties of their objects, copies an
 * object's bytes to a local file and deletes objects. Making a TWpd tries to open each reported
 * device and keeps those whose root object can be read and is not hidden. A TWpdObject has to be
 * opened first: that takes the device's lock and fills the fields from one property read, and Copy
 * and the delete methods work only while the lock is held. Property reads, copies and DeleteObject
 * go through WpdRetryWhileBusy, which repeats a busy request until a time limit or a stop.
 */
#include "sources/Wpd.h"

#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <memory>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("Wpd");

namespace {

std::atomic<IWpdBackend*> InstalledBackend{nullptr};

void LogWpd(const char* function, const QString& message, int32_t level, const QString& detail, int32_t code)
{
    LogWrite(kSourceUnit, __LINE__, function, message, level, detail, code);
}

const QString kFailed = QStringLiteral("WPD failed!");
const QString kUnrecovered = QStringLiteral("WPD unrecovered data!");

bool Stopped(const std::atomic<uint8_t>* stop) { return stop && stop->load() != 0; }

// Writes all of data, going on after a short write; false on any failure.
bool WriteAll(int fd, const char* data, size_t size)
{
    // A short write only moves the start: of 10 bytes with 4 written, the next round offers the
    // last 6.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as a failure too; going on after it could loop without end.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The lock of a device's connection: one per backend and device, for the process.
std::recursive_mutex& ConnectionLock(const IWpdBackend& backend, const QString& deviceId)
{
    static std::mutex tableLock;
    // Entries are not erased, so a reference handed out stays valid for later holders. Being
    // recursive, a lock lets one thread keep several objects of the same device open at once.
    static std::map<std::pair<const IWpdBackend*, QString>, std::unique_ptr<std::recursive_mutex>> locks;
    // Guards the lookup only. The caller locks the device's mutex afterwards, so waiting for one
    // device does not block finding the lock of another.
    const std::lock_guard<std::mutex> guard(tableLock);
    std::unique_ptr<std::recursive_mutex>& lock = locks[{&backend, deviceId}];
    if (!lock) lock = std::make_unique<std::recursive_mutex>();
    return *lock;
}

} // namespace

QString RemoveWpdPrefix(const QString& text) { return IsWpdPath(text) ? text.mid(kWpdPrefix.size()) : text; }

QString WpdPathName(const QString& name)
{
    // "a/b" becomes "a%b" and ".." becomes "%%", while "..." stays as it is. Different names can
    // end up the same, so the result does not lead back to the device's own name.
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('%')).replace(QChar(u'\0'), QLatin1Char('%'));
    if (safe.isEmpty()) return QStringLiteral("%");
    if (safe == QLatin1String(".") || safe == QLatin1String("..")) safe.fill(QLatin1Char('%'));
    return safe;
}

// The pointer is not owned. A TWpd binds its backend when it is made, so installing another one
// later does not reach a TWpd that already exists, and the old backend must outlive it.
void SetWpdBackend(IWpdBackend* backend) { InstalledBackend = backend; }

IWpdBackend& GetWpdBackend()
{
    // Loaded once, so that the null test and the use see the same pointer even when another thread
    // installs a backend in between.
    IWpdBackend* installed = InstalledBackend.load();
    return installed ? *installed : MtpWpdBackend();
}

int32_t WpdRetryWhileBusy(IWpdBackend& backend, const std::atomic<uint8_t>* stop, const char* function,
                          const QString& detail, const std::function<int32_t()>& attempt)
{
    // The setting is in seconds, the clock in milliseconds: 3 gives 3000. A negative setting
    // counts as 0, which leaves one attempt and no pause.
    const uint64_t limit = static_cast<uint64_t>(std::max(0, settings::WPDRetryDurationOnBusy.load())) * 1000;
    const uint64_t start = backend.TickMs();
    for (;;) {
        const int32_t result = attempt();
        if (result != wpd::kBusy) return result;
        // Tested after the attempt, so there is at least one, even with stop already set. With a
        // limit of 3000, a pause of 200 and instant answers, attempts run at 0, 200 and so on up
        // to 3000, 16 in all.
        if (backend.TickMs() - start >= limit) {
            LogWpd(function, QStringLiteral("WPD failed! Ressource busy!"), llInfoData, detail, -1);
            return wpd::kBusy;
        }
        backend.SleepMs(wpd::kBusyPauseMs);
        // A stop during the pause returns busy without the log line, which is kept for the time
        // limit.
        if (Stopped(stop)) return wpd::kBusy;
    }
}

// --- TWpdDevice ---

TWpdDevice::TWpdDevice(IWpdBackend& backend, const QString& deviceId, const QString& deviceName)
    : DeviceLock(ConnectionLock(backend, deviceId)),
      DeviceName(QString(deviceName).replace(QLatin1Char('/'), QLatin1Char('%')).replace(QChar(u'\0'), QLatin1Char('%'))),
      DeviceID(deviceId),
      Backend(backend)
{
}

TWpdDevice::~TWpdDevice()
{
    // Closes only a connection that this object opened, and under the lock, so that no open object
    // on another thread is using it at that moment.
    if (!mOpen) return;
    const std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    Backend.Close(DeviceID);
}

int32_t TWpdDevice::Open()
{
    if (mOpen) return 0;
    const std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    // Asked again under the lock: another thread may have connected this device while this one
    // waited.
    if (mOpen) return 0;
    LastResult = Backend.Open(DeviceID);
    if (LastResult != 0) {
        LogWpd("Open", kFailed, llError, Id4Logs(), LastResult);
        return LastResult;
    }
    mOpen = true;
    return 0;
}

QString TWpdDevice::Id4Logs() const { return QStringLiteral("DeviceName=\"") + DeviceName + QLatin1Char('"'); }

// --- TWpd ---

TWpd::TWpd(IWpdBackend* backend) : mBackend(backend ? *backend : GetWpdBackend()) { EnumerateAllDevices(); }

TWpd::~TWpd() { Devices.clear(); }

uint32_t TWpd::EnumerateAllDevices()
{
    const std::vector<TWpdDeviceInfo> infos = mBackend.ListDevices();
    for (const TWpdDeviceInfo& info : infos) {
        const QString& name = info.FriendlyName.isEmpty() ? info.Description : info.FriendlyName;
        auto device = std::make_unique<TWpdDevice>(mBackend, info.Id, name);
        // The result needs no test here: on a device that did not open, opening the root object
        // fails and the device is dropped.
        device->Open();
        bool keep = false;
        {
            // The braces around this end the root object before the device can be dropped or
            // moved. It holds the device's lock and reaches it through a raw pointer when it gives
            // it back. Flags that could not be read leave bHidden false, so such a device is kept.
            TWpdObject root(device.get(), wpd::kDeviceObjectId, QString());
            keep = root.Open(nullptr) == 0 && !root.bHidden;
        }
        // Devices are found by name, so a second one with the same name could not be reached; the
        // first stays and the later one is destroyed, which closes it.
        if (keep && !FindDevice(device->DeviceName)) Devices.push_back(std::move(device));
    }
    return static_cast<uint32_t>(infos.size());
}

TWpdDevice* TWpd::FindDevice(const QString& text) const
{
    // "#Phone" and "Phone" both find the device Phone, but "#Phone/DCIM" does not: the caller has
    // to cut the path down to its first component.
    const QString name = RemoveWpdPrefix(text);
    for (const std::unique_ptr<TWpdDevice>& device : Devices)
        if (device->DeviceName == name) return device.get();
    return nullptr;
}

TWpdDevice* TWpd::GetDevice(int32_t index) const
{
    if (index < 0 || index >= GetDeviceCount()) return nullptr;
    return Devices[static_cast<size_t>(index)].get();
}

// --- TWpdObject ---

TWpdObject::TWpdObject(TWpdDevice* device, const QString& objectId, const QString& parentPath,
                       const TFileExtType* types)
    : usObjectID(objectId), pWpdDevice(device), usPath(parentPath), mTypes(types)
{
}

TWpdObject::~TWpdObject() { ReleaseLock(); }

void TWpdObject::ReleaseLock()
{
    // Makes a second call, or the destructor after an explicit release, do nothing. The unlock has
    // to happen on the thread that opened the object, as the mutex demands.
    if (!mLocked) return;
    mLocked = false;
    pWpdDevice->DeviceLock.unlock();
}

QString TWpdObject::Id4Logs() const
{
    return QStringLiteral("Path=\"") + usPath + QStringLiteral("\" \"ObjectOriginalFileName=") +
           usObjectOriginalFileName + QStringLiteral("\" \"ObjectName=") + usObjectName +
           QStringLiteral("\" \"ObjectID=") + usObjectID + QLatin1Char('"');
}

int32_t TWpdObject::Open(const std::atomic<uint8_t>* stop)
{
    if (mLocked) return 0;
    // Locked by hand because the lock outlives this call on success; each failure return below
    // must unlock it itself.
    pWpdDevice->DeviceLock.lock();
    if (!pWpdDevice->IsOpen()) {
        LogWpd("Open", QStringLiteral("WPD failed! pPortableDeviceContent is NULL!"), llError, Id4Logs(), -1);
        pWpdDevice->DeviceLock.unlock();
        return wpd::kPointer;
    }
    auto attributes = std::make_unique<TWpdProperties>();
    IWpdBackend& backend = pWpdDevice->Backend;
    // Each attempt starts from empty properties, so nothing that a busy answer left half filled
    // gets into the next one.
    const int32_t result = WpdRetryWhileBusy(backend, stop, "Open", Id4Logs(), [&] {
        *attributes = TWpdProperties();
        return backend.Properties(pWpdDevice->DeviceID, usObjectID, *attributes);
    });
    if (result != 0) {
        LogWpd("Open", kFailed, llError, Id4Logs(), result);
        pWpdDevice->DeviceLock.unlock();
        return result;
    }
    mAttributes = std::move(attributes);
    mLocked = true;
    // The names come first: RetrieveContentType needs the original file name to classify an object
    // of unspecified type. The results are not tested, as a property that cannot be read leaves
    // its field at the default and does not fail the opening.
    RetrieveObjectNames();
    RetrieveContentType();
    RetrieveObjectSize();
    RetrieveDateModified();
    RetrieveExtraData();
    return 0;
}

bool TWpdObject::HasAttributes(const char* function)
{
    if (mAttributes) return true;
    LogWpd(function, QStringLiteral("WPD failed! pAttributes is NULL!"), llError, Id4Logs(), -1);
    return false;
}

int32_t TWpdObject::RetrieveObjectNames()
{
    if (!HasAttributes("RetrieveObjectNames")) return wpd::kFail;
    if (mAttributes->NameResult == 0) {
        usObjectName = mAttributes->Name;
        iNamesRead |= 2;
    }
    if (mAttributes->OriginalNameResult == 0) {
        usObjectOriginalFileName = mAttributes->OriginalName;
        iNamesRead |= 1;
    }
    // One name is enough. With both read iNamesRead is 3, and Name() then prefers the original
    // file name.
    if (iNamesRead != 0) return 0;
    LogWpd("RetrieveObjectNames", QStringLiteral("WPD unrecovered ObjectNames!"), llWarning, Id4Logs(),
           mAttributes->NameResult);
    return mAttributes->NameResult;
}

int32_t TWpdObject::RetrieveContentType()
{
    if (!HasAttributes("RetrieveContentType")) return wpd::kFail;
    const int32_t result = mAttributes->ContentTypeResult;
    if (result != 0) {
        LogWpd("RetrieveContentType", kUnrecovered, llInfoData, Id4Logs(), result);
        eContentType = wctUnreadable;
        return result;
    }
    usContentType = mAttributes->ContentType;
    static const std::pair<const QString*, int32_t> kinds[] = {
        {&wpd::kTypeFolder, wctFolder},     {&wpd::kTypeFunctionalObject, wctFunctionalObject},
        {&wpd::kTypeImage, wctImage},       {&wpd::kTypeVideo, wctVideo},
        {&wpd::kTypeAudio, wctAudio},       {&wpd::kTypeDocument, wctDocument},
        {&wpd::kTypeMemo, wctMemo},         {&wpd::kTypeProgram, wctProgram},
        {&wpd::kTypeGenericFile, wctGenericFile},
    };
    eContentType = wctOther;
    for (const auto& [type, kind] : kinds)
        if (usContentType == *type) {
            eContentType = kind;
            return result;
        }
    // Only the original file name is used for this, not the object name. The media value is stored
    // unchanged, so the media constants for image, video and audio have to carry the same numbers
    // as wctImage, wctVideo and wctAudio. Without a type table, the object stays wctOther.
    if (usContentType == wpd::kTypeUnspecified && (iNamesRead & 1)) {
        const uint8_t media = mTypes ? mTypes->GetMediaType(usObjectOriginalFileName.toLower()) : media::kOther;
        if (media == media::kImage || media == media::kVideo || media == media::kAudio) eContentType = media;
    }
    return result;
}

int32_t TWpdObject::RetrieveObjectSize()
{
    if (!HasAttributes("RetrieveObjectSize")) return wpd::kFail;
    const int32_t result = mAttributes->SizeResult;
    // On failure iObjectSize stays at its initial -1, which no byte count in Copy matches, so an
    // object of unknown size is not copied.
    if (result != 0) {
        LogWpd("RetrieveObjectSize", kUnrecovered, llInfoData, Id4Logs(), result);
        return result;
    }
    iObjectSize = static_cast<int64_t>(mAttributes->Size);
    return 0;
}

int32_t TWpdObject::RetrieveDateModified()
{
    if (!mAttributes) return wpd::kFail;
    const int32_t result = mAttributes->DateResult;
    if (result != 0) {
        LogWpd("RetrieveDateModified", kUnrecovered, llInfoData, Id4Logs(), result);
        return result;
    }
    // A negative time is refused without a log line, and ftDateModified keeps its value, 0 after
    // construction.
    if (mAttributes->DateModified < 0) return wpd::kFail;
    ftDateModified = mAttributes->DateModified;
    return 0;
}

int32_t TWpdObject::RetrieveExtraData()
{
    if (!HasAttributes("RetrieveExtraData")) return wpd::kFail;
    const int32_t result = mAttributes->FlagsResult;
    if (result != 0) {
        LogWpd("RetrieveExtraData", kUnrecovered, llInfoData, Id4Logs(), result);
        return result;
    }
    bHidden = mAttributes->Hidden;
    bCanDelete = mAttributes->CanDelete;
    bSystem = mAttributes->System;
    return 0;
}

int32_t TWpdObject::Copy(const QString& localPath, const std::atomic<uint8_t>* stop)
{
    QDir().mkpath(QFileInfo(localPath).path());
    // No link is followed: the copy goes where its path says and nowhere else.
    const int fd = ::open(FileNameToBytes(localPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    int32_t result = 0;
    uint64_t total = 0;
    if (fd < 0) {
        LogWpd("Copy", QStringLiteral("WPD failed! Cannot create file:"), llError, localPath, -1);
        result = wpd::kHandle;
    }
    struct stat st {};
    // Asked of the open descriptor, not of the path, so it describes what was really opened. It
    // decides whether a failed copy may be unlinked: a device node, for example, is left in place.
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool writeFailed = false;
    if (fd >= 0 && (!mLocked || !pWpdDevice->IsOpen())) {
        LogWpd("Copy", QStringLiteral("WPD failed! pPortableDeviceContent is NULL!"), llError, Id4Logs(), -1);
        result = wpd::kPointer;
    } else if (fd >= 0) {
        IWpdBackend& backend = pWpdDevice->Backend;
        // The backend hands over the bytes piece by piece. A failed write is noted in writeFailed,
        // because the backend's own result need not tell a full disk from a device error.
        const auto write = [&](const char* data, size_t size) {
            if (!WriteAll(fd, data, size)) {
                writeFailed = true;
                return false;
            }
            total += size;
            return true;
        };
        const auto stopped = [stop] { return Stopped(stop); };
        // The retry looks at stop only between attempts, so the backend gets it as well, for the
        // time a long read takes.
        result = WpdRetryWhileBusy(backend, stop, "Copy", Id4Logs(), [&] {
            return backend.Read(pWpdDevice->DeviceID, usObjectID, write, stopped);
        });
        if (writeFailed) {
            LogWpd("Copy", QStringLiteral("WPD failed! Cannot write file:"), llError, localPath, -1);
            result = wpd::kFail;
        } else if (result != 0) {
            LogWpd("Copy", kFailed, llError, Id4Logs(), result);
        }
    }
    // Some file systems report a failed write only at close, so this result counts too, unless an
    // earlier error is already there.
    if (fd >= 0 && ::close(fd) != 0 && result == 0) {
        LogWpd("Copy", QStringLiteral("WPD failed! Cannot write file:"), llError, localPath, -1);
        result = wpd::kFail;
    }
    // Compared after failures as well, so a mismatch replaces an earlier code with kFail: a file
    // that could not be created for an object of 500 bytes logs (0/500) and returns kFail, not
    // kHandle.
    if (static_cast<int64_t>(total) != iObjectSize) {
        LogWpd("Copy",
               QStringLiteral("WPD failed! All bytes not read! (") + QString::number(total) + QLatin1Char('/') +
                   QString::number(iObjectSize) + QLatin1Char(')'),
               llError, Id4Logs(), -1);
        result = wpd::kFail;
    }
    // Only a file of our own making is removed: never what else the path may name.
    if ((result != 0 || Stopped(stop)) && regular) ::unlink(FileNameToBytes(localPath).constData());
    return result;
}

int32_t TWpdObject::DeleteObjectPrimitive()
{
    // Needs an object that is open and has not given its lock back, so ReleaseLock must come after
    // the deletion.
    if (!mLocked || !pWpdDevice->IsOpen()) return wpd::kPointer;
    const int32_t result = pWpdDevice->Backend.Delete(pWpdDevice->DeviceID, usObjectID);
    if (result < 0) LogWpd("DeleteObjectPrimitive", kFailed, llError, Id4Logs(), result);
    return result;
}

int32_t TWpdObject::DeleteObject(const std::atomic<uint8_t>* stop)
{
    const int32_t result =
        WpdRetryWhileBusy(pWpdDevice->Backend, stop, "DeleteObject", Id4Logs(), [this] { return DeleteObjectPrimitive(); });
    // Logs any nonzero result, including the positive ones that DeleteObjectPrimitive returns
    // without a line; a negative one is therefore logged by both.
    if (result != 0) LogWpd("DeleteObject", kFailed, llError, Id4Logs(), result);
    return result;
}
