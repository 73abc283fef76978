// The style step of a theme load. Style files of their own are not supported: the program
// keeps Qt's look, and a theme that names a style gets a log entry instead.
#include "themes/Themes.h"

#include "foundation/Logs.h"

#include <QApplication>
#include <QStyle>

constexpr QLatin1String kSourceUnit("Themes");

namespace {

// The style the application started with, taken before any theme changes the look.
QString DefaultStyleName()
{
    static const QString name = QApplication::style() ? QApplication::style()->name() : QString();
    return name;
}

} // namespace

void TTheme::LoadStyle(const QString& style)
{
    const QString defaultName = DefaultStyleName();
    if (style.isEmpty()) {
        if (!defaultName.isEmpty() && QApplication::style()->name() != defaultName) QApplication::setStyle(defaultName);
        return;
    }
    SV_LOG(QStringLiteral("Style files are not supported"), llError, QStringLiteral("Missing VCL Style: ") + style, -1);
}
