/*
 * Checks queries about the system, and the texts made from them, on the machine that runs the
 * tests. Results that are the same everywhere are compared with literals. Those that depend on the
 * machine are compared with a second source, such as /proc/meminfo, sysconf or the account
 * database, or only by pattern and range. The later tests call the Dyn functions, where 0 mostly
 * means success, and cover memory counters, file links, locks and calls that must report failure
 * without touching their outputs.
 */
#include "foundation/Getprocaddress.h"
#include "foundation/SysInfo.h"
#include "platform/ProcFs.h"
#include "platform/SysError.h"
#include "support/TempDir.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Expected texts are written with a full stop; the formatters use the locale's separator.
QString Localised(const char* text)
{
    QString s = QString::fromLatin1(text);
    return s.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// The value of one "Name=\t...value kB" line of the memory report; -1 when it is missing.
qint64 ReportValue(const QString& report, const QString& name)
{
    // The name must stand at the start of the text or right after a line feed, so a longer name
    // that merely ends in it does not match. Escaping keeps a dot in a name from matching any
    // character.
    const QRegularExpression re(QStringLiteral("(?:^|\\n)") + QRegularExpression::escape(name) +
                                QStringLiteral("=\\t+(\\d+) kB"));
    const auto m = re.match(report);
    // Returning -1 keeps a missing line apart from a real value of 0 kB, which is why callers can
    // test for >= 0.
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

TEST(SysInfo, SizeTexts)
{
    // Each value is formatted twice, in steps of 1024 and in steps of 1000. 1000000 / 1024 is
    // 976.56, so no decimals give "977 Ki", while the decimal form is exactly "1 M". The number
    // and prefix end where the caller adds its own unit, so a value without a prefix keeps its
    // trailing space.
    const struct {
        int64_t value;
        int decimals;
        const char* binary;
        const char* decimal;
    } cases[] = {
        {0, 0, "0 ", "0 "},
        {-5, 0, "-5 ", "-5 "},
        {512, 0, "512 ", "512 "},
        {999, 0, "999 ", "999 "},
        {1000, 0, "1000 ", "1 K"}, // exactly a power of ten reaches its unit
        {1023, 0, "1023 ", "1 K"},
        {1024, 0, "1 Ki", "1 K"},
        {1536, 1, "1.5 Ki", "1.5 K"},
        {1000000, 0, "977 Ki", "1 M"},
        {1234567, 2, "1.18 Mi", "1.23 M"},
        {5LL << 30, 0, "5 Gi", "5 G"},
        {1000000000, 0, "954 Mi", "1 G"},
        {3400000000, 0, "3 Gi", "3 G"},
        {1000000000000, 0, "931 Gi", "1 T"},
        {1000000000000000, 0, "909 Ti", "1 P"},
        {2000000000000000, 0, "2 Pi", "2 P"},
        {3LL << 50, 0, "3 Pi", "3 P"},
    };
    for (const auto& c : cases) {
        // The value is streamed into the message because every row shares this one line, and a
        // failure would not otherwise name its row.
        EXPECT_EQ(FormatSizeBinary(c.value, c.decimals), Localised(c.binary)) << c.value;
        EXPECT_EQ(FormatSizeDecimal(c.value, c.decimals), Localised(c.decimal)) << c.value;
    }
}

TEST(SysInfo, MemoryReportHasItsLinesWithExactValues)
{
    const QString report = GetMemorySnapshot();
    const char* const names[] = {"CommitTotal",  "CommitLimit", "CommitPeak",    "PhysicalTotal", "PhysicalAvailable",
                                 "TotalPhys",    "AvailPhys",   "TotalPageFile", "AvailPageFile"};
    // Position of the last name found. Each search starts here, so a name that occurs only earlier
    // in the report counts as missing and the order is checked as well.
    qsizetype at = 0;
    for (const char* name : names) {
        const qsizetype found = report.indexOf(QString::fromLatin1(name) + QLatin1Char('='), at);
        // indexOf gives -1 when nothing is found, which is below any value of at. The test stops
        // here, as the next search would otherwise start from a useless position.
        ASSERT_GE(found, at) << name << " missing or out of order";
        at = found;
        EXPECT_GE(ReportValue(report, QString::fromLatin1(name)), 0) << name;
    }
    EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral("\\nMemoryLoad=\\t+\\d+ %\\r\\n"))));
    EXPECT_TRUE(report.contains(QRegularExpression(
        QStringLiteral("\\nVirtualMemory\\.PrivateUsage=\\t\\t\\d+ kB \\tPeak=\\d+ kB\\r\\n"))));
    // The closing $ makes the working set the last line of the report, ended by its own line
    // break.
    EXPECT_TRUE(report.contains(QRegularExpression(
        QStringLiteral("\\nPhysicalMemory\\.WorkingSetSize=\\t\\d+ kB \\tPeak=\\d+ kB\\r\\n$"))));

    // Pages are turned into kilobytes without being cut to whole megabytes.
    QHash<QByteArray, uint64_t> mem;
    ASSERT_TRUE(ReadProcValues("/proc/meminfo", mem));
    // ReadProcValues delivers bytes, so dividing by 1024 gives the kB of the report. Only totals
    // and the limit are compared exactly; the available amounts can change between the two
    // readings and are just required to be present.
    const auto totalKb = static_cast<qint64>(mem.value("MemTotal") / 1024);
    EXPECT_EQ(ReportValue(report, QStringLiteral("PhysicalTotal")), totalKb);
    EXPECT_EQ(ReportValue(report, QStringLiteral("TotalPhys")), totalKb);
    EXPECT_EQ(ReportValue(report, QStringLiteral("CommitLimit")), static_cast<qint64>(mem.value("CommitLimit") / 1024));

    const QString ram = GetRamText();
    // The formatter ends in the bare prefix and the text adds the unit: a total formatted as "16
    // Gi" would end in "16 GiBytes.".
    EXPECT_TRUE(ram.endsWith(FormatSizeBinary(static_cast<int64_t>(mem.value("MemTotal")), 0) + QStringLiteral("Bytes.")))
        << ram.toStdString();
    EXPECT_TRUE(ram.contains(QStringLiteral("Bytes. / "))) << ram.toStdString();
}

TEST(SysInfo, ProcessorCountsAndText)
{
    const auto online = static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(GetLogicalProcessorCount(), online);
    EXPECT_GE(GetPhysicalCoreCount(), 1u);
    EXPECT_LE(GetPhysicalCoreCount(), GetLogicalProcessorCount());
    // Starting both at 99 makes an output that was never written show up as a wrong count.
    uint32_t logical = 99, cores = 99;
    EXPECT_EQ(CountProcessors(&logical, &cores), 0);
    EXPECT_EQ(logical, GetLogicalProcessorCount());
    EXPECT_EQ(cores, GetPhysicalCoreCount());
    // Both outputs are optional; a caller may pass null and still gets 0.
    EXPECT_EQ(CountProcessors(nullptr, nullptr), 0);

    const QString text = GetProcessorText();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("^.+, \\d+ [KMG]?Hz SSE2=(YES|NO)$"))))
        << text.toStdString();
#if defined(__x86_64__)
    // SSE2 belongs to the base instruction set of x86-64, so NO would be wrong on any such
    // processor.
    EXPECT_TRUE(text.endsWith(QStringLiteral(" SSE2=YES")));
#endif
}

TEST(SysInfo, SystemVersionAnswersAsTheNewest)
{
    EXPECT_EQ(GetWindowsVersionCode(), 0x100000);
    const struct {
        int32_t code;
        bool server;
        const char* name;
    } cases[] = {
        {0x100000, false, "Windows 10"}, {2049, false, "Windows 8.1"},  {1025, false, "Windows 7 SP1"},
        {256, false, "Windows XP"},      {512, true, "Windows Vista (Server)"}, {7, false, "Windows ???"},
        {0, true, "Windows ??? (Server)"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetWindowsVersionName(c.code, c.server), QString::fromLatin1(c.name));
    EXPECT_EQ(GetProcessBits(), 64);
    EXPECT_EQ(GetWindowsText(), QStringLiteral("Windows 10 64 bits.   (WinVer=0x100000)"));

    const QStringList full = GetWindowsProductText(false).split(QLatin1Char('|'));
    const QStringList compact = GetWindowsProductText(true).split(QLatin1Char('|'));
    // The fields are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(full.size(), 4);
    ASSERT_EQ(compact.size(), 4);
    EXPECT_TRUE(full[0].endsWith(QStringLiteral(" 64 bits")));
    EXPECT_EQ(full[0], compact[0]);
    // Both forms carry the same values in the same order; the compact one only drops the labels,
    // and the first field has none to drop.
    EXPECT_EQ(full[1], QStringLiteral("CSDVersion") + compact[1]);
    EXPECT_EQ(full[2], QStringLiteral("ReleaseId=") + compact[2]);
    EXPECT_EQ(full[3], QStringLiteral("CurrentBuildNumber=") + compact[3]);
}

TEST(SysInfo, NamesAndLanguage)
{
    const QString computer = GetComputerNameStr();
    EXPECT_FALSE(computer.isEmpty());
    // Fifteen characters is the limit of a NetBIOS computer name, which is also written in
    // capitals.
    EXPECT_LE(computer.size(), 15);
    EXPECT_EQ(computer, computer.toUpper());
    // A user id without an account (a test run as one) has no name to give.
    EXPECT_EQ(GetUserNameStr() == QStringLiteral("???"), getpwuid(getuid()) == nullptr);
    EXPECT_EQ(GetSystemDriveLetter().size(), 1);

    int32_t primary = -1, sub = -1;
    const QString ids = GetUILanguageIds(&primary, &sub);
    // Each id is written as upper-case hexadecimal with at least two digits, so 9 and 1 become
    // "0x09 0x01".
    EXPECT_EQ(ids, QStringLiteral("0x%1 0x%2")
                       .arg(QString::number(primary, 16).toUpper().rightJustified(2, QLatin1Char('0')),
                            QString::number(sub, 16).toUpper().rightJustified(2, QLatin1Char('0'))));
    const QLocale ui(QLocale::system().uiLanguages().value(0));
    // The exact ids are known here only for American English and for the C locale, which is
    // expected to give the same pair. Other languages are covered by the format check above.
    if (ui.language() == QLocale::C || (ui.language() == QLocale::English && ui.territory() == QLocale::UnitedStates)) {
        EXPECT_EQ(ids, QStringLiteral("0x09 0x01"));
    }
    EXPECT_EQ(GetUILanguageIds(), ids);
}

TEST(OptionalFunctions, MachineCounters)
{
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(DynGetLogicalProcessorInformation(&buffer, &length), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_GT(length, 0u);
    // The length counts bytes, not entries, so it must be a whole multiple of the structure's
    // size.
    EXPECT_EQ(length % sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION), 0u);
    // The function allocates the buffer and the caller owns it; it has to go back through free,
    // not delete.
    std::free(buffer);

    PERFORMANCE_INFORMATION perf;
    ASSERT_EQ(DynGetPerformanceInfo(perf), 0);
    EXPECT_EQ(perf.PageSize, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_GT(perf.PhysicalTotal, 0u);
    EXPECT_LE(perf.PhysicalAvailable, perf.PhysicalTotal);
    EXPECT_GT(perf.ThreadCount, 0u);
    EXPECT_GT(perf.ProcessCount, 0u);

    PROCESS_MEMORY_COUNTERS_EX counters;
    ASSERT_EQ(DynGetProcessMemoryInfo(counters), 0);
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
    EXPECT_GT(counters.PrivateUsage, 0u);

    const int32_t firmware = DynGetFirmwareType();
    EXPECT_TRUE(firmware == FirmwareTypeBios || firmware == FirmwareTypeUefi) << firmware;
}

TEST(OptionalFunctions, LinksAndLocks)
{
    TTestDir dir;
    const QString file = dir.File(QStringLiteral("file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString hard = dir.File(QStringLiteral("hard"));
    EXPECT_EQ(DynCreateHardLink(hard, file), 0);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    // The original name and the new one now refer to the same file, hence two links.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(DynCreateHardLink(dir.File(QStringLiteral("h2")), dir.File(QStringLiteral("missing"))),
              syserr::kFileNotFound);
    EXPECT_EQ(DynCreateHardLink(hard, file), syserr::kAlreadyExists);

    const QString soft = dir.File(QStringLiteral("soft"));
    EXPECT_EQ(DynCreateSymbolicLink(soft, file, 0), 0);
    EXPECT_EQ(QFile::symLinkTarget(soft), file);
    EXPECT_EQ(DynCreateSymbolicLink(soft, file, 0), syserr::kAlreadyExists);
    EXPECT_NE(DynCreateSymbolicLink(QString(), file, 0), -1); // an empty name fails in the call

    SRWLOCK lock;
    ASSERT_EQ(DynInitializeSRWLock(&lock), 0);
    DynAcquireSRWLockShared(&lock);
    // A second shared hold must be granted while the first is still in place. Both have to be
    // released before the exclusive request below, which would otherwise block and hang the test.
    DynAcquireSRWLockShared(&lock);
    DynReleaseSRWLockShared(&lock);
    DynReleaseSRWLockShared(&lock);
    DynAcquireSRWLockExclusive(&lock);
    DynReleaseSRWLockExclusive(&lock);
}

TEST(OptionalFunctions, WhatTheSystemLacksFailsSoftly)
{
    IShellItemArray* array = nullptr;
    EXPECT_EQ(DynSHCreateShellItemArrayFromIDLists(0, nullptr, &array), E_FAIL);
    double numbers[2];
    uint32_t count = 0;
    EXPECT_EQ(DynPropVariantToDoubleVector(nullptr, numbers, 2, &count), E_FAIL);
    char16_t* text = nullptr;
    EXPECT_EQ(DynPropVariantGetStringElem(nullptr, 0, &text), E_FAIL);
    // The outputs started as null, so this shows that the failed calls left them alone.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(text, nullptr);
}
