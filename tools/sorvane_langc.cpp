// sorvane_langc SOURCE OUTPUT: writes the language file of a language source, then reads the
// written file back through the program's own checks. Exit code 0 on success, 1 otherwise.
#include "foundation/LangFile.h"
#include "platform/ReadFile.h"
#include "platform/ReplaceFile.h"
#include "platform/SysError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

int Fail(const QString& what)
{
    std::fprintf(stderr, "sorvane_langc: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return Fail(QStringLiteral("usage: sorvane_langc SOURCE OUTPUT"));
    const QString sourcePath = args[1];
    const QString outputPath = args[2];

    QByteArray source;
    if (const int32_t error = ReadWholeFile(sourcePath, source))
        return Fail(sourcePath + QStringLiteral(": ") + syserr::ErrorText(error));
    std::map<uint32_t, QByteArray> texts;
    QString why;
    int line = 0;
    // A fault of the source as a compiler names one, "file:line: what", as the build's text-id
    // generator does too.
    if (!ParseLangSource(source, &texts, &why, &line)) {
        std::fprintf(stderr, "%s:%d: %s\n", qPrintable(sourcePath), line, qPrintable(why));
        return 1;
    }

    const QByteArray bytes = WriteLangFile(texts);
    if (!QDir().mkpath(QFileInfo(outputPath).absolutePath()))
        return Fail(outputPath + QStringLiteral(": cannot create its folder"));
    if (const int32_t error = ReplaceFileAtomically(outputPath, bytes, TReplaceFileOptions{0644, {}}))
        return Fail(outputPath + QStringLiteral(": ") + syserr::ErrorText(error));

    TLangTable table;
    if (!ReadLangFile(outputPath, &table, &why)) return Fail(outputPath + QStringLiteral(": ") + why);
    if (table.Count() != static_cast<qsizetype>(texts.size()))
        return Fail(outputPath + QStringLiteral(": read back a different number of texts"));
    return 0;
}
