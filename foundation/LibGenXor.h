#pragma once
// Scrambling with a repeating key by exclusive-or: byte i of the data is combined with key
// byte i modulo the key length, so applying the same key twice gives the data back. The keys
// belong to the callers (see ProgramConfig); nothing here keeps state.
#include <QByteArray>
#include <QString>

// Scrambles a whole file in place through one read-write view. Raises ExceptionEx, leaving
// the file as it was, when the file cannot be opened or mapped (missing, not a regular
// file, empty) or when the key is empty.
void XorFileWithKey(const QString& path, const QByteArray& key);
// Scrambles data in place. Raises ExceptionEx when the key is empty.
void XorStringWithKey(QByteArray& data, const QByteArray& key);
