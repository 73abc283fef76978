#include "foundation/SysInfo.h"

#include "foundation/Getprocaddress.h"
#include "foundation/Logs.h"
#include "platform/ProcFs.h"
#include "platform/SysError.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

constexpr QLatin1String kSourceUnit("SysInfo");

namespace {

// 0 means not counted yet. Threads that get here together may each count and store, which needs no
// lock because each store is a complete value.
std::atomic<uint32_t> gLogicalCount{0};
std::atomic<uint32_t> gCoreCount{0};

uint32_t SystemProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the floor of 1 also keeps a 0 out of the caches, where it
    // would mean "not counted".
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

// What the system says of its physical memory and of memory with the swap space, in bytes.
struct TMemoryStatus {
    uint32_t MemoryLoad = 0; // percent of physical memory in use
    uint64_t TotalPhys = 0;
    uint64_t AvailPhys = 0;
    uint64_t TotalPageFile = 0;
    uint64_t AvailPageFile = 0;
};

// All fields stay 0 when /proc/meminfo cannot be read, and a key that is absent from it counts as
// 0.
TMemoryStatus ReadMemoryStatus()
{
    TMemoryStatus status;
    QHash<QByteArray, uint64_t> mem;
    if (!ReadProcValues("/proc/meminfo", mem)) return status;
    status.TotalPhys = mem.value("MemTotal");
    // Capped at the total, as the unsigned subtraction for MemoryLoad below would wrap if more
    // were available than exists.
    status.AvailPhys = std::min(mem.value("MemAvailable"), status.TotalPhys);
    // These totals include the physical memory: 16 GiB of RAM with 4 GiB of swap gives 20 GiB.
    status.TotalPageFile = status.TotalPhys + mem.value("SwapTotal");
    status.AvailPageFile = status.AvailPhys + mem.value("SwapFree");
    // Guards the division when nothing was read. With 16 GiB in total and 4 GiB available the load
    // is 12 * 100 / 16 = 75 percent.
    if (status.TotalPhys > 0)
        status.MemoryLoad = static_cast<uint32_t>((status.TotalPhys - status.AvailPhys) * 100 / status.TotalPhys);
    return status;
}

// Whole kilobytes, cut and not rounded: 2,047 bytes give "1 kB".
QString Kb(uint64_t bytes) { return QString::number(bytes / 1024) + QStringLiteral(" kB"); }

// A scaled value with `decimals` digits after the locale's decimal separator, rounded to at
// most 7 significant digits first.
QString FixedText(double value, int decimals)
{
    // The trip through text does the rounding, in the C locale both ways: 1234567.89 becomes
    // 1234568, which then prints with two decimals as 1234568 and two zeros.
    const double rounded = QString::number(value, 'g', 7).toDouble();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(rounded, 'f', std::clamp(decimals, 0, 18));
}

struct TUnit {
    int64_t size;
    const char* suffix;
};

// The largest unit the value reaches, found by comparing integers: a logarithm puts 1,000
// just below 3 and so one unit too low.
QString FormatWithUnits(int64_t value, int decimals, const TUnit (&units)[5])
{
    // The trailing space stands where a unit prefix would otherwise begin, so a caller can append
    // "Bytes." or "Hz" directly.
    if (value == 0) return QStringLiteral("0 ");
    // The first match wins, so a table must run from its largest unit to its smallest. With the
    // decimal table and one decimal, 1,500 passes over P, T, G and M and gives 1.5 and " K".
    // Values below the smallest unit, negative ones included, fall through to the plain integer.
    for (const TUnit& unit : units)
        if (value >= unit.size)
            return FixedText(static_cast<double>(value) / static_cast<double>(unit.size), decimals) +
                   QLatin1String(unit.suffix);
    return QString::number(value) + QLatin1Char(' ');
}

// KEY=value lines of /etc/os-release, the value unquoted.
QHash<QString, QString> ReadOsRelease()
{
    QHash<QString, QString> values;
    QByteArray content;
    // The second path is tried only when the first cannot be read.
    if (!ReadSmallFile("/etc/os-release", content) && !ReadSmallFile("/usr/lib/os-release", content)) return values;
    for (const QByteArray& raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' and lines with nothing before it.
        if (eq <= 0 || line.startsWith(QLatin1Char('#'))) continue;
        QString value = line.mid(eq + 1);
        // The size test keeps a value that is one lone quote from counting as both its opening and
        // its closing quote.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
            static const QRegularExpression escaped(QStringLiteral("\\\\([\"\\\\$`])"));
            // Inside quotes a backslash may protect a quote, a backslash, a dollar sign or a
            // backtick; only the protected character is kept.
            value.replace(escaped, QStringLiteral("\\1"));
        }
        // A key that occurs twice keeps its last value.
        values.insert(line.left(eq), value);
    }
    return values;
}

// The Windows primary language number of a language, and its sub-language numbers by country.
struct TLanguageRow {
    QLocale::Language language;
    int32_t primary;
};
// The C locale counts as English. Both Norwegian languages share 0x14 and are told apart by the
// sub-language table alone.
constexpr TLanguageRow kLanguages[] = {
    {QLocale::Arabic, 0x01},     {QLocale::Bulgarian, 0x02}, {QLocale::Catalan, 0x03},
    {QLocale::Chinese, 0x04},    {QLocale::Czech, 0x05},     {QLocale::Danish, 0x06},
    {QLocale::German, 0x07},     {QLocale::Greek, 0x08},     {QLocale::English, 0x09},
    {QLocale::C, 0x09},          {QLocale::Spanish, 0x0A},   {QLocale::Finnish, 0x0B},
    {QLocale::French, 0x0C},     {QLocale::Hebrew, 0x0D},    {QLocale::Hungarian, 0x0E},
    {QLocale::Icelandic, 0x0F},  {QLocale::Italian, 0x10},   {QLocale::Japanese, 0x11},
    {QLocale::Korean, 0x12},     {QLocale::Dutch, 0x13},     {QLocale::NorwegianBokmal, 0x14},
    {QLocale::NorwegianNynorsk, 0x14}, {QLocale::Polish, 0x15}, {QLocale::Portuguese, 0x16},
    {QLocale::Romanian, 0x18},   {QLocale::Russian, 0x19},   {QLocale::Croatian, 0x1A},
    {QLocale::Slovak, 0x1B},     {QLocale::Albanian, 0x1C},  {QLocale::Swedish, 0x1D},
    {QLocale::Thai, 0x1E},       {QLocale::Turkish, 0x1F},   {QLocale::Urdu, 0x20},
    {QLocale::Indonesian, 0x21}, {QLocale::Ukrainian, 0x22}, {QLocale::Belarusian, 0x23},
    {QLocale::Slovenian, 0x24},  {QLocale::Estonian, 0x25},  {QLocale::Latvian, 0x26},
    {QLocale::Lithuanian, 0x27}, {QLocale::Persian, 0x29},   {QLocale::Vietnamese, 0x2A},
    {QLocale::Hindi, 0x39},
};

// An exception to sub-language 1, which GetUILanguageIds assumes for a language it knows.
// AnyTerritory makes a row match whatever the country.
struct TSubLanguageRow {
    QLocale::Language language;
    QLocale::Territory territory;
    int32_t sub;
};
// Pairs without a row keep 1, such as English in the United States or German in Germany. Each
// language named here also needs a row in kLanguages, or its primary number would stay 0 beside a
// sub-language.
constexpr TSubLanguageRow kSubLanguages[] = {
    {QLocale::English, QLocale::UnitedKingdom, 2}, {QLocale::English, QLocale::Australia, 3},
    {QLocale::English, QLocale::Canada, 4},        {QLocale::English, QLocale::NewZealand, 5},
    {QLocale::English, QLocale::Ireland, 6},       {QLocale::German, QLocale::Switzerland, 2},
    {QLocale::German, QLocale::Austria, 3},        {QLocale::German, QLocale::Luxembourg, 4},
    {QLocale::French, QLocale::Belgium, 2},        {QLocale::French, QLocale::Canada, 3},
    {QLocale::French, QLocale::Switzerland, 4},    {QLocale::French, QLocale::Luxembourg, 5},
    {QLocale::Spanish, QLocale::Mexico, 2},        {QLocale::Spanish, QLocale::Spain, 3},
    {QLocale::Portuguese, QLocale::Portugal, 2},   {QLocale::Dutch, QLocale::Belgium, 2},
    {QLocale::Italian, QLocale::Switzerland, 2},   {QLocale::Chinese, QLocale::China, 2},
    {QLocale::Chinese, QLocale::HongKong, 3},      {QLocale::Chinese, QLocale::Singapore, 4},
    {QLocale::Chinese, QLocale::Macao, 5},         {QLocale::NorwegianNynorsk, QLocale::AnyTerritory, 2},
};

} // namespace

// Returns 0 on success and 1 when the processor table cannot be had. Either pointer may be null.
// The outputs are zeroed first, so after a failure they hold the 0 that makes the two getters
// below use their fallback.
int CountProcessors(uint32_t* logical, uint32_t* cores)
{
    if (logical != nullptr) *logical = 0;
    if (cores != nullptr) *cores = 0;
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer = nullptr;
    uint32_t length = 0;
    // The buffer is this function's to free on both paths; free accepts the null it may still hold
    // after a failure.
    if (DynGetLogicalProcessorInformation(&buffer, &length) != 0) {
        std::free(buffer);
        return 1;
    }
    uint32_t logicalCount = 0;
    uint32_t coreCount = 0;
    const size_t entries = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    for (size_t i = 0; i < entries; ++i) {
        switch (buffer[i].Relationship) {
        case RelationProcessorCore:
            ++coreCount;
            // The mask has one bit for each logical processor of the core. Eight cores with the
            // mask 0x3 add 2 each, giving 16 logical processors and 8 cores.
            logicalCount += static_cast<uint32_t>(std::popcount(buffer[i].ProcessorMask));
            break;
        case RelationNumaNode:
        case RelationCache:
        case RelationProcessorPackage: break;
        // An unknown kind of entry is logged and skipped, and the remaining ones still count.
        default:
            LogWrite(kSourceUnit, __LINE__, "GetLogicalProcessorInformation",
                     QStringLiteral("Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value"), llWarning);
        }
    }
    std::free(buffer);
    if (logical != nullptr) *logical = logicalCount;
    if (cores != nullptr) *cores = coreCount;
    return 0;
}

// The first result is kept for the rest of the run, so processors that go online or offline later
// do not change it.
uint32_t GetLogicalProcessorCount()
{
    uint32_t count = gLogicalCount.load();
    if (count != 0) return count;
    CountProcessors(&count, nullptr);
    if (count == 0) count = SystemProcessorCount();
    gLogicalCount = count;
    return count;
}

uint32_t GetPhysicalCoreCount()
{
    uint32_t count = gCoreCount.load();
    if (count != 0) return count;
    CountProcessors(nullptr, &count);
    // The fallback counts logical processors: where it applies, a chip with two threads per core
    // is reported with twice its cores.
    if (count == 0) count = SystemProcessorCount();
    gCoreCount = count;
    return count;
}

QString GetProcessorText()
{
    QString name;
    double mhz = 0;
    QByteArray content;
    if (ReadSmallFile("/proc/cpuinfo", content)) {
        for (const QByteArray& line : content.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray key = line.left(colon).trimmed();
            // The file repeats its keys for each logical processor; the first model name found is
            // kept. Cutting at the first colon leaves later colons inside the name.
            if (key == "model name" && name.isEmpty()) name = QString::fromUtf8(line.mid(colon + 1)).trimmed();
            if (key == "cpu MHz" && mhz == 0) mhz = line.mid(colon + 1).trimmed().toDouble();
        }
    } else {
        SV_LOG(QStringLiteral("Cannot read the processor information."), llWarning, QStringLiteral("/proc/cpuinfo"),
               syserr::GetLastError());
    }
    // The nominal clock where the kernel knows it; the clock of the moment otherwise.
    for (const char* path : {"/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
                             "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"}) {
        if (ReadSmallFile(path, content) && content.trimmed().toLongLong() > 0) {
            // These files hold kilohertz: 3400000 becomes 3400 MHz and replaces the value from
            // /proc/cpuinfo.
            mhz = static_cast<double>(content.trimmed().toLongLong()) / 1000.0;
            break;
        }
    }
    if (name.isEmpty()) name = QStringLiteral("???");
#if defined(__x86_64__) || defined(__i386__)
    // The builtin exists only for x86 targets, hence the fixed answer for the others.
    const bool sse2 = __builtin_cpu_supports("sse2");
#else
    const bool sse2 = false;
#endif
    // Adding 0.5 before the cut rounds to whole megahertz. 3400.4 becomes 3400, then
    // 3,400,000,000, which prints without decimals as "3 GHz"; an unknown clock gives "0 Hz".
    return name + QStringLiteral(", ") +
           FormatSizeDecimal(static_cast<int64_t>(static_cast<uint64_t>(mhz + 0.5) * 1000000u), 0) +
           QStringLiteral("Hz") + (sse2 ? QStringLiteral(" SSE2=YES") : QStringLiteral(" SSE2=NO"));
}

// Joins system-wide page counts, the figures of ReadMemoryStatus and this process's own usage, one
// per line. If the first source fails the result is empty; if the last fails, the text gathered so
// far is returned.
QString GetMemorySnapshot()
{
    PERFORMANCE_INFORMATION perf;
    int32_t result = DynGetPerformanceInfo(perf);
    if (result != 0) {
        SV_LOG(QStringLiteral("Cannot access to function GetPerformanceInfo in Psapi.dll."), llWarning,
               QString::number(result), -1);
        return QString();
    }
    // Pages times page size, then kilobytes, in 64 bits: nothing is cut to whole megabytes.
    const auto pages = [&](uint64_t count) { return Kb(count * perf.PageSize); };
    QString text = QStringLiteral("CommitTotal=\t\t") + pages(perf.CommitTotal) + QStringLiteral("\r\n") +
                   QStringLiteral("CommitLimit=\t\t") + pages(perf.CommitLimit) + QStringLiteral("\r\n") +
                   QStringLiteral("CommitPeak=\t\t\t") + pages(perf.CommitPeak) + QStringLiteral("\r\n") +
                   QStringLiteral("PhysicalTotal=\t\t") + pages(perf.PhysicalTotal) + QStringLiteral("\r\n") +
                   QStringLiteral("PhysicalAvailable=\t") + pages(perf.PhysicalAvailable) + QStringLiteral("\r\n");

    const TMemoryStatus status = ReadMemoryStatus();
    text += QStringLiteral("MemoryLoad=\t\t\t") + QString::number(status.MemoryLoad) + QStringLiteral(" %\r\n") +
            QStringLiteral("TotalPhys=\t\t\t") + Kb(status.TotalPhys) + QStringLiteral("\r\n") +
            QStringLiteral("AvailPhys=\t\t\t") + Kb(status.AvailPhys) + QStringLiteral("\r\n") +
            QStringLiteral("TotalPageFile=\t\t") + Kb(status.TotalPageFile) + QStringLiteral("\r\n") +
            QStringLiteral("AvailPageFile=\t\t") + Kb(status.AvailPageFile) + QStringLiteral("\r\n");

    PROCESS_MEMORY_COUNTERS_EX counters;
    result = DynGetProcessMemoryInfo(counters);
    if (result != 0) {
        SV_LOG(QStringLiteral("Cannot access to function GetProcessMemoryInfo in Psapi.dll."), llWarning,
               QString::number(result), -1);
        return text;
    }
    text += QStringLiteral("VirtualMemory.PrivateUsage=\t\t") + Kb(counters.PrivateUsage) + QStringLiteral(" \tPeak=") +
            Kb(counters.PeakPagefileUsage) + QStringLiteral("\r\n") + QStringLiteral("PhysicalMemory.WorkingSetSize=\t") +
            Kb(counters.WorkingSetSize) + QStringLiteral(" \tPeak=") + Kb(counters.PeakWorkingSetSize) +
            QStringLiteral("\r\n");
    return text;
}

// Available memory first, then the total: 6 GiB of 16 GiB reads "6 GiBytes. / 16 GiBytes.", and "0
// Bytes. / 0 Bytes." when the memory status could not be read.
QString GetRamText()
{
    const TMemoryStatus status = ReadMemoryStatus();
    return FormatSizeBinary(static_cast<int64_t>(status.AvailPhys), 0) + QStringLiteral("Bytes.") +
           QStringLiteral(" / ") + FormatSizeBinary(static_cast<int64_t>(status.TotalPhys), 0) + QStringLiteral("Bytes.");
}

// The suffix stops before the unit's own name, which the caller adds: 1,536 with one decimal gives
// 1.5 and " Ki", while 1,023 gives "1023 ".
QString FormatSizeBinary(int64_t value, int decimals)
{
    static constexpr TUnit kUnits[5] = {{int64_t{1} << 50, " Pi"}, {int64_t{1} << 40, " Ti"}, {int64_t{1} << 30, " Gi"},
                                        {int64_t{1} << 20, " Mi"}, {int64_t{1} << 10, " Ki"}};
    return FormatWithUnits(value, decimals, kUnits);
}

QString FormatSizeDecimal(int64_t value, int decimals)
{
    static constexpr TUnit kUnits[5] = {{1000000000000000, " P"}, {1000000000000, " T"}, {1000000000, " G"},
                                        {1000000, " M"}, {1000, " K"}};
    return FormatWithUnits(value, decimals, kUnits);
}

// A fixed code; the running system is not asked.
int32_t GetWindowsVersionCode() { return kWindows10Code; }

QString GetWindowsVersionName(int32_t code, bool server)
{
    static const QHash<int32_t, QString> kNames = {
        {0x100000, QStringLiteral("Windows 10")},      {2049, QStringLiteral("Windows 8.1")},
        {2048, QStringLiteral("Windows 8")},           {1025, QStringLiteral("Windows 7 SP1")},
        {1024, QStringLiteral("Windows 7")},           {514, QStringLiteral("Windows Vista SP2")},
        {513, QStringLiteral("Windows Vista SP1")},    {512, QStringLiteral("Windows Vista")},
        {259, QStringLiteral("Windows XP SP3")},       {258, QStringLiteral("Windows XP SP2")},
        {257, QStringLiteral("Windows XP SP1")},       {256, QStringLiteral("Windows XP")},
    };
    QString name = kNames.value(code, QStringLiteral("Windows ???"));
    if (server) name += QStringLiteral(" (Server)");
    return name;
}

QString GetWindowsText()
{
    const int32_t code = GetWindowsVersionCode();
    // toUpper applies to the hexadecimal digits alone, so the "0x" before them stays in lower
    // case.
    return GetWindowsVersionName(code, false) + QLatin1Char(' ') + QString::number(GetProcessBits()) +
           QStringLiteral(" bits.   (WinVer=0x") + QString::number(static_cast<uint32_t>(code), 16).toUpper() +
           QLatin1Char(')');
}

QString GetWindowsProductText(bool compact)
{
    const QHash<QString, QString> release = ReadOsRelease();
    QString product = release.value(QStringLiteral("PRETTY_NAME"));
    if (product.isEmpty()) product = release.value(QStringLiteral("NAME"));
    utsname names{};
    const QString build = uname(&names) == 0 ? QString::fromUtf8(names.release) : QString();
    const QString csdVersion; // Linux has no service packs
    const QString releaseId = release.value(QStringLiteral("VERSION_ID"));
    QString text = product + QLatin1Char(' ') + QString::number(GetProcessBits()) + QStringLiteral(" bits");
    // Fields are told apart by position, so the empty service pack still takes its place. With the
    // name "Linux 12", the version "12" and kernel 6.1.0 on 64 bits this gives "Linux 12 64
    // bits||12|6.1.0".
    if (compact)
        text += QLatin1Char('|') + csdVersion + QLatin1Char('|') + releaseId + QLatin1Char('|') + build;
    else
        text += QStringLiteral("|CSDVersion") + csdVersion + QStringLiteral("|ReleaseId=") + releaseId +
                QStringLiteral("|CurrentBuildNumber=") + build;
    return text;
}

int GetProcessBits()
{
    utsname names{};
    if (uname(&names) != 0) return 0;
    // Decided by the machine name the kernel reports: "x86_64" and "aarch64" give 64, "i686" gives
    // 32. A failed uname gives 0 above.
    return QByteArray(names.machine).contains("64") ? 64 : 32;
}

QString GetComputerNameStr()
{
    char host[256] = {};
    // One byte less than the array is offered, so the zero it was filled with still ends a name
    // that was cut to fit.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return QStringLiteral("???");
    // As a NetBIOS name: the first label, in capitals, at most 15 characters.
    QString name = QString::fromUtf8(host).section(QLatin1Char('.'), 0, 0).toUpper();
    // "build-server-042" has 16 characters and becomes "BUILD-SERVER-04".
    name.truncate(15);
    return name;
}

QString GetUserNameStr()
{
    // Holds the strings that entry points to, so it must live until the name has been copied into
    // a QString.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so
    // both need a test.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0')
        return QStringLiteral("???");
    const QString name = QString::fromUtf8(found->pw_name);
    // Names of 1,024 characters or more are given up and not cut.
    return name.size() < 1024 ? name : QStringLiteral("???");
}

QString GetSystemDriveLetter()
{
    static const QString kDrive = QStringLiteral("/"); // the system lives below the root
    return kDrive;
}

QString GetUILanguageIds(int32_t* primary, int32_t* sub)
{
    const QStringList languages = QLocale::system().uiLanguages();
    // The first display language decides, which can differ from the locale used for number and
    // date formats.
    const QLocale locale = languages.isEmpty() ? QLocale::system() : QLocale(languages.first());
    int32_t primaryId = 0;
    int32_t subId = 0;
    for (const TLanguageRow& row : kLanguages)
        if (row.language == locale.language()) {
            primaryId = row.primary;
            // The default for a known language, which a matching row of the second table replaces.
            // British English ends as 9 and 2, "0x09 0x02"; a language without a row stays "0x00
            // 0x00".
            subId = 1;
            break;
        }
    for (const TSubLanguageRow& row : kSubLanguages)
        if (row.language == locale.language() &&
            (row.territory == QLocale::AnyTerritory || row.territory == locale.territory())) {
            subId = row.sub;
            break;
        }
    if (primary != nullptr) *primary = primaryId;
    if (sub != nullptr) *sub = subId;
    const auto hex = [](int32_t v) {
        // Pads to two digits and capitalises only them, so 26 gives "0x1A".
        return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
    };
    return hex(primaryId) + QLatin1Char(' ') + hex(subId);
}
