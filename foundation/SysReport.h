#pragma once
// The system report that the main window writes to the log once per run: processor, memory,
// computer and user, program file, system, motherboard, language, every mounted volume and a
// compact computer summary; and the program's version text of the log's opening entry.
// The firmware, the processor (for the hardware id) and the disks are read below a root folder:
// empty for the running system, or a fabricated tree of the same form. No shared state.
#include <QString>

#include <cstdint>

// The program's version text, as the log's opening entry shows it.
QString GetProgramVersionText();

// Lines separated by "\r\n"; always produced, whatever fails on the way.
QString GetSystemReport(const QString& sysRoot = QString());
QString GetComputerSummary(const QString& sysRoot = QString());
// Full: "(firmware);maker;board;version;BIOS date;BIOS version"; compact: "maker;board;version".
QString GetMotherboardText(bool compact, const QString& sysRoot = QString());
// From the identification of the system disk, the board and the processor.
uint64_t GetHardwareId(const QString& sysRoot = QString());
// From the identification of the disk that holds the program's data folder.
uint64_t GetSystemDiskSignatureId(const QString& sysRoot = QString());
