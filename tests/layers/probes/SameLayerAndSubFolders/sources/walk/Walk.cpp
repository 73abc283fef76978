// A sub-folder not listed itself belongs to its folder's layer.
#include "sources/Sources.h"
#include "scan/Scan.h"
