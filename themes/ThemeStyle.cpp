// The style step of a theme load. A theme's look beyond its colours is a Qt style sheet kept in
// the shared folder "__VclStyles"; "Windows" stands for the program's default look, no sheet.
// A sheet read once stays registered under its file name without extension for the run, so a
// later theme naming it reads no file. Only files inside the style folder are ever read.
#include "themes/Themes.h"

#include "foundation/Logs.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStyle>

#include <utility>
#include <vector>

constexpr QLatin1String kSourceUnit("Themes");

namespace {

const QString kSystemStyle = QStringLiteral("Windows");
const QString kSheetSuffix = QStringLiteral(".qss");

// The sheets registered in this run, in the order they were read.
std::vector<std::pair<QString, QString>>& Registered()
{
    static std::vector<std::pair<QString, QString>> sheets;
    return sheets;
}

// The style the application started with, taken before any theme changes the look. While a
// sheet is in force the style in use is the sheet's own and has no name: it is taken later.
QString DefaultStyleName()
{
    static QString name;
    if (name.isEmpty() && QApplication::style()) name = QApplication::style()->name();
    return name;
}

// The default Qt style with the sheet over it (none: an empty text).
void PutInForce(const QString& sheet)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QString defaultName = DefaultStyleName();
    if (!defaultName.isEmpty() && QApplication::style()->name() != defaultName) {
        // The style under a sheet is the sheet's own: the sheet goes first.
        app->setStyleSheet(QString());
        QApplication::setStyle(defaultName);
    }
    // Setting a sheet repolishes every widget: only when it changes.
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);
}

// Whether the path lies below the folder, both as written and once links are followed.
bool LiesIn(const QString& folder, const QString& path)
{
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    if (!QDir::cleanPath(path).startsWith(root)) return false;
    const QString realRoot = QFileInfo(folder).canonicalFilePath();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    // Not there yet: the read below says so.
    if (realRoot.isEmpty() || realPath.isEmpty()) return true;
    return realPath.startsWith(realRoot + QLatin1Char('/'));
}

// Reads the sheet; the error's text when it cannot be used.
QString ReadSheet(const QString& path, QString& sheet)
{
    QByteArray bytes;
    const int32_t error = ReadWholeFile(path, bytes, TTheme::kMaxStyleSheetSize + 1);
    if (error == syserr::kFileNotFound || error == syserr::kPathNotFound) return QStringLiteral("Style file not found");
    if (error != syserr::kSuccess) return QStringLiteral("Style file not readable: ") + syserr::ErrorText(error);
    if (bytes.size() > TTheme::kMaxStyleSheetSize) return QStringLiteral("Style file too large");
    sheet = QString::fromUtf8(bytes);
    return QString();
}

} // namespace

QString TTheme::GetVclStylesDir() const { return mThemesDir + QStringLiteral("/__VclStyles"); }

QStringList TTheme::StyleNames()
{
    QStringList names{kSystemStyle};
    for (const auto& [name, sheet] : Registered()) names << name;
    return names;
}

void TTheme::LoadStyle(const QString& style)
{
    if (style.isEmpty()) {
        PutInForce(QString());
        return;
    }
    const QString folder = GetVclStylesDir();
    const QString path = folder + QLatin1Char('/') + style;
    QString failure;
    if (style.contains(QChar(0)) || QDir::isAbsolutePath(style) || !LiesIn(folder, path)) {
        failure = QStringLiteral("Style file outside the style folder");
    } else {
        const QString name = QFileInfo(style).completeBaseName();
        if (name == kSystemStyle) {
            PutInForce(QString());
            return;
        }
        for (const auto& [registered, sheet] : Registered())
            if (registered == name) {
                PutInForce(sheet);
                return;
            }
        QString sheet;
        if (!style.endsWith(kSheetSuffix)) failure = QStringLiteral("Not a style sheet (.qss)");
        else failure = ReadSheet(path, sheet);
        if (failure.isEmpty()) {
            Registered().emplace_back(name, sheet);
            PutInForce(sheet);
            return;
        }
    }
    SV_LOG(failure, llError, QStringLiteral("Missing VCL Style: ") + style, -1);
}
