// The integrity walk over a table's rows at opening. Until it is in, a file whose header
// passed its check is taken as sound.
#include "tablestore/DBLite.h"

int32_t CheckTableIntegrity(TDBTable&)
{
    return 0;
}
