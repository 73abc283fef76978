// Must not build: a Qt Gui class (pictures belong to foundation/Bitmap).
#include <QtGui/QImage>

int ProbeWidth(const QImage& image) { return image.width(); }
