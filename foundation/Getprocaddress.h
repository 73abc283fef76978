#pragma once
// Optional system functions. Each is looked up once, during static initialisation, and reached
// only through a wrapper that fails softly when the system lacks it; callers test the result.
// Functions of a system library are bound by name (dlopen/dlsym); the machine counts come from
// our own readers of /proc and /sys; what Linux has no counterpart for stays missing.
// The table is written before any thread starts and only read afterwards; no wrapper locks.
#include <QString>

#include <cstdint>
#include <pthread.h>

constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);

// The own process's memory counters, in bytes.
struct PROCESS_MEMORY_COUNTERS_EX {
    uint32_t PageFaultCount = 0;
    uint64_t PeakWorkingSetSize = 0;
    uint64_t WorkingSetSize = 0;
    uint64_t QuotaPeakPagedPoolUsage = 0;
    uint64_t QuotaPagedPoolUsage = 0;
    uint64_t QuotaPeakNonPagedPoolUsage = 0;
    uint64_t QuotaNonPagedPoolUsage = 0;
    uint64_t PagefileUsage = 0;
    uint64_t PeakPagefileUsage = 0;
    uint64_t PrivateUsage = 0;
};

// The system's memory counters; all but the last three are in pages of PageSize bytes.
struct PERFORMANCE_INFORMATION {
    uint64_t CommitTotal = 0;
    uint64_t CommitLimit = 0;
    uint64_t CommitPeak = 0;
    uint64_t PhysicalTotal = 0;
    uint64_t PhysicalAvailable = 0;
    uint64_t SystemCache = 0;
    uint64_t KernelTotal = 0;
    uint64_t KernelPaged = 0;
    uint64_t KernelNonpaged = 0;
    uint64_t PageSize = 0;
    uint32_t HandleCount = 0;
    uint32_t ProcessCount = 0;
    uint32_t ThreadCount = 0;
};

enum LOGICAL_PROCESSOR_RELATIONSHIP : int32_t {
    RelationProcessorCore = 0,
    RelationNumaNode = 1,
    RelationCache = 2,
    RelationProcessorPackage = 3,
};

// One entry per processor core and per processor package; the mask has one bit per logical
// processor of the entry.
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION {
    uint64_t ProcessorMask = 0;
    int32_t Relationship = 0;
    uint8_t Flags = 0; // cores: 1 when its logical processors share the core
    uint8_t Reserved[19] = {};
};

enum FIRMWARE_TYPE : int32_t { FirmwareTypeUnknown = 0, FirmwareTypeBios = 1, FirmwareTypeUefi = 2 };

struct SRWLOCK {
    pthread_rwlock_t Lock;
};

// Shell and property types that this system does not have.
struct ITEMIDLIST;
struct IShellItemArray;
struct PROPVARIANT;

// Fills the table; done once before the program entry, later calls do nothing.
void BindOptionalFunctions();

// -1 when missing; else 0, or the system error code.
int32_t DynGetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX& counters);
int32_t DynGetPerformanceInfo(PERFORMANCE_INFORMATION& info);
// Grows *buffer (malloc'ed, freed with free; the caller owns it) until the entries fit;
// *length is its size in bytes. -1 when missing; else 0, or the system error code.
int32_t DynGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION** buffer, uint32_t* length);
int32_t DynCreateSymbolicLink(const QString& link, const QString& target, uint32_t flags);
int32_t DynCreateHardLink(const QString& link, const QString& existingFile);
// -1 when missing; else the firmware type, 0 when it cannot be told.
int32_t DynGetFirmwareType();
// -1 when missing; 0 when the lock may be used with the four calls below.
int32_t DynInitializeSRWLock(SRWLOCK* lock);
void DynAcquireSRWLockExclusive(SRWLOCK* lock);
void DynReleaseSRWLockExclusive(SRWLOCK* lock);
void DynAcquireSRWLockShared(SRWLOCK* lock);
void DynReleaseSRWLockShared(SRWLOCK* lock);
// E_FAIL when missing, else the call's result code.
int32_t DynSHCreateShellItemArrayFromIDLists(uint32_t count, const ITEMIDLIST** idLists, IShellItemArray** array);
int32_t DynPropVariantToDoubleVector(const PROPVARIANT* value, double* numbers, uint32_t capacity, uint32_t* count);
int32_t DynPropVariantGetStringElem(const PROPVARIANT* value, uint32_t index, char16_t** text);
