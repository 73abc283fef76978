#pragma once
// Replaces a file whole or not at all. The new content goes to a temporary file beside the
// target (named "." + the target's name + a random suffix, so it never collides with a name
// the program gives and listings that skip dot files never show it; the name cut short where
// that would pass the folder's name limit), is synced to disk and
// renamed over the target. A crash leaves the old file or the new one, never a mix; a failure
// or an exception from the writer removes the temporary file and leaves the target as it was. A link at the target is
// replaced, not followed. The folder is not synced: a crash may lose the replacement itself.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <sys/types.h>

struct TReplaceFileOptions {
    mode_t Mode = 0600; // of the new file, umask left aside
    // Runs once the content is on disk, just before the rename. False abandons the replacement
    // as a crash there would: kCancelled, the temporary file left behind.
    std::function<bool(const QString& tempPath)> BeforeRename;
};

// Writes the content into the temporary file's descriptor: 0 or a system error code.
using TContentWriter = std::function<int32_t(int fd)>;

// 0 or a system error code.
int32_t ReplaceFileAtomically(const QString& path, const QByteArray& bytes,
                              const TReplaceFileOptions& options = {});
int32_t ReplaceFileAtomically(const QString& path, const TContentWriter& write,
                              const TReplaceFileOptions& options = {});
