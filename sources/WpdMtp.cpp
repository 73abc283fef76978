// Portable devices over MTP through libmtp. A device is held from the first listing that sees it
// until the last TWpdDevice on it closes; while another program (the desktop's MTP mount) holds
// it, it cannot be opened and is not listed. Object identifiers: "DEVICE", "S<storage>" for a
// storage, "O<storage>.<item>" for a file or folder, numbers in hex. Callers serialise the calls
// for one device, from every search (the connection's DeviceLock, sources/Wpd.h); the table of
// connections has a lock of its own.
#include "sources/WpdBackend.h"

#include "platform/Clock.h"

#include <libmtp.h>

#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Takes ownership of a string that libmtp allocated: the text is copied into the QString before
// the buffer is freed. A null pointer gives a null QString, and `free` accepts it, so a device
// that reports no serial or name needs no check at the call. Pass only malloc'd strings, never a
// field inside a libmtp struct.
QString TakeText(char* text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return result;
}

// A parsed identifier. `Storage` and `Item` mean something only for the kinds that fill them, so
// look at `Kind` first; it stays `kBad` until a text has parsed completely.
struct TObjectRef {
    enum TKind { kRoot, kStorage, kItem, kBad } Kind = kBad;
    uint32_t Storage = 0;
    uint32_t Item = 0;
};

// The inverse of `ItemId` and of the "S" texts made in `Children`. "S10001" gives storage 0x10001,
// and "O10001.2a" gives the same storage with item 42. "O10001" has one part instead of two, so
// `ok` stays false and the result is `kBad`, as it is for a number that is not hex or exceeds 32
// bits.
TObjectRef ParseObjectId(const QString& id)
{
    TObjectRef ref;
    bool ok = false;
    if (id == wpd::kDeviceObjectId) {
        ref.Kind = TObjectRef::kRoot;
    } else if (id.startsWith(QLatin1Char('S'))) {
        ref.Storage = id.mid(1).toUInt(&ok, 16);
        if (ok) ref.Kind = TObjectRef::kStorage;
    } else if (id.startsWith(QLatin1Char('O'))) {
        const QStringList parts = id.mid(1).split(QLatin1Char('.'));
        bool itemOk = false;
        if (parts.size() == 2) {
            ref.Storage = parts[0].toUInt(&ok, 16);
            ref.Item = parts[1].toUInt(&itemOk, 16);
        }
        if (ok && itemOk) ref.Kind = TObjectRef::kItem;
    }
    return ref;
}

QString ItemId(uint32_t storage, uint32_t item)
{
    return QLatin1Char('O') + QString::number(storage, 16) + QLatin1Char('.') + QString::number(item, 16);
}

// The folder test comes first, then the libmtp group macros. A type outside these groups, a text
// document for instance, comes back as `kTypeUnspecified`.
QString ContentTypeOf(LIBMTP_filetype_t type)
{
    if (type == LIBMTP_FILETYPE_FOLDER) return wpd::kTypeFolder;
    if (LIBMTP_FILETYPE_IS_IMAGE(type)) return wpd::kTypeImage;
    if (LIBMTP_FILETYPE_IS_VIDEO(type)) return wpd::kTypeVideo;
    if (LIBMTP_FILETYPE_IS_AUDIO(type)) return wpd::kTypeAudio;
    return wpd::kTypeUnspecified;
}

// One open libmtp handle and its place on the USB bus. `Users` starts at 0 because a listing opens
// the device without counting as a user. Destroying this struct does not release `Device`; `Close`
// does that itself.
struct TConnection {
    LIBMTP_mtpdevice_t* Device = nullptr;
    uint32_t Bus = 0;
    uint8_t DevNum = 0;
    int32_t Users = 0; // TWpdDevice objects that opened it
    TWpdDeviceInfo Info;
};

// `ListDevices` fills the table of connections, and the other calls only look devices up in it, so
// a device has to be listed before `Open` can succeed. `mLock` covers the table and the user
// counts but not the transfers, which run on the bare handle after the lookup.
class TMtpBackend final : public IWpdBackend {
public:
    TMtpBackend() { LIBMTP_Init(); }

    std::vector<TWpdDeviceInfo> ListDevices() override
    {
        std::vector<TWpdDeviceInfo> result;
        LIBMTP_raw_device_t* raw = nullptr;
        int count = 0;
        if (LIBMTP_Detect_Raw_Devices(&raw, &count) != LIBMTP_ERROR_NONE || !raw) return result;
        const std::lock_guard<std::mutex> lock(mLock);
        for (int i = 0; i < count; ++i) {
            // A device already held is reused, not opened a second time, so repeated listings
            // return the same `Info` and leave `Users` alone.
            TConnection* connection = FindByPlace(raw[i].bus_location, raw[i].devnum);
            if (!connection) connection = Connect(raw[i]);
            if (connection) result.push_back(connection->Info);
        }
        std::free(raw);
        return result;
    }

    // Makes no connection itself, only counts one more user of what `ListDevices` opened. After
    // the last `Close` has erased the entry, this answers `kBusy` until another listing connects
    // the device again.
    int32_t Open(const QString& deviceId) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        const auto it = mConnections.find(deviceId);
        if (it == mConnections.end()) return wpd::kBusy; // gone, or taken by another program since
        ++it->second->Users;
        return 0;
    }

    void Close(const QString& deviceId) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        const auto it = mConnections.find(deviceId);
        // The decrement happens inside the condition, after the test for a missing entry. With two
        // users the first call goes from 2 to 1 and returns; the second reaches 0 and goes on to
        // release the handle.
        if (it == mConnections.end() || --it->second->Users > 0) return;
        LIBMTP_Release_Device(it->second->Device);
        mConnections.erase(it);
    }

    int32_t Children(const QString& deviceId, const QString& objectId, std::vector<QString>& children) override
    {
        LIBMTP_mtpdevice_t* device = DeviceOf(deviceId);
        const TObjectRef ref = ParseObjectId(objectId);
        if (!device || ref.Kind == TObjectRef::kBad) return wpd::kNotFound;
        if (ref.Kind == TObjectRef::kRoot) {
            if (LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return Failed(device);
            // The list hangs on the device and libmtp owns it, so it is walked but not freed,
            // unlike the file list below.
            for (LIBMTP_devicestorage_t* s = device->storage; s; s = s->next)
                children.push_back(QLatin1Char('S') + QString::number(s->id, 16));
            return 0;
        }
        // A storage has no item number of its own; libmtp's root constant asks for the entries at
        // its top level.
        const uint32_t parent = ref.Kind == TObjectRef::kStorage ? LIBMTP_FILES_AND_FOLDERS_ROOT : ref.Item;
        LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(device, ref.Storage, parent);
        while (files) {
            children.push_back(ItemId(files->storage_id, files->item_id));
            // `LIBMTP_destroy_file_t` frees this one node, so the link has to be read before the
            // call.
            LIBMTP_file_t* next = files->next;
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        LIBMTP_Clear_Errorstack(device);
        return 0;
    }

    int32_t Properties(const QString& deviceId, const QString& objectId, TWpdProperties& p) override
    {
        // Results are written into `p` field by field. What a branch does not set keeps its
        // default `kFail`, which is how a storage or the root says that it has no size or date.
        LIBMTP_mtpdevice_t* device = DeviceOf(deviceId);
        const TObjectRef ref = ParseObjectId(objectId);
        if (!device || ref.Kind == TObjectRef::kBad) return wpd::kNotFound;
        if (ref.Kind == TObjectRef::kRoot) {
            SetName(p, DeviceName(deviceId));
            SetFolder(p, wpd::kTypeFunctionalObject);
            return 0;
        }
        if (ref.Kind == TObjectRef::kStorage) {
            if (LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return Failed(device);
            for (LIBMTP_devicestorage_t* s = device->storage; s; s = s->next) {
                if (s->id != ref.Storage) continue;
                QString name = QString::fromUtf8(s->StorageDescription);
                // A storage without a description goes by its volume identifier; if that is empty
                // too, the name is empty but still reported as read.
                if (name.isEmpty()) name = QString::fromUtf8(s->VolumeIdentifier);
                SetName(p, name);
                SetFolder(p, wpd::kTypeFunctionalObject);
                return 0;
            }
            return wpd::kNotFound;
        }
        LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(device, ref.Item);
        if (!file) return Failed(device, wpd::kNotFound);
        SetName(p, QString::fromUtf8(file->filename));
        p.ContentTypeResult = 0;
        p.ContentType = ContentTypeOf(file->filetype);
        p.SizeResult = 0;
        p.Size = file->filesize;
        p.DateResult = 0;
        // A FILETIME counts 100 ns steps and libmtp gives Unix seconds, hence the factor: 60
        // seconds after the Unix epoch adds 600,000,000 to `kFileTimeUnixEpoch`.
        p.DateModified = kFileTimeUnixEpoch + static_cast<FILETIME>(file->modificationdate) * 10000000;
        // MTP keeps no hidden, system or deletable flag: a dot name is hidden, as it would be on disk.
        p.FlagsResult = 0;
        p.Hidden = p.Name.startsWith(QLatin1Char('.'));
        p.CanDelete = true;
        LIBMTP_destroy_file_t(file);
        return 0;
    }

    int32_t Read(const QString& deviceId, const QString& objectId,
                 const std::function<bool(const char*, size_t)>& write, const std::function<bool()>& stopped) override
    {
        LIBMTP_mtpdevice_t* device = DeviceOf(deviceId);
        const TObjectRef ref = ParseObjectId(objectId);
        // Only items have bytes, so "DEVICE" or "S10001" is answered here without a request to the
        // device.
        if (!device || ref.Kind != TObjectRef::kItem) return wpd::kNotFound;
        // libmtp's callbacks are plain C functions, so the lambdas capture nothing and reach the
        // two callables through this struct. Pointers to the parameters suffice because the
        // transfer finishes before `Read` returns.
        struct TContext {
            const std::function<bool(const char*, size_t)>* Write;
            const std::function<bool()>* Stopped;
        } context{&write, &stopped};
        const MTPDataPutFunc put = [](void*, void* priv, uint32_t size, unsigned char* data, uint32_t* taken) -> uint16_t {
            const auto* c = static_cast<TContext*>(priv);
            *taken = size;
            // The stop request is looked at before the block is handed on, so nothing more is
            // written once it is set. A stop, a refused write and a device error all end as
            // `kFail` from `Read`; a caller that must tell them apart has to ask its own stop
            // flag.
            if ((*c->Stopped)()) return LIBMTP_HANDLER_RETURN_CANCEL;
            return (*c->Write)(reinterpret_cast<const char*>(data), size) ? LIBMTP_HANDLER_RETURN_OK
                                                                          : LIBMTP_HANDLER_RETURN_ERROR;
        };
        const LIBMTP_progressfunc_t progress = [](uint64_t, uint64_t, void const* data) -> int {
            // A nonzero answer makes libmtp cancel the transfer.
            return (*static_cast<const TContext*>(data)->Stopped)() ? 1 : 0;
        };
        if (LIBMTP_Get_File_To_Handler(device, ref.Item, put, &context, progress, &context) != 0) return Failed(device);
        return 0;
    }

    int32_t Delete(const QString& deviceId, const QString& objectId) override
    {
        LIBMTP_mtpdevice_t* device = DeviceOf(deviceId);
        const TObjectRef ref = ParseObjectId(objectId);
        if (!device || ref.Kind != TObjectRef::kItem) return wpd::kNotFound;
        return LIBMTP_Delete_Object(device, ref.Item) == 0 ? 0 : Failed(device);
    }

    uint64_t TickMs() override { return MonotonicMs(); }
    void SleepMs(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    // libmtp gives one name per object, so it serves as both the display name and the original
    // name.
    static void SetName(TWpdProperties& p, const QString& name)
    {
        p.NameResult = p.OriginalNameResult = 0;
        p.Name = p.OriginalName = name;
    }
    // Marks the flags as read without setting any: with a fresh `p`, the root and the storages are
    // neither hidden nor deletable.
    static void SetFolder(TWpdProperties& p, const QString& type)
    {
        p.ContentTypeResult = 0;
        p.ContentType = type;
        p.FlagsResult = 0;
    }
    // libmtp adds its errors to a stack kept on the device; clearing it here keeps old ones from
    // piling up across calls.
    static int32_t Failed(LIBMTP_mtpdevice_t* device, int32_t code = wpd::kFail)
    {
        LIBMTP_Clear_Errorstack(device);
        return code;
    }

    // Matches by bus and device number because the map's key contains the serial, which is known
    // only once the device is open. The caller holds `mLock`; taking it here as well would
    // deadlock, as the mutex is not recursive.
    TConnection* FindByPlace(uint32_t bus, uint8_t devNum)
    {
        for (auto& [id, connection] : mConnections)
            if (connection->Bus == bus && connection->DevNum == devNum) return connection.get();
        return nullptr;
    }

    // Opens the device and names it; null while another program holds it.
    TConnection* Connect(LIBMTP_raw_device_t& raw)
    {
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw);
        if (!device) return nullptr;
        auto connection = std::make_unique<TConnection>();
        connection->Device = device;
        connection->Bus = raw.bus_location;
        connection->DevNum = raw.devnum;
        TWpdDeviceInfo& info = connection->Info;
        // Bus 3, device 7 and serial AB12 make "3:7:AB12"; without a serial the text ends in the
        // colon. The numbers here are decimal, unlike those in object identifiers.
        info.Id = QString::number(raw.bus_location) + QLatin1Char(':') + QString::number(raw.devnum) +
                  QLatin1Char(':') + TakeText(LIBMTP_Get_Serialnumber(device));
        info.FriendlyName = TakeText(LIBMTP_Get_Friendlyname(device)).trimmed();
        info.Description = (TakeText(LIBMTP_Get_Manufacturername(device)).trimmed() + QLatin1Char(' ') +
                            TakeText(LIBMTP_Get_Modelname(device)).trimmed())
                               .trimmed();
        LIBMTP_Clear_Errorstack(device);
        // Taken before the move, which empties `connection`. The struct itself stays where it is
        // on the heap, so the pointer holds until `Close` erases the entry.
        TConnection* result = connection.get();
        mConnections[info.Id] = std::move(connection);
        return result;
    }

    // The lock is dropped on return, so the handle is good only while the caller keeps the device
    // open and its calls serialised.
    LIBMTP_mtpdevice_t* DeviceOf(const QString& deviceId)
    {
        const std::lock_guard<std::mutex> lock(mLock);
        const auto it = mConnections.find(deviceId);
        return it == mConnections.end() ? nullptr : it->second->Device;
    }

    QString DeviceName(const QString& deviceId)
    {
        const std::lock_guard<std::mutex> lock(mLock);
        const auto it = mConnections.find(deviceId);
        if (it == mConnections.end()) return QString();
        const TWpdDeviceInfo& info = it->second->Info;
        return info.FriendlyName.isEmpty() ? info.Description : info.FriendlyName;
    }

    std::mutex mLock;
    std::map<QString, std::unique_ptr<TConnection>> mConnections;
};

} // namespace

IWpdBackend& MtpWpdBackend()
{
    // Built on the first call, which is when `LIBMTP_Init` runs, ahead of any other libmtp call
    // made here.
    static TMtpBackend backend;
    return backend;
}
