#pragma once
// Running the 7-Zip console program. An archive password never travels in the argument list,
// where every local user could read it in the process list: 7-Zip asks for it and reads it
// from its standard input, which is a pipe holding the password (or nothing) and then closed.
// The child runs in a session of its own, so it has no terminal to ask on and a time-out can
// kill it together with anything it started. No shell is involved.
// Names of files and entries reach it after "--" and with "-spd", so none acts as a switch or
// a wildcard. It reads a '*' in its -o switch as the archive's name, with no way around it: a
// run that extracts goes into its folder as its working directory with "-o.", and names the
// archive and any list file by absolute paths.
// Threads: RunSevenZip may run on any thread; the chosen program path is kept under a lock.
#include <QString>
#include <QStringList>

#include <QByteArrayView>

#include <cstdint>
#include <functional>

namespace sevenzip {
// Longer than any unpacking or listing of the program's own archives takes.
inline constexpr int kDefaultTimeoutMs = 10 * 60 * 1000;
// A password longer than this is not one of ours; refused, so the pipe write cannot block.
inline constexpr qsizetype kMaxPasswordBytes = 1024;
// Extracts into the working directory (TSevenZipRun::Folder).
inline constexpr char kIntoFolder[] = "-o.";
} // namespace sevenzip

struct TSevenZipRun {
    QString Program;        // full path of the 7-Zip program
    QStringList Arguments;  // command, archive and switches; never the password
    QString Password;       // given to 7-Zip on its standard input; empty: none
    QString Folder;         // its working directory; empty: the caller's
    QString OutputFile;     // receives standard output and error (created 0600); empty: discarded
    int OutputDescriptor = -1; // when not -1, receives them instead: a file the caller made
    // When set, receives them instead as the program writes them, on the waiting thread: a
    // long run can say how far it is.
    std::function<void(QByteArrayView)> Output;
    int TimeoutMs = sevenzip::kDefaultTimeoutMs;
};

enum class TSevenZipEnd { Exited, NotStarted, TimedOut };

struct TSevenZipResult {
    TSevenZipEnd End = TSevenZipEnd::NotStarted;
    // Exited: the exit code (128 + signal when a signal ended it); NotStarted: the system
    // error code; TimedOut: syserr::kTimeout.
    int32_t Code = 0;
    bool Ok() const { return End == TSevenZipEnd::Exited && Code == 0; }
};

// Starts the program with the argument list and waits for it. A password holding a line
// break or a NUL, or longer than kMaxPasswordBytes, is refused (NotStarted, kInvalidParameter).
// On time-out the child's whole process group is killed and reaped.
TSevenZipResult RunSevenZip(const TSevenZipRun& run);

// The path as it reads from another working directory: absolute, else from the current one.
QString SevenZipAbsolutePath(const QString& path);

// The 7-Zip program of the run: Get7zPath() unless another one was chosen.
QString GetSevenZipProgram();
// Chooses another program (tests, build tools); an empty path goes back to Get7zPath().
void SetSevenZipProgram(const QString& path);
