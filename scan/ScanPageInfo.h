#pragma once
// What the information panel, the cell hint and the status bar of a search's page show,
// computed from values so that each form can be checked on its own. Widget-free.
#include "platform/Rect.h"
#include "scan/ScanPools.h"
#include "scan/ScanStatus.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

class TScan;
class TScanItem;

// Digits grouped by threes with a blank: 1 234 567.
QString FormatGroupedNumber(int64_t value);
// A byte count with two decimals and its unit letter, then the byte unit: "1.50 MB".
QString FormatSizeText(uint64_t bytes);
// Elapsed time: below 1,000 ms "999 ms"; below 6,000,000 ms "12 min  05 s"; else "1h 40m 00s".
QString FormatElapsed(int64_t milliseconds);
// Percentage of the items handed out: 0 without items; a scan that has not ended stays at
// 99.9 at most, so only the final update reaches 100.
float ProgressValue(int64_t done, int64_t total, bool final, TScanSStatus status);
// "99.9%", in the user's decimal separator.
QString ProgressText(float value);
// "2 large files: name…" (the first file's name); empty when results wait for no file.
QString WaitedOnText(const TWaitedOn& waited);
// What the end of a search tells of the files it left out of the comparison and of the folders
// it could not open, a paragraph per cause, the count as the panel writes it; the files it could
// not read and what was closed to the user name the first by its path, with an ellipsis when
// others follow. Empty when nothing was left out.
QStringList LeftOutTexts(const TScan& scan);
// Where the cell hint goes: under the target, or above it when it would leave the grid at the
// bottom; from the mouse, or pulled left to end 25 pixels before the grid's right edge.
// The grid's right and bottom are its edges (outside it).
QPoint PlaceCellHint(const TRect& grid, const TRect& target, QSize hint, int mouseX);
// The link icon: a reparse point whatever its link count, else by its number of hard links.
int LinkIconIndex(uint32_t attributes, uint32_t links);
// Kind of an archive by its extension: 1 for the common packed kinds (".7z", ".zip", ...),
// 2 for the others the archive program reads, 0 for no archive.
int32_t IsArchiveExt(const QString& fileName);
// The cell hint's lines: name, folder, recorded size in grouped bytes; then the other paths
// of the same file that the search found, under their heading.
QString CellHintText(const QString& name, const QString& folder, uint64_t size,
                     const QStringList& otherNames = {});
// The status bar's path: folder/name, the link's target, the fault's system message.
QString ItemPathText(const TScanItem& item);
// The status bar's selection: "1.50 MB (3)", empty for none.
QString SelectionText(int32_t count, uint64_t size);
// The figure of a search's run: from its creation, pauses left out; `now` while it runs.
int64_t ElapsedTime(uint64_t createTick, uint64_t endTick, uint64_t pausedTime, uint64_t now);
