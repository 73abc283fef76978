#pragma once
// One scan with real group pools over a few disk groups, the item tables in memory, and a
// helper that turns a file (or a made-up find record) into a scan item of a pool.
#include "ItemRowsFake.h"
#include "foundation/DiskGroups.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanFileX.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

class TTestPool final : public TGroupPool {
public:
    using TGroupPool::TGroupPool;
    void StartScan() override { Status = int32_t(TScanSStatus::Run); }
    void Stop() override { Status = int32_t(TScanSStatus::Aborting); }
    bool Pause() override { return false; }
    bool Resume() override { return false; }
};

class TRigMainWindow final : public IScanMainWindow {
public:
    HWND Handle() const override { return 0; }
    bool ShowHintChecked() const override { return false; }
};

// Criteria as the main window fills them: the signed switches off unless chosen.
inline TSearchCriteria RigCriteria(int32_t mode)
{
    TSearchCriteria c;
    c.Mode = mode;
    c.ImageOrientation = c.ImageSameTime = c.ImageSameGps = c.VideoOrientation = kNotUsed;
    return c;
}

// An analysed image with a row: nine sub-signatures 0x1000.., checksum 2 77, width 300, and a
// media-information row titled "t".
inline void StoreImageAnalysis(TScanItem* item)
{
    TScanItem::AllocHashes(item);
    TScanItem::AllocHashBuffer(item, 9);
    auto* words = reinterpret_cast<uint64_t*>(static_cast<TBlockHashes*>(item->Hashes)->Block);
    for (uint64_t i = 0; i < 9; ++i) words[i] = 0x1000 + i;
    TScanItem::SaveHashes(item);
    item->Checksum2 = 77;
    item->HasChecksum2 = 1;
    item->Width = 300;
    item->SubHashCount = 9;
    item->State = isAnalysed;
    TScanItem::WriteRow(item);
    TMediaInfoRow media;
    media.FileId = item->FileId;
    media.Title = QStringLiteral("t");
    TScanItem::WriteMediaInfoRow(item, media);
}

// Which pools the rig's scan gets: test pools driven by hand, or identical-mode pools with
// their workers for media type 0 or for every type.
enum class TRigPools { Test, IdenticalWorkers, IdenticalWorkersForAll };

// A test's own pool for a media type, or none to have the rig's.
using TRigPoolMaker = std::function<std::unique_ptr<TGroupPool>(TScan&, uint8_t type, const TDiskGroups&)>;

class TItemRig {
public:
    // searched: the scan's folders, when not the test folder alone; services: what the scan
    // is made with, its item rows the rig's Store (through Rows) unless they bring their own.
    explicit TItemRig(TSearchCriteria criteria, TScanParameters parameters = {}, int diskGroups = 1,
                      TRigPools kind = TRigPools::Test, TRigPoolMaker maker = {}, QStringList searched = {},
                      const TScanServices& services = {})
    {
        TScanServices own = services;
        if (!own.RowStore) own.RowStore = Rows;
        criteria.Calculate();
        if (parameters.NumMaxThread == 0) parameters.NumMaxThread = 4;
        for (int i = 0; i < diskGroups; ++i) {
            TDiskGroup* group = DiskGroups.AddSeparateGroup(QStringLiteral("#disk%1/x").arg(i), i);
            for (int type = 0; type < 4; ++type) group->ThreadCounts[type] = 2;
        }
        auto makePool = [this, kind, maker](TScan& scan, uint8_t type) {
            std::unique_ptr<TGroupPool> pool;
            if (maker) pool = maker(scan, type, DiskGroups);
            if (!pool && ((type == 0 && kind == TRigPools::IdenticalWorkers) || kind == TRigPools::IdenticalWorkersForAll))
                pool = std::make_unique<TScanFileX>(scan, type, DiskGroups);
            if (!pool) pool = std::make_unique<TTestPool>(scan, type, DiskGroups);
            Pools[type] = pool.get();
            return std::unique_ptr<IGroupPool>(std::move(pool));
        };
        if (searched.isEmpty()) searched = QStringList{Dir.Path()};
        Scan = std::make_unique<TScan>(parameters, criteria, searched, Main, makePool, MonotonicMs, Settings.Path(),
                                       own);
    }
    ~TItemRig() { Scan.reset(); }

    // A find record of a made-up file; nothing on disk.
    TScanItem* AddRecord(int type, const QString& folder, const QString& name, uint64_t size, FILETIME lastWrite = 1000,
                         int32_t device = 0, std::vector<TScanItem*>* rowsToRead = nullptr)
    {
        TIdentifiedFile file;
        file.Folder = folder;
        file.FindData.FileName = name;
        file.FindData.Size = size;
        file.FindData.LastWriteTime = lastWrite;
        file.MediaType = uint8_t(type);
        file.NameCriteria = Scan->Criteria().bNameCriteria;
        return Pools[type]->AddItem(device, file, rowsToRead);
    }

    // A file of the test folder with these bytes, and its item as the identification makes it.
    TScanItem* AddFile(int type, const QString& name, const QByteArray& bytes)
    {
        // Written by bytes of the name: a name that is not UTF-8 must stay what it is.
        const int fd = ::open(FileNameToBytes(Dir.File(name)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            if (!bytes.isEmpty()) (void)::write(fd, bytes.constData(), size_t(bytes.size()));
            ::close(fd);
        }
        return AddExisting(type, Dir.Path(), name);
    }

    // An entry of an archive (nothing on disk): its folder is the archive's path, then the
    // folder inside the archive when it has one.
    TScanItem* AddEntry(int type, const QString& archive, const QString& inside, const QString& name, uint64_t size,
                        FILETIME time)
    {
        TIdentifiedFile file;
        file.Folder = inside.isEmpty() ? archive : archive + QLatin1Char('/') + inside;
        file.ArchivePathLength = int16_t(archive.size());
        file.FindData.FileName = name;
        file.FindData.Size = size;
        file.FindData.LastWriteTime = time;
        file.Size = size;
        file.MediaType = uint8_t(type);
        return Pools[type]->AddItem(0, file);
    }

    // The item of an existing path: size and time of the entry itself, identity of the file
    // the bytes come from.
    TScanItem* AddExisting(int type, const QString& folder, const QString& name)
    {
        const QByteArray path = FileNameToBytes(folder + QLatin1Char('/') + name);
        struct stat own {}, target {};
        ::lstat(path.constData(), &own);
        TIdentifiedFile file;
        file.Folder = folder;
        file.FindData.FileName = name;
        file.FindData.Size = uint64_t(own.st_size);
        file.FindData.LastWriteTime = FileTimeFromUnix(own.st_mtim.tv_sec, uint32_t(own.st_mtim.tv_nsec));
        if (::stat(path.constData(), &target) == 0) {
            file.FindData.Device = target.st_dev;
            file.FindData.Inode = target.st_ino;
            file.FindData.ContentTime =
                std::max(FileTimeFromUnix(target.st_mtim.tv_sec, uint32_t(target.st_mtim.tv_nsec)),
                         FileTimeFromUnix(target.st_ctim.tv_sec, uint32_t(target.st_ctim.tv_nsec)));
        }
        if (S_ISLNK(own.st_mode)) {
            file.FindData.Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            file.Size = uint64_t(target.st_size);
            char buffer[4096];
            const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
            file.LinkTarget = FileNameFromBytes(buffer, n > 0 ? n : 0);
        }
        file.MediaType = uint8_t(type);
        file.NameCriteria = Scan->Criteria().bNameCriteria;
        return Pools[type]->AddItem(0, file);
    }

    TFakeRowStore Store;
    // The scan's link to its rows; a test points it at another store.
    std::shared_ptr<TItemRowStoreLink> Rows = std::make_shared<TItemRowStoreLink>(&Store);
    TTestDir Dir;
    TTestDir Settings;
    TDiskGroups DiskGroups;
    TRigMainWindow Main;
    std::array<TGroupPool*, 4> Pools{};
    std::unique_ptr<TScan> Scan;
};
