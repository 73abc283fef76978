#pragma once
// A folder of this machine mounted through sshfs, as a network folder is: sshfs speaks to an
// sftp-server started beside it over a pair of pipes (no ssh daemon). sshfs gives each name of a
// file a node of its own: a hard link has another inode number than the name it was made from,
// and there are no unnamed files nor rename flags.
#include "support/MountNamespace.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <cstdint>

#include <functional>

// Whom the sftp server runs as: the test's own user, or another one (as on most real servers,
// where the user's number is not the desktop's): nobody, whose files sshfs shows as nobody's
// (no idmap=user), a member of a team group it shares with a colleague. Only the superuser can
// start it as another.
enum class TSftpUser : uint8_t { Own, Other };

class TSshfsFolder {
public:
    static constexpr uid_t kOtherUid = 65534;
    static constexpr gid_t kOtherGid = 65534;
    // The other user's team group on the server, and a colleague of that team.
    static constexpr gid_t kTeamGid = 4242;
    static constexpr uid_t kColleagueUid = 4243;

    // The served folder and the mount point go below folder (which the caller removes afterwards).
    explicit TSshfsFolder(const QString& folder, TSftpUser server = TSftpUser::Own);
    ~TSshfsFolder();
    TSshfsFolder(const TSshfsFolder&) = delete;
    TSshfsFolder& operator=(const TSshfsFolder&) = delete;

    // Why there is no mount here (sshfs or sftp-server not installed, no /dev/fuse, the mount
    // refused); empty when mounted.
    const QString& Skip() const { return mSkip; }
    // The mount point, and the folder it shows, as the server sees it.
    const QString& Point() const { return mPoint; }
    const QString& Served() const { return mServed; }
    // The sftp server: stopped, the share stops answering while sshfs still answers what it keeps.
    pid_t Server() const { return mServer; }

private:
    QString mServed, mPoint, mSkip;
    pid_t mServer = -1, mClient = -1;
    bool mMounted = false;
};

// Runs body in a child with a mount namespace of its own, where an sshfs folder is mounted below
// folder (made when missing); its report, or skip set (no sshfs, no mount here).
inline QByteArray InSshfsFolder(const QString& folder, const std::function<QByteArray(const TSshfsFolder&)>& body,
                                QString& skip, TSftpUser server = TSftpUser::Own)
{
    QDir().mkpath(folder);
    return InPrivateMountNamespace(
        [&]() -> QByteArray {
            TSshfsFolder mounted(folder, server);
            if (!mounted.Skip().isEmpty()) return "SKIP " + mounted.Skip().toUtf8();
            return body(mounted);
        },
        skip);
}

// A folder shown again at a mount point through bindfs (FUSE), which keeps inode numbers and a
// link's number, has no unnamed files, and with its options may refuse modes ("--chmod-deny").
// Mounted for all users, as the superuser mounts it.
class TBindfsFolder {
public:
    TBindfsFolder(const QString& folder, const QString& point, const QList<QByteArray>& options = {});
    ~TBindfsFolder();
    TBindfsFolder(const TBindfsFolder&) = delete;
    TBindfsFolder& operator=(const TBindfsFolder&) = delete;

    // Why there is no mount here; empty when mounted.
    const QString& Skip() const { return mSkip; }
    // The FUSE daemon that answers for the mount: stopped, the mount stops answering.
    pid_t Daemon() const { return mDaemon; }

private:
    QString mPoint, mSkip;
    pid_t mDaemon = -1;
    bool mMounted = false;
};

// A folder shown again, read-only, through the tests' own FUSE file system (faultfs, built
// beside the test programs), whose faults the test turns on and off while it is mounted: reads
// beyond a file's first bytes that fail as a failing disk's do (EIO), and inode numbers that
// change as those of a FUSE driver that forgot its files. Mounted where the test runs; /dev/fuse
// and the right to mount are needed.
class TFaultFsFolder {
public:
    // The shown folder and the mount point go below folder (which the caller removes afterwards);
    // the mount point elsewhere where `point` says so (made when missing).
    explicit TFaultFsFolder(const QString& folder, const QString& point = QString());
    ~TFaultFsFolder();
    TFaultFsFolder(const TFaultFsFolder&) = delete;
    TFaultFsFolder& operator=(const TFaultFsFolder&) = delete;

    // Why there is no mount here; empty when mounted.
    const QString& Skip() const { return mSkip; }
    // The folder the files are written into, and where the mount shows them.
    const QString& Served() const { return mServed; }
    const QString& Point() const { return mPoint; }

    // From now on a read that reaches beyond byte `offset` of any file fails; -1: reads work.
    bool FailReadsPast(int64_t offset);
    // From now on every inode number is moved by `by` (0: the folder's own numbers).
    bool Renumber(uint64_t by);

private:
    bool WriteControl();

    QString mServed, mPoint, mControl, mSkip;
    int64_t mFailPast = -1;
    uint64_t mRenumber = 0;
    pid_t mDaemon = -1;
    bool mMounted = false;
};
