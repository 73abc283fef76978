#include "foundation/MemoryMappedFile.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/KernelFs.h"
#include "platform/SysError.h"


#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("MemoryMappedFile");

namespace {

// The guard of the calling thread: where to jump back to when a bus error hits the guarded
// bytes. Plain data, so that the signal handler can read it without any initialisation call.
struct TBusGuard {
    sigjmp_buf* jump;
    const uint8_t* begin;
    const uint8_t* end;
};
thread_local TBusGuard tGuard{nullptr, nullptr, nullptr};

struct sigaction gPreviousBusAction;

// A bus error outside any guarded range is none of ours: it goes to whoever handled it
// before, or stops the process as it would have without us.
void PassOnBusError(int sig, siginfo_t* info, void* context)
{
    if ((gPreviousBusAction.sa_flags & SA_SIGINFO) && gPreviousBusAction.sa_sigaction) {
        gPreviousBusAction.sa_sigaction(sig, info, context);
        return;
    }
    if (gPreviousBusAction.sa_handler != SIG_DFL && gPreviousBusAction.sa_handler != SIG_IGN) {
        gPreviousBusAction.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

// The zero-filled views of the whole process, read by the handler on any thread: plain
// atomics, no lock. A slot is taken before its range is set and its range cleared before the
// view goes.
struct TZeroFilledSlot {
    std::atomic<bool> Taken{false};
    std::atomic<uintptr_t> Begin{0};
    std::atomic<uintptr_t> End{0};
    std::atomic<uint32_t> Faults{0};
};
constexpr int32_t kZeroFilledSlots = 256;
TZeroFilledSlot gZeroFilled[kZeroFilledSlots];
const uintptr_t gPageSize = uintptr_t(::sysconf(_SC_PAGESIZE));

// Puts a page of zeros where the vanished page was, so that the faulting read runs again and
// reads zeros. mmap is a plain system call here; errno is put back for the code we interrupted.
bool ZeroFillPage(const uint8_t* at)
{
    const auto address = reinterpret_cast<uintptr_t>(at);
    for (TZeroFilledSlot& slot : gZeroFilled) {
        const uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        if (address < begin || address >= slot.End.load(std::memory_order_acquire)) continue;
        const int saved = errno;
        void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
        const void* done = ::mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (done == MAP_FAILED) return false;
        slot.Faults.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void OnBusError(int sig, siginfo_t* info, void* context)
{
    const TBusGuard& g = tGuard;
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    if (g.jump && at >= g.begin && at < g.end) siglongjmp(*g.jump, 1);
    if (ZeroFillPage(at)) return;
    PassOnBusError(sig, info, context);
}

// SA_NODEFER keeps SIGBUS unblocked in the handler, so the long jump (which leaves the signal
// mask alone, saving it would cost a system call per block) leaves the thread able to take
// the next one.
bool InstallBusHandler()
{
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
}

// Runs fn(context) with bus errors on [begin, begin + length) turned into a false result.
// Nothing between here and the fault may own an object with a destructor.
void EnsureBusHandler()
{
    static const bool installed = InstallBusHandler();
    (void)installed;
}

bool RunGuarded(const uint8_t* begin, uint64_t length, void (*fn)(void*), void* context) noexcept
{
    EnsureBusHandler();
    const TBusGuard outer = tGuard;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        tGuard = outer;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return false;
    }
    tGuard = TBusGuard{&jump, begin, begin + length};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fn(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuard = outer;
    return true;
}

uint64_t RoundUp(uint64_t value) { return (value + kAllocationGranularity - 1) / kAllocationGranularity * kAllocationGranularity; }

} // namespace

TMemoryMappedFile::~TMemoryMappedFile()
{
    Close();
}

void TMemoryMappedFile::Open(const QString& fileName, TMapAccess access, uint64_t limit, uint32_t viewUnits)
{
    mAccess = access;
    mFileName = fileName;
    const QByteArray path = FileNameToBytes(fileName);
    // Non-blocking so that a FIFO met in a folder cannot hold the thread; it is refused below.
    const int mode = access == TMapAccess::ReadWrite ? O_RDWR : O_RDONLY;
    mFile = ::open(path.constData(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (mFile < 0) {
        const int32_t error = syserr::GetLastError();
        SV_RAISE(QStringLiteral("CreateFile failed!"), llInfoData, fileName, error);
    }
    struct stat st {};
    int32_t statError = syserr::kSuccess;
    if (::fstat(mFile, &st) != 0)
        statError = syserr::GetLastError();
    else if (!S_ISREG(st.st_mode))
        statError = syserr::kAccessDenied; // folders, devices and pipes cannot be mapped as files
    if (statError != syserr::kSuccess) {
        Close();
        SV_RAISE(QStringLiteral("CreateFile failed!"), llInfoData, fileName, statError);
    }
    mFileSize = st.st_size;
    mIdentity = {uint64_t(st.st_dev), uint64_t(st.st_ino), st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec),
                 KeepsInodeNumbers(st.st_dev)};
    mMappedSize = static_cast<uint64_t>(st.st_size);
    if (limit != 0 && limit < mMappedSize) mMappedSize = limit;
    if (viewUnits == 0) mDefaultViewSize = RoundUp(mMappedSize);
    else mDefaultViewSize = uint64_t(viewUnits) * kAllocationGranularity;

    int32_t mapError = syserr::kSuccess;
    if (mMappedSize == 0) {
        mapError = syserr::FromErrno(EINVAL); // nothing to map
    } else if (access == TMapAccess::ReadWrite) {
        // Writing through a view into an unallocated block of a full disk would raise a bus
        // error; allocating first turns that into an error code here.
        const int rc = ::posix_fallocate(mFile, 0, static_cast<off_t>(mMappedSize));
        if (rc != 0) mapError = syserr::FromErrno(rc);
    }
    if (mapError != syserr::kSuccess) {
        Close();
        SV_RAISE(QStringLiteral("CreateFileMapping error"), llError, fileName, mapError);
    }
}

TMappedView TMemoryMappedFile::Map(uint64_t offset, uint32_t length)
{
    if (offset >= mMappedSize) return {};
    uint64_t wanted = length == 0 ? mDefaultViewSize : length;
    if (wanted > mMappedSize - offset) wanted = mMappedSize - offset;
    if (mViewAddress && wanted != 0 && offset >= mViewOffset && offset + wanted <= mViewOffset + mViewSize)
        return {mViewAddress + (offset - mViewOffset), wanted};

    if (mViewAddress) {
        ReleaseZeroFilled();
        if (::munmap(mViewAddress, mViewSize) != 0) {
            const int32_t error = syserr::GetLastError();
            mViewAddress = nullptr;
            Close();
            SV_RAISE(QStringLiteral("UnmapViewOfFile failed!!"), llError, QString::number(error), -1);
        }
        mViewAddress = nullptr;
    }
    mViewOffset = offset / kAllocationGranularity * kAllocationGranularity;
    mViewSize = RoundUp(offset + wanted) - mViewOffset;
    if (mViewOffset + mViewSize > mMappedSize) mViewSize = mMappedSize - mViewOffset;

    const int protection = mAccess == TMapAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = ::mmap(nullptr, mViewSize, protection, MAP_SHARED, mFile, static_cast<off_t>(mViewOffset));
    if (view == MAP_FAILED) {
        const int32_t error = syserr::GetLastError();
        Close();
        SV_RAISE(QStringLiteral("MapViewOfFile failed!!"), llError, QString::number(error), -1);
    }
    mViewAddress = static_cast<uint8_t*>(view);
    return {mViewAddress + (offset - mViewOffset), wanted};
}

void TMemoryMappedFile::ReleaseZeroFilled()
{
    if (mZeroFilledSlot < 0) return;
    TZeroFilledSlot& slot = gZeroFilled[mZeroFilledSlot];
    slot.End.store(0, std::memory_order_release);
    slot.Begin.store(0, std::memory_order_release);
    slot.Taken.store(false, std::memory_order_release);
    mZeroFilledSlot = -1;
}

TMappedView TMemoryMappedFile::MapZeroFilled()
{
    if (mZeroFilledSlot >= 0) return {mViewAddress, mViewSize};
    EnsureBusHandler();
    int32_t free = -1;
    for (int32_t i = 0; i < kZeroFilledSlots && free < 0; ++i) {
        bool taken = false;
        if (gZeroFilled[i].Taken.compare_exchange_strong(taken, true, std::memory_order_acq_rel)) free = i;
    }
    if (free < 0) return {};
    TMappedView view;
    try {
        // One view over everything: the default view may be smaller, and Map takes 32-bit lengths.
        if (mViewAddress && (mViewOffset != 0 || mViewSize != mMappedSize)) {
            ::munmap(mViewAddress, mViewSize);
            mViewAddress = nullptr;
        }
        if (!mViewAddress && mMappedSize != 0) {
            void* whole = ::mmap(nullptr, mMappedSize, PROT_READ, MAP_SHARED, mFile, 0);
            if (whole == MAP_FAILED) {
                const int32_t error = syserr::GetLastError();
                Close();
                SV_RAISE(QStringLiteral("MapViewOfFile failed!!"), llError, QString::number(error), -1);
            }
            mViewAddress = static_cast<uint8_t*>(whole);
            mViewOffset = 0;
            mViewSize = mMappedSize;
        }
        view = {mViewAddress, mViewSize};
    } catch (...) {
        gZeroFilled[free].Taken.store(false, std::memory_order_release);
        throw;
    }
    TZeroFilledSlot& slot = gZeroFilled[free];
    slot.Faults.store(0, std::memory_order_relaxed);
    slot.Begin.store(reinterpret_cast<uintptr_t>(view.data), std::memory_order_release);
    slot.End.store(reinterpret_cast<uintptr_t>(view.data) + view.length, std::memory_order_release);
    mZeroFilledSlot = free;
    return view;
}

uint32_t TMemoryMappedFile::ZeroFilledFaults() const
{
    return mZeroFilledSlot < 0 ? 0 : gZeroFilled[mZeroFilledSlot].Faults.load(std::memory_order_relaxed);
}

void TMemoryMappedFile::Close()
{
    ReleaseZeroFilled();
    if (mViewAddress) {
        ::munmap(mViewAddress, mViewSize);
        mViewAddress = nullptr;
    }
    if (mFile >= 0) {
        ::close(mFile);
        mFile = -1;
    }
}

void TMemoryMappedFile::Access(const TMappedView& view, TViewFunction fn, void* context)
{
    if (!view.data || view.length == 0) return;
    struct TCall {
        TViewFunction fn;
        const TMappedView* view;
        void* context;
    } call{fn, &view, context};
    const auto run = [](void* p) {
        const auto* c = static_cast<const TCall*>(p);
        c->fn(c->view->data, c->view->length, c->context);
    };
    if (RunGuarded(view.data, view.length, run, &call)) return;
    Close();
    SV_RAISE(QStringLiteral("Mapped view read failed!!"), llError, mFileName, syserr::FromErrno(EIO));
}

void TMemoryMappedFile::Read(uint64_t offset, uint8_t* buffer, uint64_t length)
{
    Q_ASSERT(offset + length <= mMappedSize);
    int error = EIO; // what a read that ends early reports, as a vanished mapped page does
    while (length > 0) {
        const ssize_t got = ::pread(mFile, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) error = errno;
            Close();
            SV_RAISE(QStringLiteral("Mapped view read failed!!"), llError, mFileName, syserr::FromErrno(error));
        }
        buffer += got;
        offset += uint64_t(got);
        length -= uint64_t(got);
    }
}

void TMemoryMappedFile::AdviseSequential(uint64_t offset)
{
    // Only a hint: a refusal changes nothing but the read-ahead.
    (void)::posix_fadvise(mFile, static_cast<off_t>(offset), 0, POSIX_FADV_SEQUENTIAL);
}
