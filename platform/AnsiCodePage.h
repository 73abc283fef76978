#pragma once
// The system's 8-bit ("ANSI") code page of the program: Windows-1252, named at every call so
// that no conversion depends on process-wide state. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D,
// which the code page leaves undefined, map to the control characters of the same value, as
// the system's own conversion does; a character the code page cannot hold becomes "?".
#include <QByteArray>
#include <QString>

QString AnsiToUnicode(const char* bytes, qsizetype count);
QString AnsiToUnicode(const QByteArray& bytes);
QByteArray UnicodeToAnsi(const QString& text);
