/*
 * Chooses the closing message and box of a file job from its kind and fault count, using numbered
 * TLang texts.
 */
#include "actions/JobReport.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"

QString JobResultText(TJobKind kind, const TJobResult& result)
{
    if (kind != jkDeleteEmptyDir) return QString();
    return TLang::GetTextFmt(11511, QString::number(result.RemovedFolders));
}

void ReportJobResult(TJobKind kind, bool cancelled, const QString& text, int32_t selectedFaults)
{
    if (cancelled) return;
    QString message;
    MsgDlgKind box = MsgDlgKind::Information;
    // Tested before the kind, so a deletion that left 2 items in fault still warns.
    if (selectedFaults > 0) {
        box = MsgDlgKind::Warning;
        message = TLang::GetText(11494) + QLatin1Char(' ') + TLang::GetText(11496) + QStringLiteral("\r\n") +
                  TLang::GetText(11497);
    } else if (kind == jkDeleteItems) {
        // Returns before the append below, so a non-empty text is dropped too.
        return;
    } else {
        message = TLang::GetText(11495);
    }
    // Follows a warning as well.
    if (!text.isEmpty()) message += QStringLiteral("\r\n\r\n") + text;
    ShowMsgDlg(message, box);
}
