#pragma once
// Small readers of the kernel's text files below /proc and /sys.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <cstdint>

// The whole of a small file; false when it cannot be read (errno tells why).
bool ReadSmallFile(const char* path, QByteArray& content);
// The "Name:   value [kB]" lines of a file such as /proc/meminfo; values given in kB come
// back in bytes. False when the file cannot be read (errno tells why).
bool ReadProcValues(const char* path, QHash<QByteArray, uint64_t>& values);
// A CPU list such as "0-3,8,10-11" as its numbers; empty for a text that is not one.
QList<int> ParseCpuList(const QByteArray& text);
