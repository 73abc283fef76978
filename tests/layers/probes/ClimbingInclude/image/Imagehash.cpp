// Up to the pools by a name relative to its own folder.
#include "pools/ImageInfo.h"
