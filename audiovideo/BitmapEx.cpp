/*
 * Defines the default constructor out of line, with no work of its own.
 */
#include "audiovideo/BitmapEx.h"

TBitmapEx::TBitmapEx() = default;
