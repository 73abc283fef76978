// sorvane_pack 7ZZ CONFIG OUTPUT FOLDER [FILTER...]: packs the entries of FOLDER (those matching
// the name filters, all when none is given) into a password-protected 7-Zip archive with
// encrypted names, then scrambles it with the archive key. Key and password come from the
// configuration file CONFIG, the password reaches 7-Zip on its standard input. It uses the
// program's own 7-Zip runner and scrambler, so packing and unpacking cannot drift apart.
// Exit code 0 on success, 1 otherwise; OUTPUT is only replaced by a complete archive.
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenSevenZip.h"
#include "foundation/LibGenXor.h"
#include "foundation/ProgramConfig.h"
#include "platform/ReadFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

int Fail(const QString& what)
{
    std::fprintf(stderr, "sorvane_pack: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) return Fail(QStringLiteral("usage: sorvane_pack 7ZZ CONFIG OUTPUT FOLDER [FILTER...]"));
    const QString output = args[3];
    const QDir folder(args[4]);
    const QStringList filters = args.mid(5);

    QStringList entries;
    for (const QString& name : folder.entryList(filters, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        entries << folder.absoluteFilePath(name);
    if (entries.isEmpty()) return Fail(folder.path() + QStringLiteral(": nothing to pack"));

    const QString scratch = output + QStringLiteral(".tmp");
    const QString log = output + QStringLiteral(".log");
    try {
        const TProgramConfig config = TProgramConfig::Load(args[2]);
        // 7-Zip adds to an existing archive: start from nothing.
        QFile::remove(scratch);
        TSevenZipRun run;
        run.Program = args[1];
        // A bare -p makes 7-Zip ask for the password, which it then reads from the pipe. The
        // paths come after "--" and "-spd": none is a switch or a wildcard.
        run.Arguments = QStringList{QStringLiteral("a"),   QStringLiteral("-t7z"), QStringLiteral("-mhe=on"),
                                    QStringLiteral("-p"),  QStringLiteral("-bd"),  QStringLiteral("-y"),
                                    QStringLiteral("-spd"), QStringLiteral("--"),  scratch} +
                        entries;
        run.Password = config.Text(QLatin1String(progconf::kArchivePassword));
        run.OutputFile = log;
        const TSevenZipResult done = RunSevenZip(run);
        if (!done.Ok()) {
            QByteArray said;
            ReadWholeFile(log, said); // what 7-Zip said, when it said anything
            QFile::remove(log);
            QFile::remove(scratch);
            return Fail(output + QStringLiteral(": 7-Zip failed with code ") + QString::number(done.Code) +
                        QLatin1Char('\n') + QString::fromLocal8Bit(said));
        }
        QFile::remove(log);
        XorFileWithKey(scratch, config.Bytes(QLatin1String(progconf::kArchiveKey)));
    } catch (const ExceptionEx& e) {
        QFile::remove(scratch);
        return Fail(output + QStringLiteral(": ") + e.Message + QStringLiteral(" ") + e.Detail);
    }
    if (std::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(output).constData()) != 0) {
        QFile::remove(scratch);
        return Fail(output + QStringLiteral(": cannot be written"));
    }
    return 0;
}
