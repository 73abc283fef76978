/*
 * Runs the identification's folder walk with the sink that feeds a search's real pools, then reads
 * the pools to see what arrived. The walking thread hands each file to the sink with a media type
 * and a sub-pool number, which together choose where the item goes. The second test calls the sink
 * directly with numbers that lead nowhere.
 */
#include "sources/GroupPoolSink.h"

#include "scan/ItemRig.h"
#include "sources/Fileexttype.h"
#include "support/FsFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

class TQuietProgress : public IIdentificationProgress {
public:
    void UpdateProgress(int32_t, int32_t, const QString&, const QString&) override {}
    void OnThreadsEnded() override {}
};

// Static because the job keeps only the table's address.
const TFileExtType& ExtTable()
{
    static const TFileExtType table({}, QString(), QString(), QString(), QString(), QString());
    return table;
}

} // namespace

// The identification walks a folder into the search's real pool: every file becomes one
// item on the sub-pool of its disk group, named without loss and carrying its identity.
TEST(GroupPoolSink, TheWalkFillsTheSearchPools)
{
    TItemRig rig(RigCriteria(smIdentical), {}, 2);
    const QString root = rig.Dir.Path();
    fixtures::MakeTree(root, {"a.bin:300", "sub/b.bin:300", "c.txt:10"});
    ASSERT_TRUE(fixtures::Link(root + "/a.bin", root + "/link.bin"));
    // The byte E9 followed by a dot is not valid UTF-8, so the file is created through the raw
    // system call, and its name must survive the conversion to QString.
    const QString oddName = FileNameFromBytes(QByteArray("odd\xe9.bin"));
    const int fd = ::open((FileNameToBytes(root) + "/odd\xe9.bin").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);

    TGroupPoolSink sink(*rig.Scan);
    TIdentificationJob job;
    // Only the first slot is on, so every file goes to pool 0 whatever its extension.
    job.TypeIncluded = {true, false, false, false};
    job.Sink = &sink;
    job.ExtTypes = &ExtTable();
    TQuietProgress form;
    {
        // The 1 is the disk group, which is why the items are expected in Devices[1] and
        // Devices[0] must stay empty.
        TDevicePathsTh thread(1, job, &form);
        thread.Paths = {root};
        thread.Start();
        // The pool is read below without a lock, so the thread must have ended first.
        thread.WaitFor();
    }

    TGroupPool& pool = *rig.Pools[0];
    ASSERT_EQ(pool.Devices.size(), 2u);
    EXPECT_TRUE(pool.Devices[0]->Items.empty());
    QStringList names;
    const TScanItem* link = nullptr;
    for (const TScanItem* item : pool.Devices[1]->Items) {
        names.append(*item->FileName);
        if (*item->FileName == QStringLiteral("link.bin")) link = item;
    }
    // Sorted so that the check doesn't depend on the order of the walk.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.bin", "b.bin", "c.txt", "link.bin", oddName}));
    ASSERT_NE(link, nullptr);
    struct stat target {};
    ASSERT_EQ(::stat(FileNameToBytes(root + "/a.bin").constData(), &target), 0);
    EXPECT_EQ(link->IdentityInode, uint64_t(target.st_ino));
    // Qt cannot name the odd file to remove it with the folder.
    ::unlink((FileNameToBytes(root) + "/odd\xe9.bin").constData());
}

TEST(GroupPoolSink, RefusesWhatHasNoPoolOrSubPool)
{
    TItemRig rig(RigCriteria(smIdentical), {}, 1);
    TGroupPoolSink sink(*rig.Scan);
    TIdentifiedFile file;
    file.Folder = rig.Dir.Path();
    file.FindData.FileName = QStringLiteral("x.bin");
    // With one sub-pool only index 0 exists, so 1 and -1 are both out of range; media type 7 has
    // no pool at all.
    EXPECT_FALSE(sink.AddItem(0, 1, file));
    EXPECT_FALSE(sink.AddItem(0, -1, file));
    EXPECT_FALSE(sink.AddItem(7, 0, file));
    EXPECT_TRUE(sink.AddItem(0, 0, file));
    // A count of 1 after four calls shows that the three refusals added nothing.
    EXPECT_EQ(rig.Pools[0]->CountItems(), 1);
}
