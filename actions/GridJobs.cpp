#include "actions/GridJobs.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"

namespace {

namespace textid {
constexpr int32_t kTerminated = 11494;
constexpr int32_t kTerminatedWell = 11495;
constexpr int32_t kFaultsDetected = 11496;
constexpr int32_t kFaultsMarked = 11497;
constexpr int32_t kFoldersDeleted = 11511;
} // namespace textid

} // namespace

QString JobResultText(TJobKind kind, const TJobResult& result)
{
    if (kind != jkDeleteEmptyDir) return QString();
    return TLang::GetTextFmt(textid::kFoldersDeleted, QString::number(result.RemovedFolders));
}

void ReportJobResult(TJobKind kind, bool cancelled, const QString& text, int32_t selectedFaults)
{
    if (cancelled) return;
    QString message;
    MsgDlgKind box = MsgDlgKind::Information;
    if (selectedFaults > 0) {
        box = MsgDlgKind::Warning;
        message = TLang::GetText(textid::kTerminated) + QLatin1Char(' ') + TLang::GetText(textid::kFaultsDetected) +
                  QStringLiteral("\r\n") + TLang::GetText(textid::kFaultsMarked);
    } else if (kind == jkDeleteItems) {
        return;
    } else {
        message = TLang::GetText(textid::kTerminatedWell);
    }
    if (!text.isEmpty()) message += QStringLiteral("\r\n\r\n") + text;
    ShowMsgDlg(message, box);
}
