/*
 * Gathers optional system calls and this program's own /proc and /sys readers into one table of
 * function pointers and puts soft-failing wrappers in front of it. Bind fills the table once,
 * through the static inside Functions, and gBound forces that before main; the wrappers then only
 * read it, so they need no lock. A wrapper tests its pointer and reports -1 or E_FAIL when it is
 * null, else it passes on the result of the call. The lock and unlock calls alone skip that test
 * and rely on DynInitializeSRWLock having succeeded first.
 */
#include "foundation/Getprocaddress.h"

#include "platform/FileName.h"
#include "platform/ProcFs.h"
#include "platform/SysError.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- our own readers standing in for the system's calls; 0 or the system error code ----

int32_t ReadProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX& counters)
{
    QHash<QByteArray, uint64_t> status;
    if (!ReadProcValues("/proc/self/status", status)) return syserr::GetLastError();
    counters = PROCESS_MEMORY_COUNTERS_EX();
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        counters.PageFaultCount = static_cast<uint32_t>(usage.ru_minflt + usage.ru_majflt);
    counters.PeakWorkingSetSize = status.value("VmHWM");
    counters.WorkingSetSize = status.value("VmRSS");
    // Private writable memory is the nearest to the commit charge; Linux keeps no peak of it,
    // so the peak is that of the whole address space.
    counters.PrivateUsage = status.value("VmData") + status.value("VmStk");
    counters.PagefileUsage = counters.PrivateUsage;
    counters.PeakPagefileUsage = std::max(status.value("VmPeak"), counters.PrivateUsage);
    return 0;
}

uint32_t CountProcesses()
{
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return 0;
    uint32_t count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
    closedir(dir);
    return count;
}

int32_t ReadPerformanceInfo(PERFORMANCE_INFORMATION& info)
{
    QHash<QByteArray, uint64_t> mem;
    if (!ReadProcValues("/proc/meminfo", mem)) return syserr::GetLastError();
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return syserr::GetLastError();
    // The values arrive in bytes and are cut to whole pages: 10000 bytes at 4096 a page count as
    // 2.
    const auto pages = [&](const char* name) { return mem.value(name) / static_cast<uint64_t>(pageSize); };
    info = PERFORMANCE_INFORMATION();
    info.CommitTotal = pages("Committed_AS");
    info.CommitLimit = pages("CommitLimit");
    info.CommitPeak = info.CommitTotal; // Linux keeps no peak of it
    info.PhysicalTotal = pages("MemTotal");
    info.PhysicalAvailable = pages("MemAvailable");
    info.SystemCache = pages("Cached");
    info.KernelTotal = pages("Slab");
    info.KernelPaged = pages("SReclaimable");
    info.KernelNonpaged = pages("SUnreclaim");
    info.PageSize = static_cast<uint64_t>(pageSize);

    QByteArray text;
    // These two files are optional: if one cannot be read, its count stays 0; if it has too few
    // fields, value() gives an empty array, which toUInt turns into 0. The call still succeeds.
    if (ReadSmallFile("/proc/sys/fs/file-nr", text)) info.HandleCount = text.simplified().split(' ').value(0).toUInt();
    // "0.10 0.20 0.30 2/345 6789": the fourth field counts the scheduled threads.
    if (ReadSmallFile("/proc/loadavg", text))
        info.ThreadCount = text.simplified().split(' ').value(3).split('/').value(1).toUInt();
    info.ProcessCount = CountProcesses();
    return 0;
}

// One bit per logical processor, by its number; a number already taken (beyond 64) takes the
// next free bit, so the count of bits stays the count of processors.
uint64_t MaskOf(const QList<int>& cpus)
{
    uint64_t mask = 0;
    // Stops at 64 processors: once all bits are set, the search for a free one would never end.
    // With cpus 0 and 64, 0 takes bit 0, 64 % 64 finds it taken and moves on to bit 1, so the mask
    // is 3.
    for (int i = 0; i < cpus.size() && i < 64; ++i) {
        int bit = cpus[i] % 64;
        while (mask & (uint64_t{1} << bit)) bit = (bit + 1) % 64;
        mask |= uint64_t{1} << bit;
    }
    return mask;
}

// The cores and packages of the machine from /sys; Windows' rule for the buffer: when it is too
// small, the needed length comes back with ERROR_INSUFFICIENT_BUFFER.
int32_t ReadLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, uint32_t* length)
{
    const char* root = "/sys/devices/system/cpu";
    DIR* dir = opendir(root);
    if (dir == nullptr) return syserr::GetLastError();
    // Every logical processor reports its whole group, so threads 0 and 1 of one core both give
    // the list 0,1; as the map's key it makes one entry of them.
    std::map<QList<int>, int32_t> groups; // cpu list -> relationship, in a stable order
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9') continue;
        const QByteArray topology = QByteArray(root) + '/' + name + "/topology/";
        QByteArray text;
        if (!ReadSmallFile((topology + "thread_siblings_list").constData(), text)) continue;
        const QList<int> core = ParseCpuList(text);
        if (!core.isEmpty()) groups.emplace(core, RelationProcessorCore);
        if (ReadSmallFile((topology + "package_cpus_list").constData(), text) ||
            ReadSmallFile((topology + "core_siblings_list").constData(), text)) {
            const QList<int> package = ParseCpuList(text);
            if (!package.isEmpty()) groups.emplace(package, RelationProcessorPackage);
        }
    }
    closedir(dir);
    if (groups.empty()) return syserr::kNotSupported;

    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries;
    for (const auto& [cpus, relationship] : groups) {
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION e;
        e.ProcessorMask = MaskOf(cpus);
        e.Relationship = relationship;
        e.Flags = relationship == RelationProcessorCore && cpus.size() > 1 ? 1 : 0;
        entries.push_back(e);
    }
    // Length in bytes, not entries: four cores of two threads in one package make 5 entries of 32
    // bytes, so 160.
    const auto needed = static_cast<uint32_t>(entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    // A null buffer counts as too small whatever the length says, so a first call may pass null
    // just to learn the size.
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return syserr::kInsufficientBuffer;
    }
    std::memcpy(buffer, entries.data(), needed);
    *length = needed;
    return 0;
}

// The kernel makes the efi folder only when it was booted through UEFI. The second test tells
// whether /sys is mounted at all; without that, a missing efi folder would prove nothing, hence
// unknown.
int32_t ReadFirmwareType()
{
    struct stat st;
    if (stat("/sys/firmware/efi", &st) == 0) return FirmwareTypeUefi;
    if (stat("/sys/kernel", &st) == 0) return FirmwareTypeBios;
    return FirmwareTypeUnknown;
}

// ---- the table ----

using PathPairFn = int (*)(const char*, const char*);
using RwLockInitFn = int (*)(pthread_rwlock_t*, const pthread_rwlockattr_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);
using ShellItemArrayFn = int32_t (*)(uint32_t, const ITEMIDLIST**, IShellItemArray**);
using ToDoubleVectorFn = int32_t (*)(const PROPVARIANT*, double*, uint32_t, uint32_t*);
using GetStringElemFn = int32_t (*)(const PROPVARIANT*, uint32_t, char16_t**);

struct TOptionalFunctions {
    void* libc = nullptr; // stays loaded for the run
    int32_t (*GetProcessMemoryInfo)(PROCESS_MEMORY_COUNTERS_EX&) = nullptr;
    int32_t (*GetPerformanceInfo)(PERFORMANCE_INFORMATION&) = nullptr;
    int32_t (*GetLogicalProcessorInformation)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*, uint32_t*) = nullptr;
    int32_t (*GetFirmwareType)() = nullptr;
    PathPairFn symlink = nullptr;
    PathPairFn link = nullptr;
    RwLockInitFn rwlockInit = nullptr;
    RwLockFn rwlockWrLock = nullptr;
    RwLockFn rwlockRdLock = nullptr;
    RwLockFn rwlockUnlock = nullptr;
    // Linux has no shell item arrays nor property values: these stay missing.
    ShellItemArrayFn SHCreateShellItemArrayFromIDLists = nullptr;
    ToDoubleVectorFn PropVariantToDoubleVector = nullptr;
    GetStringElemFn PropVariantGetStringElem = nullptr;
};

template <class Fn>
Fn Lookup(void* library, const char* name)
{
    // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
    // whole program instead of failing.
    return library == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(library, name));
}

TOptionalFunctions Bind()
{
    TOptionalFunctions f;
    f.GetProcessMemoryInfo = &ReadProcessMemoryInfo;
    f.GetPerformanceInfo = &ReadPerformanceInfo;
    f.GetLogicalProcessorInformation = &ReadLogicalProcessorInformation;
    f.GetFirmwareType = &ReadFirmwareType;
    f.libc = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
    f.symlink = Lookup<PathPairFn>(f.libc, "symlink");
    f.link = Lookup<PathPairFn>(f.libc, "link");
    f.rwlockInit = Lookup<RwLockInitFn>(f.libc, "pthread_rwlock_init");
    f.rwlockWrLock = Lookup<RwLockFn>(f.libc, "pthread_rwlock_wrlock");
    f.rwlockRdLock = Lookup<RwLockFn>(f.libc, "pthread_rwlock_rdlock");
    f.rwlockUnlock = Lookup<RwLockFn>(f.libc, "pthread_rwlock_unlock");
    return f;
}

const TOptionalFunctions& Functions()
{
    // A function-local static is built at first use and under the language's own guard, so a
    // static initialiser of another unit that calls a wrapper early still finds a full table.
    static const TOptionalFunctions table = Bind();
    return table;
}

const bool gBound = (Functions(), true);

// Must directly follow the system call, before anything else can overwrite its error code.
int32_t LinkResult(int rc) { return rc == 0 ? 0 : syserr::GetLastError(); }

} // namespace

void BindOptionalFunctions() { (void)gBound; Functions(); }

int32_t DynGetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX& counters)
{
    const auto fn = Functions().GetProcessMemoryInfo;
    return fn == nullptr ? -1 : fn(counters);
}

int32_t DynGetPerformanceInfo(PERFORMANCE_INFORMATION& info)
{
    const auto fn = Functions().GetPerformanceInfo;
    return fn == nullptr ? -1 : fn(info);
}

int32_t DynGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION** buffer, uint32_t* length)
{
    const auto fn = Functions().GetLogicalProcessorInformation;
    if (fn == nullptr) return -1;
    int32_t result = fn(*buffer, length);
    // Loops rather than retrying once, because processors may appear between the sizing call and
    // the filling call. Each round that falls short has set *length to the bytes needed, so the
    // next buffer fits the last count seen.
    while (result == syserr::kInsufficientBuffer) {
        std::free(*buffer);
        *buffer = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(std::malloc(*length));
        if (*buffer == nullptr) {
            *length = 0;
            return syserr::kNotEnoughMemory;
        }
        result = fn(*buffer, length);
    }
    return result;
}

int32_t DynCreateSymbolicLink(const QString& link, const QString& target, uint32_t flags)
{
    (void)flags; // a link to a folder needs no flag of its own here
    const auto fn = Functions().symlink;
    if (fn == nullptr) return -1;
    // symlink takes the target first, the reverse of this wrapper's order. The temporary byte
    // arrays live to the end of the full expression, so they outlast the call and are freed only
    // after LinkResult has read the error.
    return LinkResult(fn(FileNameToBytes(target).constData(), FileNameToBytes(link).constData()));
}

int32_t DynCreateHardLink(const QString& link, const QString& existingFile)
{
    const auto fn = Functions().link;
    if (fn == nullptr) return -1;
    return LinkResult(fn(FileNameToBytes(existingFile).constData(), FileNameToBytes(link).constData()));
}

int32_t DynGetFirmwareType()
{
    const auto fn = Functions().GetFirmwareType;
    return fn == nullptr ? -1 : fn();
}

// All four functions must be present, since the lock calls below use their pointers untested. A
// failing pthread_rwlock_init also gives -1, so after -1 the lock must not be used.
int32_t DynInitializeSRWLock(SRWLOCK* lock)
{
    const TOptionalFunctions& f = Functions();
    if (f.rwlockInit == nullptr || f.rwlockWrLock == nullptr || f.rwlockRdLock == nullptr || f.rwlockUnlock == nullptr)
        return -1;
    return f.rwlockInit(&lock->Lock, nullptr) == 0 ? 0 : -1;
}

// Precondition for this and the next three calls: DynInitializeSRWLock returned 0 for this lock.
// Both releases end in the same unlock, as a pthread lock knows how it is held.
void DynAcquireSRWLockExclusive(SRWLOCK* lock) { Functions().rwlockWrLock(&lock->Lock); }
void DynReleaseSRWLockExclusive(SRWLOCK* lock) { Functions().rwlockUnlock(&lock->Lock); }
void DynAcquireSRWLockShared(SRWLOCK* lock) { Functions().rwlockRdLock(&lock->Lock); }
void DynReleaseSRWLockShared(SRWLOCK* lock) { Functions().rwlockUnlock(&lock->Lock); }

// Bind leaves this pointer and the two property value ones null, so these three wrappers return
// E_FAIL and leave their output arguments untouched.
int32_t DynSHCreateShellItemArrayFromIDLists(uint32_t count, const ITEMIDLIST** idLists, IShellItemArray** array)
{
    const auto fn = Functions().SHCreateShellItemArrayFromIDLists;
    return fn == nullptr ? E_FAIL : fn(count, idLists, array);
}

int32_t DynPropVariantToDoubleVector(const PROPVARIANT* value, double* numbers, uint32_t capacity, uint32_t* count)
{
    const auto fn = Functions().PropVariantToDoubleVector;
    return fn == nullptr ? E_FAIL : fn(value, numbers, capacity, count);
}

int32_t DynPropVariantGetStringElem(const PROPVARIANT* value, uint32_t index, char16_t** text)
{
    const auto fn = Functions().PropVariantGetStringElem;
    return fn == nullptr ? E_FAIL : fn(value, index, text);
}
