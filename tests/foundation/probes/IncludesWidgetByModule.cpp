// Must not build: the same reach with the module path, which Qt Core's include root would resolve.
#include <QtWidgets/QWidget>

int ProbeWidth(const QWidget& widget) { return widget.width(); }
