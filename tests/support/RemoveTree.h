#pragma once
// Removes a file or a folder with everything below it, by the bytes of the names (which need
// not be UTF-8) and whatever the modes a test left: each folder is opened up before it is
// emptied. True when nothing is left.
#include <QByteArray>

bool RemoveTree(const QByteArray& path);
