// Makes a form ready to paint before it is first shown: the style polishes each named widget,
// so a theme's colours and fonts are in place at once. No native window is forced on a child.
#include "themes/Themes.h"

#include <QStyle>
#include <QWidget>

#include <exception>

void AllocateHandlesRecursive(QObject* component)
{
    if (!component || component->objectName().isEmpty()) return;
    auto* widget = qobject_cast<QWidget*>(component);
    if (!widget) return;
    try {
        // The style's polish of this widget alone: ensurePolished() would polish the unnamed
        // children too.
        widget->style()->polish(widget);
        // The list is read again at each step: polishing may add children.
        for (int i = 0; i < widget->children().size(); ++i) AllocateHandlesRecursive(widget->children().at(i));
    } catch (const std::exception&) {
        // A widget that cannot be made ready is left as it is; its siblings still are.
    }
}
