#ifndef VANTOREL_ARCHIVE_H
#define VANTOREL_ARCHIVE_H

// The campaign archive: every completed download of every logger, the record memory exactly
// as read with its SHA-256, and an append-only audit trail whose events form a hash chain.
// One schema on SQLite (default, per user) and PostgreSQL (shared by a site), through QtSql.
// Each Store keeps its connection in a thread of its own: a caller whose thread runs an event
// loop (the window) goes on answering while it waits, and no call waits for ever on a server
// that has gone silent. A Store is used by one thread at a time.

#include "loggerstatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace Archive {

// Where the archive is: a "postgresql://USER[:PASSWORD]@HOST[:PORT]/DB" URL or an SQLite
// file path. Empty location: the archive is switched off.
struct Location {
    QString url;
    bool enabled() const { return !url.isEmpty(); }
    // $XDG_DATA_HOME/vantorel/archive.sqlite (~/.local/share/vantorel/archive.sqlite).
    static QString defaultSqlitePath();
    // ARCHIVE/URL and ARCHIVE/ENABLED of config.ini (the window's choice).
    static Location fromSettings();
    bool isPostgres() const;      // a postgresql:// (or postgres://) URL
    // Of a PostgreSQL archive: where downloads wait while its server cannot be reached,
    // $XDG_DATA_HOME/vantorel/spool/USER@HOST_PORT_DB.sqlite (an archive file itself).
    QString spoolPath() const;
    QString display() const;      // for messages: the URL without its password, or the file
};

// One stored download.
struct Download {
    qint64 id = 0;
    LoggerStatus status;          // address, type, version, memory size, period, start, calibration, used bytes
    QDateTime downloadedAt;       // UTC
    QString host, user, programVersion;
    QByteArray image;             // record memory exactly as read (the part the logger holds)
    QByteArray sha256;            // of image, raw 32 bytes
};

// The row of `archive list`: a download without its image.
struct DownloadSummary {
    qint64 id = 0;
    quint32 address = 0;
    quint8 deviceType = 0;
    QDateTime startTime;
    quint64 records = 0;
    QDateTime downloadedAt;
    QString host;
};

// What an audit event concerns.
// TriggersRestored stays last: events() reads the kinds back up to it.
enum class EventKind { DownloadStored, ExportWritten, ReportWritten, CampaignStarted, LimitsChanged, AlarmStarted, AlarmCleared,
                       ReportSigned, SchemaUpgraded, TriggersRestored };
// "downloadStored", "exportWritten", ...: the kind as stored, hashed and printed.
QString eventKindName(EventKind kind);

struct Event {
    qint64 id = 0;
    QDateTime at;                 // UTC
    QString user, host, programVersion;
    EventKind kind = EventKind::DownloadStored;
    quint32 address = 0;          // the logger concerned, 0 when none
    QJsonObject details;          // file name, download id, period, limits...
    QByteArray hash;              // SHA-256 over the previous event's hash and this event's content
};

// The newest end of the audit chain, to keep elsewhere: a cut after it is then seen.
struct Head {
    qint64 events = 0;
    QString hash;                 // of the last event, 64 hex digits; empty when there is none
};

// `verify`: the first row that does not match, if any.
struct VerifyResult {
    bool ok = true;
    qint64 downloadsChecked = 0, eventsChecked = 0;
    QString firstMismatch;        // e.g. "download 12: image hash differs", "download 3: column host differs from audit event 5"
    Head head;                    // of the chain as checked
    QStringList missingTriggers;  // that keep rows from being changed or deleted
    QStringList unknownHeads;     // of the heads expected, those that are no event of the chain
};

class Store
{
public:
    // Opens (creating on first use) the archive at `location`; an older schema is left as it
    // is until the first write upgrades it, so that reading never changes an archive.
    // Waits up to 5 s for a busy SQLite file. Null with `error` set (a message for the user)
    // when it is missing, corrupt, unreachable, refuses the login, or has a newer schema;
    // `unreachable` then tells a server that did not answer from one that refused.
    static std::unique_ptr<Store> open(const Location &location, QString *error, bool *unreachable = nullptr);
    ~Store();

    // Stores a completed download and its DownloadStored event in one transaction.
    // The id, or 0 with `error` set.
    qint64 storeDownload(const LoggerStatus &status, const QByteArray &image, QString *error);

    // The latest download of the same campaign: same address, type, start time, period code,
    // memory size code and calibration, whatever its used bytes. Nothing with `error` empty
    // when the archive holds none.
    std::optional<Download> latestOfCampaign(const LoggerStatus &status, QString *error);

    // Nothing with `error` set when there is no such download, or the archive failed.
    std::optional<Download> download(qint64 id, QString *error);
    QVector<DownloadSummary> downloads(std::optional<quint32> address, QString *error);

    bool logEvent(EventKind kind, quint32 address, const QJsonObject &details, QString *error);
    QVector<Event> events(std::optional<quint32> address, QString *error);

    // Every row against its audit event, the chain link by link, the triggers; `expectedHeads`
    // (hashes kept from earlier heads) must each be an event of the chain.
    VerifyResult verify(QString *error, const QStringList &expectedHeads = {});
    Head head(QString *error);

    // True when the chain is intact and the event that recorded `download` matches it field
    // for field; else false with `why` saying what does not.
    bool vouchesFor(const Download &download, QString *why);

    // Puts back missing or changed triggers, recorded as an event; `restored` names them.
    bool repairTriggers(QStringList *restored, QString *error);

    // What waits in the spool file `file` (see Location::spoolPath) appended here in its order,
    // with its own times, host, user and version; then the spool is emptied. True when the
    // spool is empty or was emptied.
    bool drainSpool(const QString &file, QString *error);

    // PostgreSQL, as the archive's owner: the schema made or upgraded, the triggers put back,
    // and `role` (the program's login) allowed to read and add rows, nothing else.
    bool grantApplication(const QString &role, QString *error);

    // The schema version of the archive as opened (an older one is upgraded on the first write).
    int schemaVersion() const;

    // On: while a call waits, the calling thread's events are handled (when it runs an event
    // loop), so that a window keeps repainting. Off (default): the caller simply waits, as
    // code that is not written to be re-entered needs; either way no longer than the time-out.
    void setAnswerWhileWaiting(bool on);

    // The newest schema this program knows; an archive with a newer one is refused.
    // 2: the event of a download holds every column of its row.
    static constexpr int SCHEMA_VERSION = 2;

    struct Private;               // the connection, used only in the store's own thread

private:
    Store();
    struct Runner;
    int timeout() const;   // of one call, in ms
    template <class R> R call(std::function<R(Private &, QString *)> job, QString *error, R failed, int timeoutMs);
    std::shared_ptr<Private> d;
    std::unique_ptr<Runner> runner;
};

} // namespace Archive

#endif
