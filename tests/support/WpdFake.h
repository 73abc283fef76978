#pragma once
// Portable devices in memory: devices with a tree of objects under "DEVICE", each with its
// properties and bytes, and a clock that moves only when slept on. Answers to inject: busy for
// a number of requests, a failed property read, a refused deletion.
#include "foundation/LibSpec.h"
#include "sources/WpdBackend.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

class TFakeWpdBackend final : public IWpdBackend {
public:
    // Each fake is a new set of phones whose ids repeat those of earlier fakes in the process:
    // the copies an earlier one left in the cache would stand in for this one's objects.
    TFakeWpdBackend()
    {
        const QString folder = GetCacheDir(QStringLiteral("WPD"));
        if (!QDir::isAbsolutePath(folder)) return;
        QDir cache(folder);
        for (const QFileInfo& entry : cache.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.isDir() && !entry.isSymLink()) QDir(entry.filePath()).removeRecursively();
            else QFile::remove(entry.filePath());
        }
    }

    struct TObject {
        QString Parent;
        TWpdProperties Properties;
        QByteArray Bytes;
        int32_t DeleteAnswer = 0;
    };
    struct TDevice {
        TWpdDeviceInfo Info;
        std::map<QString, TObject> Objects; // by identifier, "DEVICE" among them
        std::vector<QString> Order;         // identifiers in the order they were added
        int32_t OpenAnswer = 0;
        int32_t Users = 0;
    };

    std::vector<TDevice> Devices;
    // Requests (Properties, Read, Delete) that answer busy before they are served; < 0: always.
    int32_t BusyRequests = 0;
    // Bytes a Read hands on per block.
    size_t BlockSize = 4096;
    uint64_t Now = 1000;
    std::vector<uint64_t> Sleeps; // the clock's time at each sleep
    int32_t Requests = 0;         // Properties, Read and Delete calls, busy answers among them
    int32_t Reads = 0;            // Read calls served

    // A device with its root; returns its index.
    size_t AddDevice(const QString& id, const QString& friendlyName, const QString& description = QString())
    {
        TDevice device;
        device.Info = {id, friendlyName, description};
        Devices.push_back(device);
        Add(Devices.size() - 1, wpd::kDeviceObjectId, QString(), Folder(friendlyName, wpd::kTypeFunctionalObject));
        return Devices.size() - 1;
    }
    // "Phone", whose storage "Internal storage" (S1) holds the folder DCIM; returns its index.
    size_t AddPhone()
    {
        const size_t phone = AddDevice(QStringLiteral("1:2:A"), QStringLiteral("Phone"));
        Add(phone, QStringLiteral("S1"), wpd::kDeviceObjectId,
            Folder(QStringLiteral("Internal storage"), wpd::kTypeFunctionalObject));
        Add(phone, QStringLiteral("DCIM"), QStringLiteral("S1"), Folder(QStringLiteral("DCIM")));
        return phone;
    }
    TObject& Add(size_t device, const QString& id, const QString& parent, const TWpdProperties& properties,
                 const QByteArray& bytes = QByteArray())
    {
        TDevice& d = Devices[device];
        d.Order.push_back(id);
        TObject& object = d.Objects[id];
        object = {parent, properties, bytes, 0};
        return object;
    }
    // A storage or folder: both names the given one.
    static TWpdProperties Folder(const QString& name, const QString& type = wpd::kTypeFolder)
    {
        TWpdProperties p;
        p.NameResult = p.OriginalNameResult = p.ContentTypeResult = p.FlagsResult = 0;
        p.Name = p.OriginalName = name;
        p.ContentType = type;
        return p;
    }
    static TWpdProperties File(const QString& name, const QString& type, uint64_t size, FILETIME date = 0)
    {
        TWpdProperties p = Folder(name, type);
        p.SizeResult = p.DateResult = 0;
        p.Size = size;
        p.DateModified = date;
        return p;
    }
    TObject* Find(size_t device, const QString& id)
    {
        auto& objects = Devices[device].Objects;
        const auto it = objects.find(id);
        return it == objects.end() ? nullptr : &it->second;
    }

    std::vector<TWpdDeviceInfo> ListDevices() override
    {
        std::vector<TWpdDeviceInfo> infos;
        for (const TDevice& d : Devices) infos.push_back(d.Info);
        return infos;
    }
    int32_t Open(const QString& deviceId) override
    {
        TDevice* d = DeviceOf(deviceId);
        if (!d) return wpd::kNotFound;
        if (d->OpenAnswer == 0) ++d->Users;
        return d->OpenAnswer;
    }
    void Close(const QString& deviceId) override
    {
        if (TDevice* d = DeviceOf(deviceId)) --d->Users;
    }
    int32_t Children(const QString& deviceId, const QString& objectId, std::vector<QString>& children) override
    {
        TDevice* d = DeviceOf(deviceId);
        if (!d || !d->Objects.count(objectId)) return wpd::kNotFound;
        for (const QString& id : d->Order)
            if (d->Objects.count(id) && d->Objects[id].Parent == objectId && id != wpd::kDeviceObjectId)
                children.push_back(id);
        return 0;
    }
    int32_t Properties(const QString& deviceId, const QString& objectId, TWpdProperties& properties) override
    {
        if (Busy()) return wpd::kBusy;
        TObject* object = ObjectOf(deviceId, objectId);
        if (!object) return wpd::kNotFound;
        properties = object->Properties;
        return 0;
    }
    int32_t Read(const QString& deviceId, const QString& objectId,
                 const std::function<bool(const char*, size_t)>& write, const std::function<bool()>& stopped) override
    {
        if (Busy()) return wpd::kBusy;
        TObject* object = ObjectOf(deviceId, objectId);
        if (!object) return wpd::kNotFound;
        ++Reads;
        const QByteArray bytes = object->Bytes;
        for (qsizetype at = 0; at < bytes.size() && !stopped(); at += static_cast<qsizetype>(BlockSize)) {
            const size_t size = std::min(BlockSize, static_cast<size_t>(bytes.size() - at));
            if (!write(bytes.constData() + at, size)) return wpd::kFail;
        }
        return 0;
    }
    int32_t Delete(const QString& deviceId, const QString& objectId) override
    {
        if (Busy()) return wpd::kBusy;
        TDevice* d = DeviceOf(deviceId);
        TObject* object = ObjectOf(deviceId, objectId);
        if (!object) return wpd::kNotFound;
        if (object->DeleteAnswer != 0) return object->DeleteAnswer;
        d->Objects.erase(objectId);
        return 0;
    }
    uint64_t TickMs() override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return Now;
    }
    void SleepMs(int32_t ms) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        Sleeps.push_back(Now);
        Now += static_cast<uint64_t>(ms);
    }

private:
    bool Busy()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        ++Requests;
        if (BusyRequests == 0) return false;
        if (BusyRequests > 0) --BusyRequests;
        return true;
    }
    TDevice* DeviceOf(const QString& id)
    {
        for (TDevice& d : Devices)
            if (d.Info.Id == id) return &d;
        return nullptr;
    }
    TObject* ObjectOf(const QString& deviceId, const QString& objectId)
    {
        TDevice* d = DeviceOf(deviceId);
        if (!d) return nullptr;
        const auto it = d->Objects.find(objectId);
        return it == d->Objects.end() ? nullptr : &it->second;
    }

    std::mutex mLock;
};
