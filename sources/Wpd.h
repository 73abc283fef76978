#pragma once
// Portable devices. The path prefix that marks a device path is told apart by the path
// helpers below (foundation/LibGenPath.h), which the file helpers need as well.
#include "foundation/LibGenPath.h"
