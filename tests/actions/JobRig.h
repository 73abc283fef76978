#pragma once
// Items of a scan over a temporary tree, a grid that records what a job tells it, and the
// threaded job run to its end with the main thread serving its synchronous call.
#include "../scan/ItemRig.h"
#include "actions/JobTh.h"
#include "foundation/LibSpec.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/Messages.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

class TFakeJobGrid final : public IJobGrid {
public:
    void NotifyJobStarted() override
    {
        EXPECT_TRUE(IsMainThread());
        ++Started;
    }
    void OnJobEvent(TJobKind kind, bool cancelled, const TJobResult& result) override
    {
        EXPECT_TRUE(IsMainThread());
        Kind = kind;
        Cancelled = cancelled;
        Result = result;
        ++Ended;
        mJob = nullptr;
    }
    void OnInlineJobEnded(TJobKind kind, const TJobResult& result) override
    {
        EXPECT_TRUE(IsMainThread());
        Kind = kind;
        Result = result;
        ++InlineEnded;
    }
    TJobTh* Job() const override { return mJob; }
    void SetJob(TJobTh* job) override { mJob = job; }

    int Started = 0;
    int InlineEnded = 0;
    int Ended = 0;
    TJobKind Kind = jkNone;
    bool Cancelled = false;
    TJobResult Result;

private:
    TJobTh* mJob = nullptr;
};

// Replaces one operation of the job table for a scope.
class TJobOpsOverride {
public:
    TJobOpsOverride() : mSaved(JobFileOps()) {}
    ~TJobOpsOverride() { JobFileOps() = mSaved; }
    TJobOpsOverride(const TJobOpsOverride&) = delete;
    TJobOpsOverride& operator=(const TJobOpsOverride&) = delete;

private:
    TJobFileOps mSaved;
};

class TJobRig {
public:
    // services: what the rig's scan is made with.
    explicit TJobRig(const TScanServices& services = {})
        : Rig(RigCriteria(smIdentical), {}, 1, TRigPools::Test, {}, {}, services),
          Trash(Rig.Dir.File(QStringLiteral("data/Trash")))
    {
        QDir().mkpath(Rig.Dir.File(QStringLiteral("data")));
    }

    QString Root() const { return Rig.Dir.File(QStringLiteral("tree")); }
    QString Path(const QString& relative) const { return Root() + QLatin1Char('/') + relative; }

    // An item of a file of the tree ("folder/name.txt:size" as MakeTree makes it), with the
    // grid state the grid gives its items.
    TScanItem* File(const QString& entry)
    {
        fixtures::MakeTree(Root(), {entry});
        const QString relative = entry.section(QLatin1Char(':'), 0, 0);
        const QString path = Path(relative);
        return Item(path.section(QLatin1Char('/'), 0, -2), path.section(QLatin1Char('/'), -1));
    }
    TScanItem* Item(const QString& folder, const QString& name)
    {
        TScanItem* item = Rig.AddExisting(0, folder, name);
        TScanItem::CreateGridState(item, false);
        return item;
    }

    // Runs the threaded job and serves the main thread until the grid has its end report.
    TFakeJobGrid Run(TJobKind kind, const TJobParams& params)
    {
        TFakeJobGrid grid;
        {
            TJobParams copy = params; // the launcher's record may go at once
            TJobTh::Start(kind, &copy, &grid);
        }
        ServeSynchronize([&] { return grid.Ended > 0; });
        return grid;
    }

    TItemRig Rig;
    QString Trash;
    // Asked before the rig's data home is set: the program keeps its data folder from first use,
    // and a rig's goes with its test while later tests' jobs still write below it.
    QString AppData = GetAppDataDir();
    TEnvVar DataHome{"XDG_DATA_HOME", QFile::encodeName(Rig.Dir.File(QStringLiteral("data")))};
};

// Records the item's file as it is on disk now, as a search that found it there would.
inline void RecordAsFound(TScanItem* item)
{
    struct stat st {};
    ASSERT_EQ(::lstat(FileNameToBytes(TScanItem::FullPath(item)).constData(), &st), 0);
    item->Size = uint64_t(st.st_size);
    item->LastWriteTime = uint64_t(FileTimeFromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec)));
    item->ContentTime = std::max(item->LastWriteTime,
                                 uint64_t(FileTimeFromUnix(st.st_ctim.tv_sec, uint32_t(st.st_ctim.tv_nsec))));
    item->IdentityDevice = st.st_dev;
    item->IdentityInode = st.st_ino;
}

inline uint8_t StateOf(const TScanItem* item) { return item->GridState->FileState.load(); }
inline int32_t FaultOf(const TScanItem* item) { return item->GridState->ErrorCode.load(); }
