#pragma once
// Small queries about the machine: processor counts, processor and memory texts, the system's
// version as the program knows it, names, the user-interface language, and the two formatters
// of large numbers with unit prefixes. Failures are logged as warnings, never raised.
// The processor counts are computed once and kept in atomics; the system drive is filled once.
#include <QString>
#include <cstdint>

// Logical processors and physical cores (both optional, set to 0 first); 0, or 1 when the
// processor-core information is unavailable.
int CountProcessors(uint32_t* logical, uint32_t* cores);
uint32_t GetLogicalProcessorCount();
uint32_t GetPhysicalCoreCount();
// "name, 3 GHz SSE2=YES"
QString GetProcessorText();
// Multi-line memory report for the log.
QString GetMemorySnapshot();
// Available and total physical memory.
QString GetRamText();
// A number with a binary (Ki, Mi, ...) or decimal (K, M, ...) unit prefix; callers append
// "B", "Bytes." or "Hz". 0 gives "0 ".
QString FormatSizeBinary(int64_t value, int decimals);
QString FormatSizeDecimal(int64_t value, int decimals);

constexpr int32_t kWindows10Code = 0x100000;
// The code of the newest version the program knows: whatever asks for the system's version
// is on the newest system.
int32_t GetWindowsVersionCode();
QString GetWindowsVersionName(int32_t code, bool server);
QString GetWindowsText();
// The system's product name, bitness, service pack, release and build, from /etc/os-release.
QString GetWindowsProductText(bool compact);
// The bitness of the system (64 or 32), 0 when it cannot be told.
int GetProcessBits();
QString GetComputerNameStr();
QString GetUserNameStr();
QString GetSystemDriveLetter();
// "0x09 0x01" for English (United States); primary and sub are optional outputs.
QString GetUILanguageIds(int32_t* primary = nullptr, int32_t* sub = nullptr);
