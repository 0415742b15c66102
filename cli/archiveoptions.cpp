#include "archiveoptions.h"

#include "cli.h"
#include "session.h"

namespace Cli {

QList<QCommandLineOption> archiveOptions()
{
    return {QCommandLineOption(QStringLiteral("archive"),
                               QStringLiteral("The archive: postgresql://USER[:PASSWORD]@HOST[:PORT]/DB or an SQLite file "
                                              "(default: ARCHIVE/URL of config.ini, else ~/.local/share/vantorel/archive.sqlite)."),
                               QStringLiteral("URL|PATH")),
            QCommandLineOption(QStringLiteral("no-archive"), QStringLiteral("Do not use the archive."))};
}

int archiveLocation(const QCommandLineParser &args, Archive::Location *location)
{
    const bool named = args.isSet(QStringLiteral("archive"));
    if (named && args.isSet(QStringLiteral("no-archive")))
        return fail(Usage, QStringLiteral("--archive and --no-archive exclude each other"));
    if (named)
        *location = {args.value(QStringLiteral("archive"))};
    else if (args.isSet(QStringLiteral("no-archive")))
        *location = {};
    else
        *location = Archive::Location::fromSettings();
    return Success;
}

} // namespace Cli
