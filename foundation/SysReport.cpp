/*
 * Builds the log's system report and the compact computer summary as plain text, and derives two
 * 64-bit ids from hardware identification strings. Disk, board and processor details are gathered
 * as text below the root folder; for the ids they are joined with '|' and hashed by TextId.
 * GetSystemReport takes the computer summary in as its last section, and both print the same two
 * ids, so one report works them out twice. Nothing is kept between calls.
 */
#include "foundation/SysReport.h"

#include "foundation/DiskInfo.h"
#include "foundation/Getprocaddress.h"
#include "foundation/LibSpec.h"
#include "foundation/Md5.h"
#include "foundation/SysInfo.h"
#include "platform/FileName.h"
#include "platform/ProcFs.h"

#include <QFileInfo>

#include <unistd.h>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString Dmi(const QString& sysRoot, const char* name)
{
    return ReadSysAttribute(sysRoot + QStringLiteral("/sys/class/dmi/id/") + QLatin1String(name));
}

// The efi folder is tested before the kernel folder because a tree may hold both; in the other
// order a UEFI tree would be reported as BIOS.
int32_t FirmwareType(const QString& sysRoot)
{
    if (sysRoot.isEmpty()) return DynGetFirmwareType();
    // A fabricated tree answers by the same rule as the running system.
    if (QFileInfo::exists(sysRoot + QStringLiteral("/sys/firmware/efi"))) return FirmwareTypeUefi;
    if (QFileInfo::exists(sysRoot + QStringLiteral("/sys/kernel"))) return FirmwareTypeBios;
    return FirmwareTypeUnknown;
}

// The '|' keeps neighbouring fields apart, so "AB" + "C" and "A" + "BC" give different texts. Both
// ids hash this text, so changing a field, the order or the separator changes the ids.
QString DiskIdentification(const TDiskInfo& info)
{
    return info.VendorId + QLatin1Char('|') + info.ProductId + QLatin1Char('|') + info.ProductRevision +
           QLatin1Char('|') + info.SerialNumber;
}

// What identifies the processor: maker, family, model, stepping, name and the number of
// logical processors; never its clock of the moment.
QString ProcessorIdentification(const QString& sysRoot)
{
    QByteArray content;
    if (!ReadSmallFile(FileNameToBytes(sysRoot + QStringLiteral("/proc/cpuinfo")).constData(), content))
        return QString();
    // Values are collected in file order while the count is 1, which is the first processor's
    // block; later blocks only raise the count. A file with four blocks therefore gives one set of
    // values followed by "|4". An unreadable file gives an empty text instead.
    QStringList first;
    int processors = 0;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray key = line.left(colon).trimmed();
        if (key == "processor") ++processors;
        if (processors == 1 &&
            (key == "vendor_id" || key == "cpu family" || key == "model" || key == "stepping" || key == "model name"))
            first << QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return first.join(QLatin1Char('|')) + QLatin1Char('|') + QString::number(processors);
}

uint64_t TextId(const QString& text)
{
    TMd5* md5 = nullptr;
    CreateMd5(md5);
    const uint64_t id = Md5TextToUInt64(md5, text.toUtf8());
    FreeMd5(md5);
    return id;
}

// The text comes from the hardware id, not from a network adapter: its low 48 bits as 12
// upper-case hex digits, padded with zeros. An id of 0x123400000000ABCD gives "00000000ABCD".
QString MacText(const QString& sysRoot)
{
    return QStringLiteral("%1").arg(GetHardwareId(sysRoot) & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0')).toUpper();
}

QString ExeName()
{
    return GetExePath();
}

} // namespace

QString GetProgramVersionText()
{
    return QStringLiteral("8.001") + QStringLiteral(" x64");
}

QString GetMotherboardText(bool compact, const QString& sysRoot)
{
    QString text;
    if (!compact) {
        switch (FirmwareType(sysRoot)) {
        case 1: text = QStringLiteral("(BIOS);"); break;
        case 2: text = QStringLiteral("(UEFI);"); break;
        case 3: text = QStringLiteral("(MAX);"); break;
        default: text = QStringLiteral("(?);");
        }
    }
    text += Dmi(sysRoot, "board_vendor") + QLatin1Char(';') + Dmi(sysRoot, "board_name") + QLatin1Char(';') +
            Dmi(sysRoot, "board_version");
    if (!compact)
        text += QLatin1Char(';') + Dmi(sysRoot, "bios_date") + QLatin1Char(';') + Dmi(sysRoot, "bios_version");
    return text;
}

// Starts from the disk behind the system drive, while GetSystemDiskSignatureId starts from the one
// behind the data folder, so the two can describe different disks.
uint64_t GetHardwareId(const QString& sysRoot)
{
    const TDiskInfo system = GetVolumeDiskInfo(GetSystemDriveLetter(), sysRoot);
    return TextId(DiskIdentification(system) + QLatin1Char('|') + Dmi(sysRoot, "board_name") + QLatin1Char('|') +
                  Dmi(sysRoot, "board_version") + QLatin1Char('|') + ProcessorIdentification(sysRoot));
}

uint64_t GetSystemDiskSignatureId(const QString& sysRoot)
{
    return TextId(DiskIdentification(GetVolumeDiskInfo(GetAppDataDir(), sysRoot)));
}

QString GetComputerSummary(const QString& sysRoot)
{
    QString text = QStringLiteral("ZQM:v") + GetProgramVersionText() + kCrLf;
    // The signature id is decimal here but 16 hex digits in GetSystemReport; the value is the
    // same.
    text += QStringLiteral("MAC/IDS:") + MacText(sysRoot) + QLatin1Char('/') +
            QString::number(GetSystemDiskSignatureId(sysRoot)) + kCrLf;
    text += QStringLiteral("Win:") + GetWindowsProductText(true) + kCrLf;
    text += QStringLiteral("ComputerName:") + GetComputerNameStr() + kCrLf;
    text += QStringLiteral("MB:") + GetMotherboardText(true, sysRoot) + kCrLf;
    text += QStringLiteral("Disks:\r\n");
    AnalyseDisks(text, true, sysRoot);
    return text;
}

// Only the calls given sysRoot follow a fabricated tree; the processor, memory, name, user and
// language lines take no root.
QString GetSystemReport(const QString& sysRoot)
{
    QString text = GetProcessorText() + QStringLiteral(", ") + QString::number(GetPhysicalCoreCount()) +
                   QLatin1Char('/') + QString::number(GetLogicalProcessorCount()) +
                   QStringLiteral(" cores (Physical/Logical)");
    text += QStringLiteral("\r\nRAM: available ") + GetRamText();
    text += QStringLiteral("\r\nComputer name:") + GetComputerNameStr();
    text += QStringLiteral("\r\nMAC:") + MacText(sysRoot);
    text += QStringLiteral("\r\nIDS:") +
            QStringLiteral("%1").arg(GetSystemDiskSignatureId(sysRoot), 16, 16, QLatin1Char('0')).toUpper();
    // The effective user id decides, so a program started by an ordinary user with root's rights
    // counts as an admin.
    text += kCrLf + GetUserNameStr() +
            (geteuid() == 0 ? QStringLiteral(" is an admin or run as Administrator.") : QStringLiteral(" is an user."));
    text += QStringLiteral("\r\nExeName:") + ExeName();
    text += kCrLf + GetWindowsText() + kCrLf + GetWindowsProductText(false);
    text += QStringLiteral("\r\nMotherboard:") + GetMotherboardText(false, sysRoot);
    text += QStringLiteral("\r\nPrimary/Sub language Identifier:") + GetUILanguageIds();
    text += QStringLiteral("\r\n\r\nDisks\r\n=====\r\n");
    AnalyseDisks(text, false, sysRoot);
    text += QStringLiteral("\r\n\r\nComputer Summary\r\n================\r\n") + GetComputerSummary(sysRoot) + kCrLf;
    return text;
}
