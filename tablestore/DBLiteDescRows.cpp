// The database's own rows: the data-version row of TA, and the diagnostic text that the
// opening threads log. Until rows can be written, TA holds no row and every data version
// passes.
#include "tablestore/DBLiteDesc.h"

void TDBLiteDesc::CreateDataVersionRow() {}

int32_t TDBLiteDesc::CheckVERSION_DBDATA()
{
    return 0;
}

QString DBLiteDescInfoText(TDBTable& table)
{
    QStringList lines;
    table.GetInfoText(lines, TDBInfoForm::Compact);
    return lines.join(QStringLiteral("\r\n"));
}
