#pragma once
// The results grid's announcements reach the screen readers as every control's do.
#include "foundation/forms/ReaderAnnouncer.h"

using TGridAnnouncer = TReaderAnnouncer;

inline TGridAnnouncer& GridAnnouncer()
{
    return ReaderAnnouncer();
}
