#pragma once
// Local copies of items that are no files of their own (archive entries, device objects),
// kept below the cache folder: made once per search and put in place whole.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include <time.h>

class TScanItem;

namespace cachecopy {

// The time a copy carries: its item's. One without a time, or before 1970, gets 1970's start,
// so the copy is still known by its time.
timespec StampOf(uint64_t fileTime);
// A copy made earlier serves when it is a regular file of the item's size (any size when that
// is unknown) and time.
bool Serves(const QByteArray& path, uint64_t size, const timespec& stamp);
// Runs use on a new private folder below the hash folder, removed with all it holds after:
// use's result, or the system's code when the folder cannot be made.
int32_t InScratch(const QString& hashFolder, const std::function<int32_t(const QString& scratch)>& use);
// Only a regular file serves (a link would be followed by every reader): 0, or the code.
int32_t CheckRegularFile(const QByteArray& path);
// produce writes the file `name` into the private folder it is given, beside the copy; the
// file is stamped and renamed into place, so a reader never opens a copy half made. 0, or
// produce's or the system's code.
int32_t MakeInPlace(const QString& hashFolder, const QString& path, const QString& name, const timespec& stamp,
                    const std::function<int32_t(const QString& scratch)>& produce);
// True when the caller is to make the copy; false once it is settled, by another thread or
// earlier in the search (waiting while another thread makes it).
bool Claim(std::atomic<uint8_t>& state);
void Settle(std::atomic<uint8_t>& state, uint8_t to);

// CacheFile4Analysis of a device object.
QString DeviceCopy(TScanItem* item, bool copy, const std::atomic<uint8_t>* stop);

} // namespace cachecopy
