/*
 * Checks the system report, the motherboard text and the two machine identifiers. Fabricated file
 * trees, passed in as the root directory, stand in for the machine's own /proc and /sys, so that
 * exact texts can be expected. AddBoard supplies the board, firmware and processor files, and
 * BuildDesktop the disks. The report is split into lines and checked by position, so an added or
 * removed line shifts the indexes that follow. The last test builds the report without a root and
 * checks only its fixed parts.
 */
#include "DiskFixtures.h"

#include "foundation/DiskInfo.h"
#include "foundation/LibSpec.h"
#include "foundation/SysInfo.h"
#include "foundation/SysReport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Writes the board, firmware and processor files of a fabricated machine. The efi entry is the
// only difference between the two kinds of firmware.
void AddBoard(TFakeMachine& m, bool uefi)
{
    // The values end in a line feed, as sysfs delivers them, and the expected texts have none, so
    // the reader must strip it.
    const std::pair<const char*, QByteArray> dmi[] = {
        {"board_vendor", "ASUSTeK COMPUTER INC.\n"},
        {"board_name", "PRIME B450M-A\n"},
        {"board_version", "Rev X.0x\n"},
        {"bios_date", "08/11/2023\n"},
        {"bios_version", "3211\n"},
    };
    for (const auto& [name, value] : dmi) m.Write(QStringLiteral("sys/class/dmi/id/") + QLatin1String(name), value);
    // Written for both kinds of firmware. A tree with this file but no efi entry reads as BIOS,
    // while the bare machine below, which is given neither, reads as "(?)".
    m.Write(QStringLiteral("sys/kernel/version"), "x\n");
    if (uefi) m.Write(QStringLiteral("sys/firmware/efi/systab"), "x\n");
    m.Write(QStringLiteral("proc/cpuinfo"),
            "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 23\nmodel\t\t: 113\n"
            "model name\t: AMD Ryzen 5 3600 6-Core Processor\nstepping\t: 0\ncpu MHz\t\t: 2200.000\n\n"
            "processor\t: 1\nvendor_id\t: AuthenticAMD\ncpu MHz\t\t: 3600.000\n");
}

// Pads with zeros to the given width, so Hex(0xAB, 4) gives "00AB". A larger value is not cut, so
// callers mask it first.
QString Hex(uint64_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

TEST(SysReport, VersionText)
{
    // The same version is spelled out in both report tests below, as "ZQM:v8.001 x64"; a new
    // version has to be entered in all three places.
    EXPECT_EQ(GetProgramVersionText(), QStringLiteral("8.001 x64"));
}

TEST(SysReport, MotherboardTextByFirmware)
{
    TFakeMachine uefi;
    AddBoard(uefi, true);
    EXPECT_EQ(GetMotherboardText(false, uefi.Root()),
              QStringLiteral("(UEFI);ASUSTeK COMPUTER INC.;PRIME B450M-A;Rev X.0x;08/11/2023;3211"));
    // The short form keeps the three board fields and leaves out the firmware kind and the BIOS
    // date and version.
    EXPECT_EQ(GetMotherboardText(true, uefi.Root()), QStringLiteral("ASUSTeK COMPUTER INC.;PRIME B450M-A;Rev X.0x"));

    TFakeMachine bios;
    AddBoard(bios, false);
    EXPECT_TRUE(GetMotherboardText(false, bios.Root()).startsWith(QStringLiteral("(BIOS);ASUSTeK")));

    TFakeMachine bare; // no firmware tables at all: empty texts, unknown firmware
    bare.Write(QStringLiteral("proc/self/mountinfo"), "");
    // Missing fields keep their separators: five semicolons for five empty fields, so a reader can
    // still split by position.
    EXPECT_EQ(GetMotherboardText(false, bare.Root()), QStringLiteral("(?);;;;;"));
    EXPECT_EQ(GetMotherboardText(true, bare.Root()), QStringLiteral(";;"));
}

TEST(SysReport, IdentifiersFollowTheirInputs)
{
    TFakeMachine m;
    BuildDesktop(m);
    AddBoard(m, true);
    const uint64_t hardware = GetHardwareId(m.Root());
    const uint64_t disk = GetSystemDiskSignatureId(m.Root());
    EXPECT_EQ(GetHardwareId(m.Root()), hardware);
    EXPECT_EQ(GetSystemDiskSignatureId(m.Root()), disk);
    // The processor's clock of the moment does not count; another board does.
    m.Write(QStringLiteral("proc/cpuinfo"),
            "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 23\nmodel\t\t: 113\n"
            "model name\t: AMD Ryzen 5 3600 6-Core Processor\nstepping\t: 0\ncpu MHz\t\t: 4100.000\n\n"
            "processor\t: 1\n");
    // The first processor's clock went from 2200 to 4100 MHz and the second one lost most of its
    // lines, yet the identifier stays.
    EXPECT_EQ(GetHardwareId(m.Root()), hardware);
    m.Write(QStringLiteral("sys/class/dmi/id/board_name"), "PRIME B550M-A\n");
    EXPECT_NE(GetHardwareId(m.Root()), hardware);
    // The data folder's disk names the other identifier, and only that one.
    m.Mount(GetAppDataDir(), 259, 1, QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1"));
    const uint64_t onNvme = GetSystemDiskSignatureId(m.Root());
    // Taken afresh, since the new board name has already changed the identifier held in hardware.
    const uint64_t board = GetHardwareId(m.Root());
    EXPECT_NE(onNvme, disk);
    m.Write(QStringLiteral("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/block/nvme0n1/device/model"),
            "Other\n");
    // The disk's model goes into its identifier, so a new model on the same mount must change it.
    EXPECT_NE(GetSystemDiskSignatureId(m.Root()), onNvme);
    EXPECT_EQ(GetHardwareId(m.Root()), board);
}

TEST(SysReport, ReportFromAFabricatedMachine)
{
    TFakeMachine m;
    BuildDesktop(m);
    AddBoard(m, true);
    const QString report = GetSystemReport(m.Root());
    ASSERT_TRUE(report.endsWith(QStringLiteral("|||\r\n\r\n"))) << report.right(40).toStdString();
    const QStringList lines = report.split(QStringLiteral("\r\n"));

    // Only the low 48 bits are shown, which fill exactly twelve hexadecimal digits.
    const QString mac = Hex(GetHardwareId(m.Root()) & 0xFFFFFFFFFFFFull, 12);
    const uint64_t ids = GetSystemDiskSignatureId(m.Root());
    // Administrator here means an effective user id of 0, so the expected text depends on who runs
    // the test.
    const QString user = GetUserNameStr() + (geteuid() == 0 ? QStringLiteral(" is an admin or run as Administrator.")
                                                            : QStringLiteral(" is an user."));
    const QString head[] = {
        QString(), // processor: checked by pattern below
        QString(), // memory: its free part moves while the test runs, checked by pattern below
        QStringLiteral("Computer name:") + GetComputerNameStr(),
        QStringLiteral("MAC:") + mac,
        QStringLiteral("IDS:") + Hex(ids, 16),
        user,
        QString(), // program file
        GetWindowsText(),
        GetWindowsProductText(false),
        QStringLiteral("Motherboard:(UEFI);ASUSTeK COMPUTER INC.;PRIME B450M-A;Rev X.0x;08/11/2023;3211"),
        QStringLiteral("Primary/Sub language Identifier:") + GetUILanguageIds(),
        QString(),
        QStringLiteral("Disks"),
        QStringLiteral("====="),
    };
    // The sum is 49, the highest index read below, so every access to lines stays in range once
    // this holds.
    ASSERT_GT(lines.size(), 14 + 13 + 3 + 6 + 13);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^.+, \d+/\d+ cores \(Physical/Logical\)$)")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("ExeName:/"))) << lines[6].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("RAM: available ")) &&
                lines[1].size() > QStringLiteral("RAM: available ").size())
        << lines[1].toStdString();
    for (int i = 1; i < 14; ++i) {
        // A null entry marks a line that this loop does not compare.
        if (!head[i].isNull()) {
            EXPECT_EQ(lines[i], head[i]) << i;
        }
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^MAC:[0-9A-F]{12}$")).match(lines[3]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^IDS:[0-9A-F]{16}$")).match(lines[4]).hasMatch());

    // Thirteen full disk lines, then the summary.
    EXPECT_TRUE(lines[14].startsWith(QStringLiteral("/: FIXED(DiskNumber=0) NOT_SSD NCQ SATA bus. (Mounted-ext4)")))
        << lines[14].toStdString();
    EXPECT_TRUE(lines[26].startsWith(QStringLiteral("/mnt/odd: FIXED(DiskNumber=-1) ")));
    const QString summary[] = {
        QString(),
        QString(),
        QStringLiteral("Computer Summary"),
        QStringLiteral("================"),
        QStringLiteral("ZQM:v8.001 x64"),
        QStringLiteral("MAC/IDS:") + mac + QLatin1Char('/') + QString::number(ids),
        QStringLiteral("Win:") + GetWindowsProductText(true),
        QStringLiteral("ComputerName:") + GetComputerNameStr(),
        QStringLiteral("MB:ASUSTeK COMPUTER INC.;PRIME B450M-A;Rev X.0x"),
        QStringLiteral("Disks:"),
        QStringLiteral("/: FIXED ATA|WDC WD10EZEX-00B|1A01|WD-WCC3F123"),
    };
    // Ten summary lines run from 27 to 36, and the eleventh entry is the first of the disks again,
    // at 37.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(lines[27 + i], summary[i]) << 27 + i;
    EXPECT_EQ(lines[27 + 10 + 12], QStringLiteral("/mnt/odd: FIXED |||"));
    // Thirteen short disk lines end at index 49. The two line breaks that close the report leave
    // two more empty pieces after the split, which makes 52.
    EXPECT_EQ(lines.size(), 27 + 10 + 13 + 2);
}

TEST(SysReport, ThisMachine)
{
    const QString report = GetSystemReport();
    EXPECT_FALSE(report.isEmpty());
    // Disk names differ between machines, but the first line under the heading must begin with a
    // mount path, hence the final slash.
    EXPECT_TRUE(report.contains(QStringLiteral("\r\n\r\nDisks\r\n=====\r\n/")));
    EXPECT_TRUE(report.contains(QStringLiteral("\r\nComputer Summary\r\n================\r\nZQM:v8.001 x64\r\n")));
    EXPECT_TRUE(report.endsWith(QStringLiteral("\r\n\r\n")));
}
