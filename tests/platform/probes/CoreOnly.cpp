// Must build: what platform/ may use, so that the probes above fail for the right reason.
#include "platform/FileName.h"

#include <QCoreApplication>

QString ProbeName(const QByteArray& bytes) { return FileNameFromBytes(bytes); }
