#pragma once
// Unpacking the archives shipped beside the program (languages, themes). A shipped archive is
// a password-protected 7-Zip archive whose bytes are scrambled with a repeating XOR key; the
// key and the password come from the program's configuration, never from the program file.
// InstallLib works on a scrambled copy in the temporary folder and removes that copy on every
// path once it may exist, success or failure. Runs on the main thread during start-up.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace unpack {
// The shipped archives in the program folder. There is no codec archive: the FFmpeg libraries
// come from the system.
inline constexpr char kLangArchive[] = "Lang_x32.lib";
inline constexpr char kThemesArchive[] = "Themes.lib";
// The 7-Zip commands: "x" keeps the archive's folders, "e" puts every file straight into the
// destination.
inline constexpr char kCommandKeepFolders[] = "x";
inline constexpr char kCommandFlat[] = "e";
} // namespace unpack

// Unpacks `archive` into `destination` (created with its missing parents): copies it into the
// temporary folder, unscrambles the copy with `key` (skipped when the key is empty) and lets
// 7-Zip extract the entry named `files` (all when empty; a name, not a wildcard) with
// `command`, overwriting without asking, and the blank-separated switches of `extra`. The
// password reaches 7-Zip on its standard input.
// Result: 0 on success, 1 on any failure, which is logged once as "InstallLib failed!".
int32_t InstallLib(const QString& archive, const QString& destination, const QByteArray& key,
                   const QString& password, const QString& files, const QString& command, const QString& extra);
