// What the next start does with the records of private names: the job's own entries are
// finished or given their names back, anything else is left where it is, and a record it cannot
// read is set aside for a person.
#include "platform/FileName.h"
#include "platform/PrivateNames.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

using namespace fixtures;

namespace {

// Each case gets its own rig: a folder d with a.txt and b.txt, and beside it the file a copy would
// read. The methods build record texts in the program's own format and bring the folder into the
// state a killed job leaves. Recovered then writes the record and runs the recovery on it.
struct TRecordsRig {
    TRecordsRig()
    {
        QDir().mkpath(Folder);
        Write(Folder + QStringLiteral("/a.txt"), "AAAA");
        Write(Folder + QStringLiteral("/b.txt"), "BBBB");
        Write(Dir.File(QStringLiteral("source")), "SOURCE BYTES");
    }
    // Describes the name itself and does not follow a link. On failure the test is marked failed
    // and a zeroed struct comes back, so the record made from it fits no file.
    struct stat Stat(const QString& name) const
    {
        struct stat st {};
        EXPECT_EQ(::lstat(FileNameToBytes(Folder + QLatin1Char('/') + name).constData(), &st), 0) << name.toStdString();
        return st;
    }
    // The folder as recorded; `remounted`: as a remount numbers it anew.
    struct stat FolderStat(bool remounted = false) const
    {
        struct stat st {};
        ::stat(FileNameToBytes(Folder).constData(), &st);
        // Only the inode number is changed, so the recorded folder no longer matches the one found
        // at the path, although it is the same folder with the same files.
        if (remounted) st.st_ino += 1000;
        return st;
    }
    // The record of a copy to t.txt that finished after a remount, its private file left with
    // bytes, the file copied changed since.
    QByteArray CopyFinishedAfterARemount(const QByteArray& hidden, const QByteArray& bytes) const
    {
        // The order matters: the record and the finished target must both be made while the source
        // still holds its 12 bytes. Changing the source first would record the new file, and the
        // recovery could then no longer be shown to rely on the target's bytes.
        const QByteArray text = Copy(hidden, true, true, "t.txt");
        Copied(QStringLiteral("t.txt"));
        Write(Folder + QLatin1Char('/') + QString::fromLatin1(hidden), bytes);
        Write(Dir.File(QStringLiteral("source")), "CHANGED");
        return text;
    }
    // A rename keeps the file's inode, so an identity recorded under the old name still fits the
    // file under its private one. QFile::rename refuses an existing target, so a wrong setup fails
    // here and does not overwrite a file.
    void Move(const QString& from, const QString& to) const
    {
        ASSERT_TRUE(QFile::rename(Folder + QLatin1Char('/') + from, Folder + QLatin1Char('/') + to));
    }
    // The file's stat has to be taken before Move gives a.txt its private name, since Stat looks
    // the old name up in the folder.
    QByteArray Delete(const QByteArray& hidden, const struct stat& file, bool remounted = false) const
    {
        return privnames::MoveAsideRecordText(true, FolderStat(remounted), FileNameToBytes(Folder), "a.txt", hidden, file);
    }
    // Differs from a deletion's record by the flag and by the new name c.txt, which lets the
    // recovery finish the rename as well as undo it.
    QByteArray Rename(const QByteArray& hidden, const struct stat& file, bool remounted = false) const
    {
        return privnames::MoveAsideRecordText(false, FolderStat(remounted), FileNameToBytes(Folder), "a.txt", hidden,
                                              file, "c.txt");
    }
    // With a target, the record of a copy that found the private name free.
    QByteArray Copy(const QByteArray& hidden, bool remounted, bool withSource, const QByteArray& target = {}) const
    {
        // The source is described as it is at this moment. Without withSource the record gets an
        // empty path and a null stat, so the recovery has no file to compare a leftover with.
        struct stat source {};
        ::stat(FileNameToBytes(Dir.File(QStringLiteral("source"))).constData(), &source);
        return privnames::CopyRecordText(FolderStat(remounted), FileNameToBytes(Folder), hidden,
                                         withSource ? FileNameToBytes(Dir.File(QStringLiteral("source"))) : QByteArray(),
                                         withSource ? &source : nullptr, target);
    }
    // The file copied, as a finished copy leaves it at name: its bytes and write time.
    void Copied(const QString& name) const
    {
        const QString path = Folder + QLatin1Char('/') + name;
        Write(path, Read(Dir.File(QStringLiteral("source"))));
        struct stat source {};
        ::stat(FileNameToBytes(Dir.File(QStringLiteral("source"))).constData(), &source);
        // Set after the write, because writing gives the file the present time and a finished copy
        // is to carry the source's.
        const timespec times[2] = {source.st_atim, source.st_mtim};
        ::utimensat(AT_FDCWD, FileNameToBytes(path).constData(), times, 0);
    }

    // Writes the record as the only one and runs the next start's recovery: its reports.
    QString Recovered(const QByteArray& text) const;

    // Must stay before Folder and Records: members are initialised in the order they are declared,
    // and both paths are built from it.
    TTestDir Dir;
    QString Folder = Dir.File(QStringLiteral("d"));
    QString Records = Dir.File(QStringLiteral("records"));
};

// The record with its field `fromEnd` (1: the last one) in place of what was written there.
QByteArray WithField(const QByteArray& text, qsizetype fromEnd, const QByteArray& value)
{
    // Drops the newline, changes one field and adds the newline again. Counting goes from the end:
    // of five fields, fromEnd 1 is index 4 and fromEnd 2 is index 3. It must lie between 1 and the
    // number of fields.
    QList<QByteArray> fields = text.trimmed().split(' ');
    fields[fields.size() - fromEnd] = value;
    return fields.join(' ') + '\n';
}

// The record as written where another kind of file system was at its folder's path.
QByteArray OnOtherFileSystem(const QByteArray& text) { return WithField(text, 2, "1"); }
// As written where another volume of the same kind was at its folder's path.
QByteArray OnOtherVolume(const QByteArray& text) { return WithField(text, 1, QByteArray("uuid 0123-4567").toBase64()); }
// As written before records named the volume.
QByteArray NamingNoVolume(const QByteArray& text) { return text.left(text.lastIndexOf(' ')) + '\n'; }

// One word for each report: done, left (told to the user), kept (the record waits), unread.
QString Recover(const QString& records)
{
    QStringList words;
    privnames::RecoverPrivateNames(records, [&](const privnames::TRecovered& r) {
        // Done is asked first, then Left; the two remaining outcomes are told apart only by the
        // words "set aside" in the reason. Changing that message in the program would turn
        // "unread" into "kept" here.
        words << (r.Done ? QStringLiteral("done")
                  : r.Left ? QStringLiteral("left")
                  : r.Why.contains(QStringLiteral("set aside")) ? QStringLiteral("unread")
                                                                 : QStringLiteral("kept"));
    });
    // Without any report this is an empty string, which the tests use to show that a start had
    // nothing to say.
    return words.join(QLatin1Char(' '));
}

// The record is named 1.txt, and the tests look for that name afterwards, either still in the
// records folder or below Unread.
QString TRecordsRig::Recovered(const QByteArray& text) const
{
    QDir().mkpath(Records);
    Write(Records + QStringLiteral("/1.txt"), text);
    return Recover(Records);
}

// Goes through what a killed deletion, rename or copy can leave behind. A file is removed only
// where its identity, its bytes or the way it was made ties it to the job; in doubt it keeps its
// place and the user is told. Records that cannot be judged yet wait, and unreadable ones are set
// aside.
TEST(PrivateNameRecords, TheNextStartActsOnlyOnWhatItCanProve)
{
    // One private name for each kind of job. The loop at the end also uses them to tell the
    // private files from the user's.
    const QByteArray del = ".sorvane-delete-9-1", ren = ".sorvane-rename-9-1", copy = ".sorvane-copy-9-1";
    const struct {
        const char* Name;
        std::function<QByteArray(TRecordsRig&)> Make; // the record's text
        QStringList After;                            // the folder's names afterwards
        QString Reports;
        QStringList RecordsAfter; // what stays in the records folder
    } cases[] = {
        {"a deletion's own file goes",
         [&](TRecordsRig& r) {
             // Recorded first, moved second, as the job does it. Folder and file both match the
             // record here, so the deletion is finished.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return text;
         },
         {QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"after a remount a deletion's file gets its name back",
         [&](TRecordsRig& r) {
             // With the folder's number changed the recovery cannot be sure enough to delete, so
             // it takes the careful way and gives the file its old name back.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")), true);
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return text;
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"after a remount, its name taken again, it is left and told",
         [&](TRecordsRig& r) {
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")), true);
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             // Now neither way is open: deleting is not proven right, and giving the name back
             // would overwrite the new a.txt.
             Write(r.Folder + QStringLiteral("/a.txt"), "NEW");
             return text;
         },
         {QString::fromLatin1(del), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("left"), {}},
        {"a rename whose old name was taken again is finished",
         [&](TRecordsRig& r) {
             // The old name is taken but c.txt is free, so the rename can only go forward. The new
             // a.txt is not touched.
             const QByteArray text = r.Rename(ren, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(ren));
             Write(r.Folder + QStringLiteral("/a.txt"), "NEW");
             return text;
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}, QStringLiteral("done"), {}},
        {"the same after a remount",
         [&](TRecordsRig& r) {
             // Going forward loses no data, so unlike a deletion a rename may be finished although
             // the folder's number has changed.
             const QByteArray text = r.Rename(ren, r.Stat(QStringLiteral("a.txt")), true);
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(ren));
             Write(r.Folder + QStringLiteral("/a.txt"), "NEW");
             return text;
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}, QStringLiteral("done"), {}},
        {"a rename with both names taken is left and told",
         [&](TRecordsRig& r) {
             // With a.txt and c.txt both occupied, either direction would overwrite a file, so the
             // private name stays and is reported.
             const QByteArray text = r.Rename(ren, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(ren));
             Write(r.Folder + QStringLiteral("/a.txt"), "NEW");
             Write(r.Folder + QStringLiteral("/c.txt"), "NEW");
             return text;
         },
         {QString::fromLatin1(ren), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")},
         QStringLiteral("left"), {}},
        {"a user's own file named like a deletion's private name",
         [&](TRecordsRig& r) {
             // The record carries the identity of b.txt, so the file found at the private name is
             // not the one recorded, and the matching name alone must not get it deleted.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(del), "USER");
             return r.Delete(del, r.Stat(QStringLiteral("b.txt")));
         },
         {QString::fromLatin1(del), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("left"), {}},
        {"a user's own folder named like a deletion's private name, its identity recorded",
         [&](TRecordsRig& r) {
             // Here even the identity fits, yet the entry is a folder where the record speaks of
             // the file a.txt, so it stays.
             QDir().mkpath(r.Folder + QLatin1Char('/') + QString::fromLatin1(del));
             return r.Delete(del, r.Stat(QString::fromLatin1(del)));
         },
         {QString::fromLatin1(del), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("left"), {}},
        {"a user's own empty file at a copy's private name",
         [&](TRecordsRig& r) {
             // An empty file with ordinary permissions could be anyone's. The record has no target
             // and no source, so nothing in it shows that the job made this file.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             return r.Copy(copy, false, false);
         },
         {QString::fromLatin1(copy), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("left"), {}},
        {"the same, the record naming the file copied",
         [&](TRecordsRig& r) {
             // Naming the source does not help either: an empty file agrees with the start of any
             // file, so it proves nothing.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             return r.Copy(copy, false, true);
         },
         {QString::fromLatin1(copy), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("left"), {}},
        {"an empty write-only file, as a copy makes it before it records it, goes",
         [&](TRecordsRig& r) {
             const QString path = r.Folder + QLatin1Char('/') + QString::fromLatin1(copy);
             Write(path, "");
             // Leaves write permission for the owner and nothing else. That unusual mode is the
             // only difference from the user's empty file in the cases above, and it decides that
             // this one goes.
             QFile::setPermissions(path, QFile::WriteOwner);
             return r.Copy(copy, true, false);
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"after a remount a partial copy whose bytes are in the file copied goes",
         [&](TRecordsRig& r) {
             // The six bytes are the start of "SOURCE BYTES", so removing the partial copy loses
             // nothing that the source does not still hold.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "SOURCE");
             return r.Copy(copy, true, true);
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"a file at a copy's private name with bytes of its own",
         [&](TRecordsRig& r) {
             // As long as the source and different only in the twelfth byte, so comparing sizes or
             // the first bytes would not be enough to keep this file.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "SOURCE BYTEZ");
             return r.Copy(copy, true, true);
         },
         {QString::fromLatin1(copy), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("left"), {}},
        {"an empty file at the private name of a copy that recorded it free goes",
         [&](TRecordsRig& r) {
             // The target's name in the record says that the job found the private name free. That
             // is what makes an empty file there the job's own, unlike in the cases without a
             // target.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             return r.Copy(copy, true, false, "t.txt");
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"after a remount a copy's private name that is a second name of the target goes",
         [&](TRecordsRig& r) {
             r.Copied(QStringLiteral("t.txt"));
             // Both names lead to one file, so taking the private one away leaves t.txt with all
             // its bytes.
             HardLink(r.Folder + QStringLiteral("/t.txt"), r.Folder + QLatin1Char('/') + QString::fromLatin1(copy));
             return r.Copy(copy, true, true, "t.txt");
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt")}, QStringLiteral("done"), {}},
        {"after a remount a copy whose bytes are at the target's name goes, the file copied changed since",
         [&](TRecordsRig& r) { return r.CopyFinishedAfterARemount(copy, "SOURCE BYTES"); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt")}, QStringLiteral("done"), {}},
        {"a copy's file with other bytes than the target's is left",
         [&](TRecordsRig& r) { return r.CopyFinishedAfterARemount(copy, "SOURCE BYTEZ"); },
         {QString::fromLatin1(copy), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt")},
         QStringLiteral("left"), {}},
        {"a rename's file linked back under its old name loses only the private name",
         [&](TRecordsRig& r) {
             // The file has its old name and its private one at once. Finishing the rename would
             // take a.txt from the user; removing the private name is enough, and c.txt must not
             // appear.
             HardLink(r.Folder + QStringLiteral("/a.txt"), r.Folder + QLatin1Char('/') + QString::fromLatin1(ren));
             return r.Rename(ren, r.Stat(QStringLiteral("a.txt")));
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"the same for a deletion's file after a remount",
         [&](TRecordsRig& r) {
             // The bytes stay reachable as a.txt, so the private name can go even though the
             // folder's number no longer fits.
             HardLink(r.Folder + QStringLiteral("/a.txt"), r.Folder + QLatin1Char('/') + QString::fromLatin1(del));
             return r.Delete(del, r.Stat(QStringLiteral("a.txt")), true);
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"another kind of file system at the folder's path: the record waits",
         [&](TRecordsRig& r) {
             // Everything is in place for the deletion except the field for the kind of file
             // system. That one mismatch must stop it and keep the record, since the right disk
             // may be back at the next start.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return OnOtherFileSystem(text);
         },
         {QString::fromLatin1(del), QStringLiteral("b.txt")}, QStringLiteral("kept"), {QStringLiteral("1.txt")}},
        {"the same for a copy whose private name is not there",
         [&](TRecordsRig& r) { return OnOtherFileSystem(r.Copy(copy, false, true, "t.txt")); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("kept"), {QStringLiteral("1.txt")}},
        {"another volume of the same kind at the folder's path: a deletion's record waits",
         [&](TRecordsRig& r) {
             // The same setup with only the last field changed: a fitting path and file are not
             // enough when the record names another volume.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return OnOtherVolume(text);
         },
         {QString::fromLatin1(del), QStringLiteral("b.txt")}, QStringLiteral("kept"), {QStringLiteral("1.txt")}},
        {"the same for a rename whose private name is not there",
         [&](TRecordsRig& r) { return OnOtherVolume(r.Rename(ren, r.Stat(QStringLiteral("a.txt")))); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("kept"), {QStringLiteral("1.txt")}},
        {"the same for a copy whose private name is not there",
         [&](TRecordsRig& r) { return OnOtherVolume(r.Copy(copy, false, true, "t.txt")); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("kept"), {QStringLiteral("1.txt")}},
        {"a deletion's record naming no volume, as written before, is finished",
         [&](TRecordsRig& r) {
             // A record without the last field must still be accepted, and the deletion is
             // finished as if the volume had matched.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return NamingNoVolume(text);
         },
         {QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"the same for a copy's record",
         [&](TRecordsRig& r) {
             // The shorter form is accepted for copies too, and the target's name in it still
             // marks the empty private file as the job's.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             return NamingNoVolume(r.Copy(copy, true, false, "t.txt"));
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done"), {}},
        {"a volume field of junk",
         [&](TRecordsRig& r) { return WithField(r.Copy(copy, false, true, "t.txt"), 1, "#"); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("unread"), {QStringLiteral("Unread")}},
        {"a record cut short",
         [&](TRecordsRig& r) {
             // Takes off the newline and the five characters before it, so the last field is
             // damaged. A deletion must not be started from a record that was perhaps only half
             // written.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return text.left(text.size() - 6);
         },
         {QString::fromLatin1(del), QStringLiteral("b.txt")}, QStringLiteral("unread"), {QStringLiteral("Unread")}},
        {"junk", [&](TRecordsRig&) { return QByteArray("delete \x01\xff junk\n"); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("unread"), {QStringLiteral("Unread")}},
        {"20 MB before a real line",
         [&](TRecordsRig& r) {
             // Puts 20,971,520 bytes and a newline before a line that would be valid alone. The
             // record has to be refused as a whole: obeying its last line would delete the file.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             return QByteArray(20 << 20, 'x') + '\n' + text;
         },
         {QString::fromLatin1(del), QStringLiteral("b.txt")}, QStringLiteral("unread"), {QStringLiteral("Unread")}},
        {"a copy record with a made line of junk",
         [&](TRecordsRig& r) {
             // The first line is a proper copy record. The bad line after it makes the whole
             // record unreadable, so nothing is done on the strength of the good part.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             return r.Copy(copy, false, true) + "made 1 2 x\n";
         },
         {QString::fromLatin1(copy), QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("unread"),
         {QStringLiteral("Unread")}},
        {"a folder that cannot be reached now: the record waits",
         [&](TRecordsRig& r) {
             // Taking the folder's name away stands for an unplugged disk. The list of names
             // afterwards is empty because nothing is at that path, and the record must outlast
             // the start.
             const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
             r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
             QDir(r.Dir.Path()).rename(QStringLiteral("d"), QStringLiteral("unplugged"));
             return text;
         },
         {}, QStringLiteral("kept"), {QStringLiteral("1.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each case, so that files and records left by one cannot change the result
        // of the next.
        TRecordsRig r;
        const QByteArray text = c.Make(r);
        // Taken after the case has built its files and before the recovery runs, so it is the
        // state that an unread record must leave as it is.
        const QStringList untouched = Names(r.Folder);
        EXPECT_EQ(r.Recovered(text), c.Reports);
        EXPECT_EQ(Names(r.Folder), c.After);
        EXPECT_EQ(Names(r.Records), c.RecordsAfter);
        if (c.Reports == QStringLiteral("unread")) {
            EXPECT_EQ(Read(r.Records + QStringLiteral("/Unread/1.txt")), text); // kept whole for a person
            EXPECT_EQ(Names(r.Folder), untouched);
        }
        // The next start tries again only what waits.
        EXPECT_EQ(Recover(r.Records), c.Reports == QStringLiteral("kept") ? c.Reports : QString());
        // Names alone would not show a file that was emptied, so the user's files are also checked
        // for content. The private names are skipped because several cases put an empty file there
        // on purpose.
        for (const QString& name : Names(r.Folder)) {
            if (name == QString::fromLatin1(copy) || name == QString::fromLatin1(del) || name == QString::fromLatin1(ren))
                continue;
            EXPECT_FALSE(Read(r.Folder + QLatin1Char('/') + name).isEmpty()) << name.toStdString();
        }
    }
}

// The empty file a rename without flags nor links reserves the target's name with, left by a
// kill before the rename over it: the next start removes the file recorded once made, or, killed
// before it was recorded, an empty file of the job's user changed within two seconds of when the
// job said it would make one; any other file at the name stays, whatever its size.
TEST(PrivateNameRecords, OnlyTheJobsOwnReservationGoes)
{
    const QByteArray copy = ".sorvane-copy-9-1";
    const QString t = QStringLiteral("t.txt");
    // The note a job writes before it creates the file: the second in which it said so, and the
    // effective user's id, which the file's owner has to match.
    auto reserving = [](int64_t sec) {
        return "reserving " + QByteArray::number(qlonglong(sec)) + " 0 " + QByteArray::number(::geteuid()) + '\n';
    };
    // The note written after the file is made, holding its identity. With it the recovery can
    // compare the file directly and needs no guess from times.
    auto reserved = [](const struct stat& st) { return "reserved " + privnames::TIdentity::Of(st).Text() + '\n'; };
    auto move = [](TRecordsRig& r) {
        return privnames::ReserveRecordText(r.FolderStat(), FileNameToBytes(r.Folder), "t.txt");
    };
    const int64_t now = time(nullptr);
    // Killed before the file made was recorded: the empty file at the name, with the note
    // `early` seconds after the file's change time.
    auto noted = [&](int64_t early) {
        // early is copied because this function runs long after noted has returned; a reference to
        // the parameter would be dangling by then.
        return [&, early](TRecordsRig& r) {
            Write(r.Folder + QStringLiteral("/t.txt"), "");
            // Built from the file's own change time, since that time cannot be set by hand. With
            // early = -2 the file seems changed two seconds after the note, with 2 two seconds
            // before it; both still count as the job's, while -5, -30 and 100 do not.
            return move(r) + reserving(int64_t(r.Stat(t).st_ctim.tv_sec) + early);
        };
    };
    const QStringList gone = {QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    // The empty file at the target's name is the only difference from the list above, so each case
    // with a note comes down to whether t.txt is there.
    const QStringList stays = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt")};
    const struct {
        const char* Name;
        std::function<QByteArray(TRecordsRig&)> Make;
        QStringList After;
        QString Reports;
    } cases[] = {
        {"a move's reservation, recorded once made, goes",
         [&](TRecordsRig& r) {
             Write(r.Folder + QStringLiteral("/t.txt"), "");
             return move(r) + reserving(now) + reserved(r.Stat(t));
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QString()},
        {"another empty file in its place stays",
         [&](TRecordsRig& r) {
             Write(r.Folder + QStringLiteral("/t.txt"), "");
             const QByteArray text = move(r) + reserving(now) + reserved(r.Stat(t));
             // The first file is moved away and not deleted: while it exists its inode number
             // stays in use, so the new t.txt cannot get the recorded identity by chance. Neither
             // file may go, as u.txt is a name the record does not know.
             r.Move(t, QStringLiteral("u.txt"));
             Write(r.Folder + QStringLiteral("/t.txt"), "");
             return text;
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt"), QStringLiteral("u.txt")},
         QString()},
        {"killed before it was recorded, the empty file made right after the note goes", noted(0), gone, QString()},
        {"one changed two seconds after the note goes (FAT's times)", noted(-2), gone, QString()},
        {"one that shows two seconds before the note goes (times rounded down)", noted(2), gone, QString()},
        {"an empty file made 5 s after the note stays", noted(-5), stays, QString()},
        {"an empty file made 30 s after the note stays", noted(-30), stays, QString()},
        {"an empty file made before the job said it would reserve the name stays", noted(100), stays, QString()},
        {"a name found taken keeps its file",
         [&](TRecordsRig& r) {
             Write(r.Folder + QStringLiteral("/t.txt"), "");
             // The job found the name occupied, so the file there was not made by it. This holds
             // although the file is empty and was changed close to the note's time.
             return move(r) + reserving(now) + "taken\n";
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt")}, QString()},
        {"a copy's reservation, recorded once made, goes with its private file",
         [&](TRecordsRig& r) {
             // Two leftovers from one record: the private file goes as the copy's, the empty t.txt
             // because its recorded identity fits.
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             Write(r.Folder + QStringLiteral("/t.txt"), "");
             return r.Copy(copy, false, true, "t.txt") + reserving(now) + reserved(r.Stat(t));
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, QStringLiteral("done")},
        {"an earlier version's reservation, told by nothing, keeps the empty file at the name",
         [&](TRecordsRig& r) {
             Write(r.Folder + QLatin1Char('/') + QString::fromLatin1(copy), "");
             Write(r.Folder + QStringLiteral("/t.txt"), "");
             // The bare word must be understood, so the copy's private file is still cleared, but
             // with neither time nor identity there is no ground for removing t.txt.
             return r.Copy(copy, false, true, "t.txt") + "reserve\n";
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("t.txt")}, QStringLiteral("done")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordsRig r;
        // Removing or keeping a reservation is not reported; "done" in the last two cases comes
        // from the copy's private file.
        EXPECT_EQ(r.Recovered(c.Make(r)), c.Reports);
        EXPECT_EQ(Names(r.Folder), c.After);
        // The record is used up even where the file stays, so a later start cannot judge the same
        // name again when its content may have changed.
        EXPECT_TRUE(Names(r.Records).isEmpty());
    }
}

// An info file a trashing wrote before a kill kept its file from the trash: the next start
// removes it where the file never arrived, when it is the one recorded once written, or, killed
// before that, an info file (or the start of one) of the job's user changed within two seconds of
// the job's note. Any other file stays, as does an info file whose file is in the trash.
TEST(PrivateNameRecords, OnlyTheTrashingsOwnInfoFileWithoutItsFileGoes)
{
    const QByteArray info = "[Trash Info]\nPath=d/x.txt\nDeletionDate=2026-01-02T03:04:05\n";
    const QString at = QStringLiteral("info/x.txt.trashinfo");
    // The record with the note `early` seconds after the info file's change time, and its
    // identity where written.
    auto record = [&](TRecordsRig& r, int64_t early, bool written) {
        QByteArray text = privnames::TrashRecordText(r.FolderStat(), FileNameToBytes(r.Folder)) +
                          privnames::TrashInfoLine("x.txt.trashinfo");
        const struct stat st = r.Stat(at);
        // The last line is the note about the info file, and the program has just put the present
        // time into its third field.
        QList<QByteArray> line = text.trimmed().split('\n').last().split(' ');
        line[2] = QByteArray::number(qlonglong(st.st_ctim.tv_sec + early));
        // Keeps everything up to the newline before the last line and adds the changed line. The
        // trim is needed because the text ends in a newline, which would otherwise be the one
        // found.
        text = text.left(text.trimmed().lastIndexOf('\n') + 1) + line.join(' ') + '\n';
        return written ? text + privnames::TrashInfoMadeLine(&st) : text;
    };
    auto trashing = [&](const QByteArray& bytes, int64_t early, bool written) {
        // Copies the three values, since the function it returns is called after trashing's own
        // parameters are gone.
        return [&, bytes, early, written](TRecordsRig& r) {
            Write(r.Folder + QLatin1Char('/') + at, bytes);
            return record(r, early, written);
        };
    };
    // The top folder looks the same whether or not the info file goes: the recovery must not tidy
    // away the info and files folders, even when they end up empty.
    const QStringList gone = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("files"),
                              QStringLiteral("info")};
    // Cutting after nine bytes leaves "[Trash In", the start of the proper header, which still
    // counts as the job's. "photo bytes" fits the time just as well but not the header, so it
    // stays.
    const struct {
        const char* Name;
        std::function<QByteArray(TRecordsRig&)> Make;
        bool Stays;
    } cases[] = {
        {"written, its file never arrived", trashing(info, 0, true), false},
        {"killed while it was written, noted right before", trashing(info.left(9), 0, false), false},
        {"killed before its first byte", trashing("", 1, false), false},
        {"made 30 s after the note", trashing(info, -30, false), true},
        {"another file, not an info file", trashing("photo bytes", 0, false), true},
        {"its file is in the trash",
         [&](TRecordsRig& r) {
             // With x.txt in the trash the info file is in use: without it the trashed file would
             // lose its old path and its deletion date.
             Write(r.Folder + QStringLiteral("/files/x.txt"), "X");
             return trashing(info, 0, true)(r);
         },
         true},
        {"changed since it was written",
         [&](TRecordsRig& r) {
             const QByteArray text = trashing(info, 0, true)(r);
             // The identity was recorded before this write, so the file no longer fits it.
             // Somebody may have changed it on purpose, and it stays although its content is still
             // a proper info file.
             Write(r.Folder + QLatin1Char('/') + at, info + "Extra=1\n");
             return text;
         },
         true},
        {"its name was found taken",
         [&](TRecordsRig& r) { return trashing(info, 0, false)(r) + privnames::TrashInfoMadeLine(nullptr); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordsRig r;
        // Both folders have to exist before Make runs, because the cases write into them at once.
        QDir().mkpath(r.Folder + QStringLiteral("/files"));
        QDir().mkpath(r.Folder + QStringLiteral("/info"));
        const QString reports = r.Recovered(c.Make(r));
        EXPECT_EQ(Exists(r.Folder + QLatin1Char('/') + at), c.Stays);
        // Unlike a reservation, a removed info file is reported; one that stays is passed over in
        // silence.
        EXPECT_EQ(reports, c.Stays ? QString() : QStringLiteral("done"));
        EXPECT_EQ(Names(r.Folder), gone);
        EXPECT_TRUE(Names(r.Records).isEmpty());
    }
}

// A record that is a symbolic link, to a record or to nothing, is never followed: it is set
// aside for a person, and said.
TEST(PrivateNameRecords, ASymbolicLinkRecordIsSetAside)
{
    // In the first round the link leads to a valid record that would delete the private file if it
    // were read; in the second it leads nowhere, which a plain check for existence would take for
    // no record at all.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "to nothing" : "to a record");
        TRecordsRig r;
        const QByteArray del = ".sorvane-delete-9-1";
        const QByteArray text = r.Delete(del, r.Stat(QStringLiteral("a.txt")));
        r.Move(QStringLiteral("a.txt"), QString::fromLatin1(del));
        if (!dangling) Write(r.Dir.File(QStringLiteral("elsewhere.txt")), text);
        QDir().mkpath(r.Records);
        ASSERT_TRUE(Link(r.Dir.File(QStringLiteral("elsewhere.txt")), r.Records + QStringLiteral("/1.txt")));
        EXPECT_EQ(Recover(r.Records), QStringLiteral("unread"));
        // The private file still being there shows that the record behind the link was not carried
        // out.
        EXPECT_EQ(Names(r.Folder), QStringList({QString::fromLatin1(del), QStringLiteral("b.txt")}));
        EXPECT_EQ(Names(r.Records), QStringList({QStringLiteral("Unread")}));
        // The link itself was moved. A copy of what it points to would be a regular file here, and
        // in the dangling round there would be nothing to copy.
        EXPECT_TRUE(QFileInfo(r.Records + QStringLiteral("/Unread/1.txt")).isSymLink());
        // Unread is a folder inside the records folder; a second start must not take it or its
        // content for records and report them again.
        EXPECT_EQ(Recover(r.Records), QString());
    }
}

// Records set aside under the same name keep each other.
TEST(PrivateNameRecords, UnreadRecordsOfTheSameNameAreAllKept)
{
    TTestDir dir;
    const QString records = dir.File(QStringLiteral("records"));
    QDir().mkpath(records);
    // Each round writes a record called 1.txt, as a new start may use a number again. The second
    // finds that name taken in Unread and gets .1 added, so neither text is lost.
    for (const QByteArray& text : {QByteArray("junk\n"), QByteArray("more junk\n")}) {
        Write(records + QStringLiteral("/1.txt"), text);
        EXPECT_EQ(Recover(records), QStringLiteral("unread"));
    }
    EXPECT_EQ(Names(records + QStringLiteral("/Unread")), QStringList({QStringLiteral("1.txt"), QStringLiteral("1.txt.1")}));
    EXPECT_EQ(Read(records + QStringLiteral("/Unread/1.txt.1")), "more junk\n");
}

// A rename on a file system that ignores case: the target that differs in case only is the file
// itself, and the rename goes through; on one that does not, another file there keeps its name.
TEST(PrivateNameRecords, OnlyCaseVariantOfSeesTheFolderAsListed)
{
    TTestDir dir;
    Write(dir.File(QStringLiteral("a.txt")), "A");
    const QByteArray folder = FileNameToBytes(dir.Path());
    // O_PATH is enough to name the folder to calls that work relative to it, and asks for no right
    // to read it.
    TFd fd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(privnames::OnlyCaseVariantOf(fd.Get(), "A.txt", "a.txt"));
    // Also true for a name that differs in more than its case: the folder lists no b.txt, so no
    // other file stands in the way.
    EXPECT_TRUE(privnames::OnlyCaseVariantOf(fd.Get(), "b.txt", "a.txt"));
    // Needs a temporary folder where case counts, so that this makes a second file. From here on
    // A.txt is listed by itself, and the answer for it turns to false.
    Write(dir.File(QStringLiteral("A.txt")), "other");
    EXPECT_FALSE(privnames::OnlyCaseVariantOf(fd.Get(), "A.txt", "a.txt"));
    // Where case counts, another file under the other case keeps its name.
    TScannedFile scanned;
    scanned.Folder = dir.Path();
    scanned.Name = QStringLiteral("a.txt");
    struct stat st {};
    ASSERT_EQ(::lstat(FileNameToBytes(dir.File(QStringLiteral("a.txt"))).constData(), &st), 0);
    // Puts the file's present state into the scan result by hand, so that Open below finds the
    // same file as the one recorded.
    RecordScannedFile(scanned, st);
    TCheckedFile file;
    ASSERT_EQ(file.Open(scanned), 0);
    // The refusal must come before any change: both files are read afterwards to show that neither
    // was renamed or overwritten.
    EXPECT_EQ(file.RenameTo("A.txt"), syserr::kFileExists);
    EXPECT_EQ(Read(dir.File(QStringLiteral("A.txt"))), "other");
    EXPECT_EQ(Read(dir.File(QStringLiteral("a.txt"))), "A");
}

} // namespace
