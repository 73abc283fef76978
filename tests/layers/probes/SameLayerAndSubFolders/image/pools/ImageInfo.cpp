// A pool reaching across to the other pools and down to its folder.
#include "audiovideo/pools/VideoCompare.h"
#include "image/Imagehash.h"
