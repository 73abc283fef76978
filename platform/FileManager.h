#pragma once
// The desktop's file manager, reached over D-Bus (org.freedesktop.FileManager1) and never by
// starting a program. Items travel as file URIs made from the names' bytes, so a name that is
// not UTF-8 reaches the file manager unchanged.
#include <QDBusConnection>
#include <QString>
#include <QStringList>

// "file://" and the path's bytes, percent-encoded as the desktop does (unreserved characters,
// "/" and "!$&'()*+,:=@" kept).
QString FileUriOfPath(const QString& path);

// The bus the file manager is asked on: the session bus, or the named connection bound (tests
// bind one of their own; an empty name goes back to the session bus). Main thread only.
QDBusConnection FileManagerBus();
void BindFileManagerBus(const QString& connectionName);

// Asks the file manager to show the items in their folders. False when the bus is not there,
// no file manager answers or the call fails; the caller then opens the folder another way.
bool FileManagerShowItems(const QStringList& uris, const QDBusConnection& bus = FileManagerBus());
// Asks the file manager for the items' properties box; false as above.
bool FileManagerShowItemProperties(const QStringList& uris, const QDBusConnection& bus = FileManagerBus());
