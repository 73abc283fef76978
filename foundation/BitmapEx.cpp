/*
 * Constructs an empty bitmap whose scan-line cache is empty too.
 */
#include "foundation/BitmapEx.h"

TBitmapEx::TBitmapEx() = default;
