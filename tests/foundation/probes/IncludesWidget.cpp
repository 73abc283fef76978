// Must not build: an engine unit that reaches for a widget.
#include <QWidget>

int ProbeWidth(const QWidget& widget) { return widget.width(); }
