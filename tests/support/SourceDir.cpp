#include "support/SourceDir.h"

QString TestSourceDir() { return QStringLiteral(SORVANE_SOURCE_DIR); }
