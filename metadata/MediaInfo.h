#pragma once
// The media properties of one file. Only the picture fields that the decoded-picture buffer
// reads are here so far; they lead the record as foundation's TDeclaredPicture, so the buffer
// takes the record without knowing it.
#include "foundation/ImageResample.h"

struct TMediaInfo : TDeclaredPicture {};
