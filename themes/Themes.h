#pragma once
// Theme values that windows read each time they are built. The dialogs' colours live below
// the theme engine, in foundation/DialogColors.h, since the message box reads them; loading a
// theme writes them there. Main thread only, like the windows that read them.
#include "foundation/DialogColors.h"
