#include "actions/GridJobs.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "platform/SysError.h"

#include <QStringList>

int32_t TJobResult::NotHandledCount() const
{
    int32_t count = 0;
    for (const auto& [code, files] : NotHandled) count += files;
    return count;
}

namespace {

// The count in its text: the singular one for 1, when the language has it.
QString CountText(int64_t count, int32_t singular, int32_t plural)
{
    const QString number = QString::number(count);
    const QString one = count == 1 ? TLang::GetTextFmt(singular, number) : QString();
    return one.isEmpty() ? TLang::GetTextFmt(plural, number) : one;
}

} // namespace

QString JobResultText(TJobKind kind, const TJobResult& result)
{
    QStringList lines;
    if (kind == jkDeleteEmptyDir)
        lines << CountText(result.RemovedFolders, textid::kFolderDeleted, textid::kFoldersDeleted);
    if (const int32_t count = result.NotHandledCount()) {
        lines << (kind == jkDeleteEmptyDir ? CountText(count, textid::kFolderNotHandled, textid::kFoldersNotHandled)
                                           : CountText(count, textid::kFileNotHandled, textid::kFilesNotHandled));
        for (const auto& [code, files] : result.NotHandled)
            lines << TLang::GetTextFmt2(textid::kReasonCount, QString::number(files), syserr::ErrorText(code));
    }
    return lines.join(QStringLiteral("\r\n"));
}

void ReportJobResult(TJobKind kind, bool cancelled, const QString& text, int32_t faults)
{
    if (cancelled) return;
    QString message;
    MsgDlgKind box = MsgDlgKind::Information;
    if (faults > 0) {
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
