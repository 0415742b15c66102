#include "cli.h"

#include "archiveoptions.h"
#include "metricsserver.h"
#include "stationalarms.h"
#include "mqttoptions.h"
#include "session.h"
#include "signingoptions.h"

namespace Cli {

namespace {
QCommandLineOption limitOption()
{
    return QCommandLineOption(QStringLiteral("limit"),
                              QStringLiteral("Limits of a value column, by number (from 1) or title, in place of those "
                                             "of config.ini; either bound may be empty (\"2=:80\"). Repeatable."),
                              QStringLiteral("COLUMN=LOW:HIGH"));
}
// The ports a command that talks to every logger at once may open.
QCommandLineOption stationPortOption()
{
    return QCommandLineOption(QStringLiteral("port"),
                              QStringLiteral("Only this port, once per port (default: the USB serial adapters and "
                                             "VANTOREL_EXTRA_PORTS; never a built-in port unless named)."),
                              QStringLiteral("P"));
}
} // namespace

const QList<Command> &commands()
{
    static const QList<Command> table = {
        {QStringLiteral("ports"), QStringLiteral("List the serial ports, as the connection dialog does, and whether serve, read --all "
                                                 "and ports --probe use each (USB serial adapters and VANTOREL_EXTRA_PORTS), or why not."),
         {QCommandLineOption(QStringLiteral("probe"), QStringLiteral("Probe each of those ports for a logger, all at once: its type and "
                                                                     "serial number, or none.")),
          stationPortOption(), jsonOption()},
         &ports},
        {QStringLiteral("status"), QStringLiteral("Show the logger's identity, campaign, memory, battery and live reading."),
         {portOption(), jsonOption()}, &status},
        {QStringLiteral("live"), QStringLiteral("Print live readings, one line each with the logger's time."),
         {portOption(),
          QCommandLineOption(QStringLiteral("interval"), QStringLiteral("Seconds between readings (default 1)."),
                             QStringLiteral("S"), QStringLiteral("1")),
          QCommandLineOption(QStringLiteral("count"), QStringLiteral("Number of readings, 0 for no end (default 1)."),
                             QStringLiteral("N"), QStringLiteral("1")),
          jsonOption()},
         &live},
        {QStringLiteral("read"), QStringLiteral("Download the campaign into an export file (.tsv) and the archive."),
         QList<QCommandLineOption>{QCommandLineOption(QStringLiteral("port"),
                             QStringLiteral("Serial port (default: COM/COM_PORT of config.ini in the working directory); "
                                            "once per port to read several loggers at the same time; with --all, only those."),
                             QStringLiteral("P")),
          QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                             QStringLiteral("Export file, '-' for standard output (default: the proposed name in "
                                            "the working directory)."),
                             QStringLiteral("FILE")),
          QCommandLineOption(QStringLiteral("all"), QStringLiteral("Read every logger found on the USB serial adapters and "
                                                                   "VANTOREL_EXTRA_PORTS, all at once.")),
          QCommandLineOption({QStringLiteral("d"), QStringLiteral("directory")},
                             QStringLiteral("With several loggers: the directory of their files, each under its proposed name "
                                            "(default: the working directory)."),
                             QStringLiteral("DIR")),
          QCommandLineOption(QStringLiteral("json"), QStringLiteral("With several loggers: one JSON object per logger.")),
          QCommandLineOption(QStringLiteral("full"), QStringLiteral("Read the whole memory, even what the archive already holds."))}
             + archiveOptions(),
         &read},
        {QStringLiteral("start"), QStringLiteral("Start a new campaign: erases the logger's memory."),
         QList<QCommandLineOption>{portOption(),
          QCommandLineOption(QStringLiteral("period"), QStringLiteral("Recording period: ") + periodNames().join(QStringLiteral(", ")) + QLatin1Char('.'),
                             QStringLiteral("NAME")),
          QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Do not ask before erasing (needed when not on a terminal)."))}
             + archiveOptions(),
         &start},
        {QStringLiteral("stats"), QStringLiteral("Statistics of an export file, with the limits of config.ini."),
         {limitOption(), jsonOption()}, &stats, QStringLiteral("FILE.tsv")},
        {QStringLiteral("report"), QStringLiteral("PDF report of an export file: summary, statistics, limits, chart; signed on demand."),
         QList<QCommandLineOption>{QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                                                      QStringLiteral("The PDF file to write, '-' for standard output."),
                                                      QStringLiteral("REPORT.pdf")),
                                   limitOption(),
                                   QCommandLineOption(QStringLiteral("download"),
                                                      QStringLiteral("Report the archived download ID (archive list shows "
                                                                     "them) in place of an export file."),
                                                      QStringLiteral("ID")),
                                   QCommandLineOption(QStringLiteral("sign"),
                                                      QStringLiteral("Sign the report (needs --meaning and --cert with "
                                                                     "--key, or --pkcs12)."))}
             + signingOptions() + archiveOptions(),
         &report, QStringLiteral("FILE.tsv"), true},
        {QStringLiteral("sign"), QStringLiteral("Add a further signature to a report, keeping every earlier one valid."),
         QList<QCommandLineOption>{QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                                                      QStringLiteral("Write the signed report here (default: the report "
                                                                     "itself, replaced whole)."),
                                                      QStringLiteral("OUT.pdf"))}
             + signingOptions() + archiveOptions(),
         &sign, QStringLiteral("REPORT.pdf"), false, QStringLiteral("A report this program wrote, known to the archive.")},
        {QStringLiteral("verify-report"),
         QStringLiteral("Check every signature of a report and that the archive's audit trail records it."),
         archiveOptions(), &verifyReport, QStringLiteral("REPORT.pdf"), false,
         QStringLiteral("A signed report; one line per signature, exit 1 unless all hold.")},
        {QStringLiteral("archive"), QStringLiteral("The archived downloads and the audit trail: list, export, verify, log, head, init."),
         QList<QCommandLineOption>{
             QCommandLineOption(QStringLiteral("logger"), QStringLiteral("list, log: only this logger's (serial number)."),
                                QStringLiteral("SERIAL")),
             QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                                QStringLiteral("export: the export file, '-' for standard output (default: the name "
                                               "the read proposed, in the working directory)."),
                                QStringLiteral("FILE")),
             QCommandLineOption(QStringLiteral("expect"),
                                QStringLiteral("verify: a head kept earlier (archive head) must be an event of the chain. "
                                               "Repeatable."),
                                QStringLiteral("HASH")),
             QCommandLineOption(QStringLiteral("expect-file"),
                                QStringLiteral("verify: as --expect, for each line of FILE (its first word)."),
                                QStringLiteral("FILE")),
             QCommandLineOption(QStringLiteral("repair-triggers"),
                                QStringLiteral("verify: first put back the triggers that keep rows unchanged, recorded.")),
             QCommandLineOption(QStringLiteral("owner"),
                                QStringLiteral("init: the archive's owner, postgresql://OWNER[:PASSWORD]@HOST[:PORT]/DB; "
                                               "the role of --archive may then only read and add rows."),
                                QStringLiteral("URL")),
             jsonOption()}
             + archiveOptions(),
         &archive, QStringLiteral("list|export ID|verify|log|head|init"), false,
         QStringLiteral("list: the downloads; export ID: one as its export file, when the audit trail vouches for it; "
                        "verify: every row against its audit event, the chain and its triggers, then the head (exit 1 "
                        "when altered); log: the audit trail; head: the number of events and the last one's hash, "
                        "to keep elsewhere; init --owner URL: the tables made by their owner, the application's role "
                        "allowed to read and add rows only.")},
        {QStringLiteral("serve"), QStringLiteral("Watch every attached logger and serve their live readings to Prometheus (and MQTT)."),
         QList<QCommandLineOption>{QCommandLineOption(QStringLiteral("listen"),
                             QStringLiteral("Address and port of the HTTP server (default 127.0.0.1:%1).").arg(Station::DEFAULT_HTTP_PORT),
                             QStringLiteral("ADDRESS:PORT"), QStringLiteral("127.0.0.1:%1").arg(Station::DEFAULT_HTTP_PORT)),
          QCommandLineOption(QStringLiteral("interval"), QStringLiteral("Seconds between two readings of a logger (default 10)."),
                             QStringLiteral("SECONDS"), QStringLiteral("10")),
          stationPortOption(),
          QCommandLineOption(QStringLiteral("download-on-plug"),
                             QStringLiteral("Download each logger that appears into DIR, under its proposed name, "
                                            "through the archive."),
                             QStringLiteral("DIR")),
          QCommandLineOption(QStringLiteral("web-config"),
                             QStringLiteral("HTTPS and basic authentication from FILE, in the format of the Prometheus "
                                            "exporters (tls_server_config, basic_auth_users)."),
                             QStringLiteral("FILE"))}
             + alarmOptions() + archiveOptions() + mqttOptions(),
         &serve},
    };
    return table;
}

} // namespace Cli
