#include "metadata/ShellProperties.h"

// No source yet: every group stays absent.
void ReadShellProperties(TMediaInfo&, const QString&, uint32_t) {}
