#pragma once
// The checksum key kept beside the table store (see foundation/ChecksumKey.h).
#include "foundation/ChecksumKey.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// The key file's path: beside the table store's folder ("DB" gives "DB.key"), which holds
// table files only.
QString DatabaseKeyPath(const QString& folder);

// Fills `key` with the store's key. A store without its key (none, one that fails its check
// value, or anything but a regular file in its place) starts its data tables afresh: their
// files, and the backup copies of them, are deleted before a new key is made, since their
// checksums were made under a key that is gone; the log says which it was, once. A key of an
// earlier build, without a check value, is taken and given one. False only when no key could
// be made; a new key that could not be kept is logged and used all the same (the next opening
// starts afresh again).
bool PrepareDatabaseKey(const QString& folder, const QString& backupFolder, const QStringList& dataTables,
                        TChecksumKey& key);
