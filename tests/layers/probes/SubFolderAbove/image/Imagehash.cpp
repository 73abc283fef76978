// A reader reaching up to the pools of its own folder.
#include "image/pools/ImageInfo.h"
