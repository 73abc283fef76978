/*
 * Turns the outcome of a file job into what the user reads. JobResultText builds the detail lines
 * from the counts in the result, and ReportJobResult puts such a text under a headline chosen by
 * the faults and the job's kind, or shows no box.
 */
#include "actions/GridJobs.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "platform/SysError.h"

#include <QStringList>

// Sums the counts over the reasons: 2 files under one code and 1 under another give 3.
int32_t TJobResult::NotHandledCount() const
{
    int32_t count = 0;
    for (const auto& [code, files] : NotHandled) count += files;
    return count;
}

QString JobResultText(TJobKind kind, const TJobResult& result)
{
    QStringList lines;
    if (kind == jkDeleteEmptyDir)
        lines << TLang::GetCountText(result.RemovedFolders, textid::kFolderDeleted, textid::kFoldersDeleted);
    if (const int32_t count = result.NotHandledCount()) {
        lines << (kind == jkDeleteEmptyDir ? TLang::GetCountText(count, textid::kFolderNotHandled, textid::kFoldersNotHandled)
                                           : TLang::GetCountText(count, textid::kFileNotHandled, textid::kFilesNotHandled));
        // The map gives the reasons in ascending order of code; the job's own words, when there
        // are any, replace the system's text.
        for (const auto& [code, files] : result.NotHandled) {
            const auto told = result.Told.find(code);
            lines << TLang::GetTextFmt2(textid::kReasonCount, QString::number(files),
                                        told != result.Told.end() ? told->second : syserr::ErrorText(code));
        }
    }
    return lines.join(QStringLiteral("\r\n"));
}

void ReportJobResult(TJobKind kind, bool cancelled, const QString& text, int32_t faults, QWidget* owner)
{
    if (cancelled) return;
    QString message;
    MsgDlgKind box = MsgDlgKind::Information;
    // Faults are tested before the kind, so a deletion with faults still gets its warning.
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
    ShowMsgDlg(owner, message, box);
}
