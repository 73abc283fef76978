#pragma once
// Reading a regular file whole, up to a limit.
#include <QByteArray>
#include <QString>

#include <cstdint>

// Reads at most maxBytes of the file (links followed). The open never blocks, so a named pipe
// or a device put in the file's place is refused (access denied), never waited on.
// 0 or the system error code.
int32_t ReadRegularFile(const QString& path, qsizetype maxBytes, QByteArray& content);
