// The database's own rows: the data-version row of TA, and the diagnostic text that the
// opening threads log. Until rows can be written, TA holds no row and every data version
// passes; the diagnostic text is empty.
#include "tablestore/DBLiteDesc.h"

void TDBLiteDesc::CreateDataVersionRow() {}

int32_t TDBLiteDesc::CheckVERSION_DBDATA()
{
    return 0;
}

QString DBLiteDescInfoText(TDBTable&)
{
    return QString();
}
