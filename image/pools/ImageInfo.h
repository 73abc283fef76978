#pragma once
// The properties of an image item that the searches compare and the grid shows (width,
// height, bit depth, orientation), read from the file's header or metadata and never from its
// decoded pixels: a file that declares a huge picture costs no more than a small one.
//
// Threads: any number call RetrieveImageInfo at once, each with its own codec object or none;
// the item's row lock makes one of them read a file while the others wait and then find the
// properties in the row.
#include <atomic>
#include <cstdint>

class TAVcodec;
class TScanItem;

// Leaves the item with its properties, in it and its row (read now, or found stored), or
// without them (InfoRead 0) when its reader does not understand the file. Raises ExceptionEx;
// the item then failed for this search (state 2) and its row is unlocked. stop (may be null)
// gives up the wait for a row another thread holds. The caller must not hold the row's lock.
void RetrieveImageInfo(TScanItem* item, TAVcodec* codec, const std::atomic<uint8_t>* stop);

// Fills the item's properties (not its row) by its format code and sets InfoRead when its
// reader understood the file. codec: the FFmpeg probe of the formats only FFmpeg reads.
void RetrieveImageInfoNext(TScanItem* item, TAVcodec* codec, const std::atomic<uint8_t>* stop);
