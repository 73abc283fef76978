// Must build: what the engine may use, so that the probes above fail for the right reason.
#include "foundation/Logs.h"

#include <QImage>

int ProbeWidth(const QImage& image) { return image.width(); }
