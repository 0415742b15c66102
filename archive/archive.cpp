#include "archive.h"

#include "account.h"
#include "archiveschema.h"
#include "auditevent.h"
#include "clock.h"
#include "devicetypes.h"
#include "settings.h"
#include "statusdisplay.h"
#include "version.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <cmath>
#include <limits>

namespace Archive {

namespace {

QAtomicInt connectionCounter;

// Stored times: UTC with a Z; the campaign start in the logger's own clock, without one.
const QString clockFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(clockFormat) + QLatin1Char('Z');
}

QDateTime utcFromText(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate), QTime::fromString(text.mid(11, 8), Qt::ISODate), Qt::UTC);
}

// Empty (not NULL) when the logger's start time was no valid date.
QString startText(const QDateTime &start)
{
    return start.isValid() ? start.toString(clockFormat) : QStringLiteral("");
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A download row's columns in their stored order, each with its key in the event that
// records the row. Version 1 events hold only some of them; version 2 events hold all.
struct Field {
    const char *column, *key;
    bool text, inVersion1;
};
const Field downloadFields[] = {
    {"id", "downloadId", false, true},
    {"address", "address", false, false},
    {"device_type", "deviceType", false, true},
    {"version", "version", false, true},
    {"memory_size_code", "memorySizeCode", false, true},
    {"period_code", "periodCode", false, true},
    {"start_time", "startTime", true, true},
    {"calibration_a", "calibrationA", false, true},
    {"calibration_b", "calibrationB", false, true},
    {"used_bytes", "usedBytes", false, true},
    {"downloaded_at", "downloadedAt", true, false},
    {"host", "host", true, false},
    {"user_name", "user", true, false},
    {"program_version", "programVersion", true, false},
    {"image", nullptr, false, false},
    {"image_sha256", "sha256", true, true},
};
constexpr int IMAGE_COLUMN = 14;

// What the DownloadStored event says of its row, from the values as stored (in column
// order): texts as they are, numbers as JSON numbers. `verify` builds it again from the row.
QJsonObject downloadDetails(const QVector<QVariant> &row)
{
    QJsonObject details;
    for (int i = 0; i < int(std::size(downloadFields)); ++i) {
        const Field &field = downloadFields[i];
        if (field.key)
            details.insert(QLatin1String(field.key), field.text ? QJsonValue(row.value(i).toString())
                                                                 : QJsonValue(double(row.value(i).toLongLong())));
    }
    return details;
}

// The first field in which the event's details differ from the row's; empty when none.
// Every key an event holds is compared; those of its version must be there.
QString differingField(const QJsonObject &recorded, const QJsonObject &row, int eventVersion)
{
    for (const Field &field : downloadFields) {
        if (!field.key)
            continue;
        const QString key = QLatin1String(field.key);
        const bool required = field.inVersion1 || eventVersion >= 2;
        if ((required || recorded.contains(key)) && recorded.value(key) != row.value(key))
            return QLatin1String(field.column);
    }
    for (auto it = recorded.begin(); it != recorded.end(); ++it)
        if (!row.contains(it.key()))
            return it.key();
    return {};
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The chain: SHA-256 over the previous event's hash (64 hex digits, nothing before the
// first event) followed by this event as a compact JSON array of its stored texts.
QByteArray eventHash(const QString &previousHash, qint64 id, const QString &at, const QString &user,
                     const QString &host, const QString &programVersion, const QString &kind, qint64 address,
                     const QString &details)
{
    const QJsonArray content = {double(id), at, user, host, programVersion, kind, double(address), details};
    return sha256(previousHash.toLatin1() + QJsonDocument(content).toJson(QJsonDocument::Compact));
}

const char *const downloadColumns = "id, address, device_type, version, memory_size_code, period_code, start_time, "
                                    "calibration_a, calibration_b, used_bytes, downloaded_at, host, user_name, "
                                    "program_version, image, image_sha256";

Download downloadFrom(const QSqlQuery &q)
{
    Download d;
    d.id = q.value(0).toLongLong();
    LoggerStatus &s = d.status;
    s.address = quint32(q.value(1).toLongLong());
    s.deviceType = quint8(q.value(2).toInt());
    s.version = quint8(q.value(3).toInt());
    s.memorySizeCode = quint8(q.value(4).toInt());
    s.periodCode = quint8(q.value(5).toInt());
    const QString start = q.value(6).toString();
    if (!start.isEmpty())
        s.startTime = utcFromText(start);
    s.calibrationA = quint16(q.value(7).toInt());
    s.calibrationB = quint16(q.value(8).toInt());
    s.usedBytes = quint32(q.value(9).toLongLong());
    // The fields a status read derives, as the logger layer derives them.
    s.recordSize = recordSizeOf(s.deviceType);
    s.memoryTop = memoryTopFor(s.memorySizeCode);
    s.freeMemoryPercent = freeMemoryPercentFor(s.usedBytes, s.memorySizeCode);
    d.downloadedAt = utcFromText(q.value(10).toString());
    d.host = q.value(11).toString();
    d.user = q.value(12).toString();
    d.programVersion = q.value(13).toString();
    d.image = q.value(14).toByteArray();
    d.sha256 = QByteArray::fromHex(q.value(15).toString().toLatin1());
    return d;
}

} // namespace

QString eventKindName(EventKind kind)
{
    switch (kind) {
    case EventKind::DownloadStored: return QStringLiteral("downloadStored");
    case EventKind::ExportWritten: return QStringLiteral("exportWritten");
    case EventKind::ReportWritten: return QStringLiteral("reportWritten");
    case EventKind::CampaignStarted: return QStringLiteral("campaignStarted");
    case EventKind::LimitsChanged: return QStringLiteral("limitsChanged");
    case EventKind::AlarmStarted: return QStringLiteral("alarmStarted");
    case EventKind::AlarmCleared: return QStringLiteral("alarmCleared");
    case EventKind::ReportSigned: return QStringLiteral("reportSigned");
    case EventKind::SchemaUpgraded: return QStringLiteral("schemaUpgraded");
    case EventKind::TriggersRestored: break;
    }
    return QStringLiteral("triggersRestored");
}

QString Location::defaultSqlitePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/vantorel/archive.sqlite");
}

Location Location::fromSettings()
{
    Settings settings;
    if (settings.contains(SettingsKey::archiveEnabled) && !settings.value(SettingsKey::archiveEnabled).toBool())
        return {};
    const QString url = settings.value(SettingsKey::archiveUrl).toString().trimmed();
    return {url.isEmpty() ? defaultSqlitePath() : url};
}

QString Location::spoolPath() const
{
    const QUrl server(url);
    QString name = QStringLiteral("%1@%2_%3_%4").arg(server.userName(), server.host()).arg(server.port(5432)).arg(server.path().mid(1));
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9@._-]")), QStringLiteral("_"));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/vantorel/spool/") + name
           + QStringLiteral(".sqlite");
}

bool Location::isPostgres() const
{
    return url.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || url.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString Location::display() const
{
    return isPostgres() ? QUrl(url).toString(QUrl::RemovePassword) : QDir::toNativeSeparators(url);
}

struct Store::Private {
    QString name;        // of the QSqlDatabase connection, unique per Store
    QString where;       // the location for messages
    QString user;        // who the events name: the account on this computer
    QString login;       // the PostgreSQL role
    bool postgres = false;
    int version = 0;     // of the schema, as last read
    bool unreachable = false;   // the server could not be reached at all (not refused)
    QSqlDatabase db;

    ~Private()
    {
        if (db.isValid())
            db.close();
        db = QSqlDatabase();
        if (!name.isEmpty())
            QSqlDatabase::removeDatabase(name);
    }

    QString describe(const QSqlError &e) const;
    bool fail(const QSqlError &e, QString *error)
    {
        if (error)
            *error = describe(e);
        return false;
    }
    bool run(QSqlQuery &q, QString *error)
    {
        return q.exec() || fail(q.lastError(), error);
    }
    bool run(const QString &statement, QString *error)
    {
        QSqlQuery q(db);
        return q.exec(statement) || fail(q.lastError(), error);
    }
    bool begin(QString *error);
    bool commit(QString *error);
    void rollback();
    bool prepareSchema(QString *error);
    int schemaVersion(QString *error);   // 0 for an empty database, -1 (`error` set) when unusable
    qint64 nextId(const QString &table, QString *error);
    bool appendEvent(EventKind kind, quint32 address, const QJsonObject &details, const QDateTime &at, QString *error);
    // Who made the event and when, as stored: this program now, or a spooled event's own.
    struct Origin { QString at, user, host, version; };
    bool appendEvent(const QString &kind, qint64 address, const QString &details, const Origin &origin, QString *error);
    bool insertDownload(const QVector<QVariant> &row, QString *error);
    bool beginWrite(QString *error);
    bool upgrade(QString *error);
    std::optional<QStringList> missingTriggers(QString *error);
    bool restoreTriggers(const QStringList &missing, QString *error);
    bool walkChain(qint64 lastEvent, struct Chain &chain, QString *error);
};

namespace {

// Refused logins and missing databases are not: they will not mend by waiting.
bool serverUnreachable(const QSqlError &e)
{
    const QString text = e.databaseText() + e.text();
    return e.type() == QSqlError::ConnectionError && !text.contains(QLatin1String("authentication"))
           && !text.contains(QLatin1String("pg_hba.conf")) && !text.contains(QLatin1String("role"))
           && !text.contains(QLatin1String("does not exist"));
}

} // namespace

QString Store::Private::describe(const QSqlError &e) const
{
    const QString text = (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed();
    if (!postgres) {
        switch (e.nativeErrorCode().toInt() & 0xFF) {
        case 5:   // SQLITE_BUSY
        case 6:   // SQLITE_LOCKED
            return QStringLiteral("the archive %1 is busy: another program has been writing to it for more than 5 s; try again")
                .arg(where);
        case 13:  // SQLITE_FULL
            return QStringLiteral("the disk of the archive %1 is full (%2)").arg(where, text);
        case 11:  // SQLITE_CORRUPT
        case 26:  // SQLITE_NOTADB
            return QStringLiteral("the archive %1 is damaged or is no archive (%2)").arg(where, text);
        case 8:   // SQLITE_READONLY
        case 14:  // SQLITE_CANTOPEN
            return QStringLiteral("the archive %1 cannot be opened for writing (%2)").arg(where, text);
        default: break;
        }
        return QStringLiteral("archive %1: %2").arg(where, text);
    }
    if (e.type() == QSqlError::ConnectionError) {
        if (text.contains(QLatin1String("authentication")) || text.contains(QLatin1String("pg_hba.conf"))
            || text.contains(QLatin1String("role")))
            return QStringLiteral("the archive server %1 refused the login of %2 (%3)").arg(where, login, text);
        if (text.contains(QLatin1String("database")) && text.contains(QLatin1String("does not exist")))
            return QStringLiteral("the archive server of %1 has no such database (%2)").arg(where, text);
        return QStringLiteral("the archive server of %1 cannot be reached (%2)").arg(where, text);
    }
    if (e.nativeErrorCode() == QLatin1String("42501"))  // insufficient_privilege
        return QStringLiteral("the archive %1 refused %2 this change (%3): only the archive's owner makes or upgrades its "
                              "tables and puts back its triggers (vantorel-cli archive init --owner OWNER_URL); "
                              "nothing was changed")
            .arg(where, login, text);
    if (e.nativeErrorCode() == QLatin1String("55P03"))  // lock_not_available
        return QStringLiteral("the archive %1 is busy: another program has been writing to it for more than 5 s; try again")
            .arg(where);
    return QStringLiteral("archive %1: %2").arg(where, text);
}

// Writers take the archive one at a time, so that each event follows the one before it.
bool Store::Private::begin(QString *error)
{
    if (!postgres)
        return run(QStringLiteral("BEGIN IMMEDIATE"), error);
    if (!db.transaction())
        return fail(db.lastError(), error);
    if (run(QStringLiteral("SET LOCAL lock_timeout = '5s'"), error)
        && run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(POSTGRES_WRITER_LOCK), error))
        return true;
    rollback();
    return false;
}

bool Store::Private::commit(QString *error)
{
    if (postgres ? db.commit() : QSqlQuery(db).exec(QStringLiteral("COMMIT")))
        return true;
    fail(db.lastError(), error);
    rollback();
    return false;
}

void Store::Private::rollback()
{
    if (postgres)
        db.rollback();
    else
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
}

bool Store::Private::prepareSchema(QString *error)
{
    // An empty database is made an archive at once; an older one is upgraded by the first
    // write (beginWrite), so that reading it changes nothing. The version is read again under
    // the writers' lock: another program may have been first.
    version = schemaVersion(error);
    if (version != 0)
        return version > 0;
    if (!begin(error))
        return false;
    version = schemaVersion(error);
    bool ok = version >= 0;
    if (ok && version == 0) {
        for (const QString &statement : schemaUpgrade(0, SCHEMA_VERSION, postgres))
            ok = ok && run(statement, error);
        ok = ok && run(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(SCHEMA_VERSION), error);
        version = SCHEMA_VERSION;
    }
    if (!ok) {
        rollback();
        return false;
    }
    return commit(error);
}

// A write transaction on an archive of the current schema with its triggers in place:
// an older schema is upgraded and missing triggers restored first, in the same
// transaction, each recorded as an event.
bool Store::Private::beginWrite(QString *error)
{
    if (!begin(error))
        return false;
    version = schemaVersion(error);
    bool ok = version > 0 && (version == SCHEMA_VERSION || upgrade(error));
    std::optional<QStringList> missing;
    if (ok)
        missing = missingTriggers(error);
    ok = ok && missing && (missing->isEmpty() || restoreTriggers(*missing, error));
    if (!ok)
        rollback();
    return ok;
}

bool Store::Private::upgrade(QString *error)
{
    const int from = version;
    bool ok = true;
    for (const QString &statement : schemaUpgrade(from, SCHEMA_VERSION, postgres))
        ok = ok && run(statement, error);
    ok = ok && run(QStringLiteral("UPDATE schema_version SET version = %1").arg(SCHEMA_VERSION), error);
    // The events before this one keep the form of their version, and are checked as such.
    ok = ok && appendEvent(EventKind::SchemaUpgraded, 0, QJsonObject{{QStringLiteral("from"), from},
                                                                     {QStringLiteral("to"), SCHEMA_VERSION}},
                           Clock::now(), error);
    if (ok)
        version = SCHEMA_VERSION;
    return ok;
}

// The append-only triggers that are gone, disabled or no longer do what they should.
std::optional<QStringList> Store::Private::missingTriggers(QString *error)
{
    QSqlQuery q(db);
    const QString query = postgres
        ? QStringLiteral("SELECT t.tgname, p.prosrc FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid "
                         "WHERE NOT t.tgisinternal AND t.tgenabled <> 'D' "
                         "AND t.tgrelid IN ('downloads'::regclass, 'audit_events'::regclass)")
        : QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    if (!q.exec(query))
        return fail(q.lastError(), error), std::nullopt;
    QMap<QString, QString> present;
    while (q.next())
        present.insert(q.value(0).toString(), q.value(1).toString());
    const QString refusal = postgres ? triggerSupport(true).value(0).section(QLatin1String("$$"), 1, 1) : QString();
    QStringList missing;
    for (const Trigger &trigger : appendOnlyTriggers(postgres)) {
        const auto it = present.constFind(trigger.name);
        if (it == present.cend() || it.value() != (postgres ? refusal : trigger.create))
            missing << trigger.name;
    }
    return missing;
}

bool Store::Private::restoreTriggers(const QStringList &missing, QString *error)
{
    bool ok = true;
    for (const QString &statement : triggerSupport(postgres))
        ok = ok && run(statement, error);
    for (const Trigger &trigger : appendOnlyTriggers(postgres)) {
        if (!missing.contains(trigger.name))
            continue;
        ok = ok && run(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger.name)
                           + (postgres ? QStringLiteral(" ON ") + trigger.table : QString()), error)
             && run(trigger.create, error);
    }
    return ok && appendEvent(EventKind::TriggersRestored, 0, QJsonObject{{QStringLiteral("triggers"),
                                                                          QJsonArray::fromStringList(missing)}},
                             Clock::now(), error);
}

int Store::Private::schemaVersion(QString *error)
{
    const QStringList tables = db.tables();
    if (!tables.contains(QStringLiteral("schema_version"))) {
        if (tables.isEmpty())
            return 0;
        if (error)
            *error = QStringLiteral("%1 holds other tables but no VanTorel archive; nothing was changed").arg(where);
        return -1;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next())
        return fail(q.lastError(), error), -1;
    const int version = q.value(0).toInt();
    if (version <= SCHEMA_VERSION)
        return version;
    if (error)
        *error = QStringLiteral("the archive %1 has schema version %2, newer than this program knows (%3): "
                                "use a newer VanTorel; nothing was changed")
                     .arg(where).arg(version).arg(SCHEMA_VERSION);
    return -1;
}

qint64 Store::Private::nextId(const QString &table, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(id) FROM ") + table) || !q.next())
        return fail(q.lastError(), error), 0;
    return q.value(0).toLongLong() + 1;
}

bool Store::Private::appendEvent(EventKind kind, quint32 address, const QJsonObject &details, const QDateTime &at,
                                 QString *error)
{
    return appendEvent(eventKindName(kind), address, QString::fromUtf8(compactJson(details)),
                       {utcText(at), user, QSysInfo::machineHostName(), QStringLiteral(VANTOREL_VERSION)}, error);
}

bool Store::Private::appendEvent(const QString &kind, qint64 address, const QString &details, const Origin &origin,
                                 QString *error)
{
    QSqlQuery last(db);
    if (!last.exec(QStringLiteral("SELECT id, hash FROM audit_events ORDER BY id DESC LIMIT 1")))
        return fail(last.lastError(), error);
    const bool first = !last.next();
    const qint64 id = first ? 1 : last.value(0).toLongLong() + 1;
    const QString previous = first ? QString() : last.value(1).toString();
    last.finish();

    const QByteArray hash = eventHash(previous, id, origin.at, origin.user, origin.host, origin.version, kind, address, details);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO audit_events (id, occurred_at, user_name, host, program_version, kind, address, "
                             "details, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &value : {QVariant(id), QVariant(origin.at), QVariant(origin.user), QVariant(origin.host),
                                  QVariant(origin.version), QVariant(kind), QVariant(address), QVariant(details),
                                  QVariant(hex(hash))})
        q.addBindValue(value);
    return run(q, error);
}

bool Store::Private::insertDownload(const QVector<QVariant> &row, QString *error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO downloads (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(QLatin1String(downloadColumns)));
    for (const QVariant &value : row)
        q.addBindValue(value);
    return run(q, error);
}

// In the store's thread: the connection made and the schema checked.
static bool openOn(Store::Private &p, const Location &location, QString *error)
{
    p.name = QStringLiteral("vantorel-archive-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    p.postgres = location.isPostgres();
    p.where = location.display();
    p.user = accountName();
    const QString driver = p.postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    const auto refuse = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!location.enabled())
        return refuse(QStringLiteral("the archive is switched off"));
    if (!QSqlDatabase::isDriverAvailable(driver))
        return refuse(QStringLiteral("Qt's %1 database driver is not installed; the archive %2 cannot be used").arg(driver, p.where));

    if (p.postgres) {
        const QUrl url(location.url, QUrl::StrictMode);
        const QString database = url.path().mid(1);
        if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty() || database.isEmpty() || database.contains(QLatin1Char('/')))
            return refuse(QStringLiteral("%1 is no archive URL: postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE").arg(p.where));
        p.db = QSqlDatabase::addDatabase(driver, p.name);
        p.db.setHostName(url.host());
        p.db.setPort(url.port(5432));
        p.db.setDatabaseName(database);
        p.db.setUserName(url.userName());
        p.login = url.userName();
        p.db.setPassword(url.password());
        // A server that stops answering is given up: at connection, on a dead link (keep-alives,
        // unacknowledged data), for a statement, and for a client that left a transaction open.
        p.db.setConnectOptions(QStringLiteral("connect_timeout=5;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                                              "keepalives_count=2;tcp_user_timeout=10000;options='-c statement_timeout=10s "
                                              "-c idle_in_transaction_session_timeout=30s'"));
    } else {
        const QFileInfo file(location.url);
        // The default archive is made on first use, folders included; another one needs its folder.
        if (file.absoluteFilePath() == QFileInfo(Location::defaultSqlitePath()).absoluteFilePath())
            QDir().mkpath(file.absolutePath());
        if (!file.absoluteDir().exists())
            return refuse(QStringLiteral("the folder of the archive %1 does not exist").arg(p.where));
        p.db = QSqlDatabase::addDatabase(driver, p.name);
        p.db.setDatabaseName(file.absoluteFilePath());
        p.db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!p.db.open()) {
        p.unreachable = p.postgres && serverUnreachable(p.db.lastError());
        return p.fail(p.db.lastError(), error);
    }
    return p.prepareSchema(error);
}

static qint64 storeDownloadOn(Store::Private *d, const LoggerStatus &s, const QByteArray &image, QString *error)
{
    const QDateTime now = Clock::now();
    if (!d->beginWrite(error))
        return 0;
    const qint64 id = d->nextId(QStringLiteral("downloads"), error);
    const QVector<QVariant> row{
        QVariant(id), QVariant(qint64(s.address)), QVariant(int(s.deviceType)), QVariant(int(s.version)),
        QVariant(int(s.memorySizeCode)), QVariant(int(s.periodCode)), QVariant(startText(s.startTime)),
        QVariant(int(s.calibrationA)), QVariant(int(s.calibrationB)), QVariant(qint64(s.usedBytes)),
        QVariant(utcText(now)), QVariant(QSysInfo::machineHostName()), QVariant(d->user),
        QVariant(QStringLiteral(VANTOREL_VERSION)), QVariant(image), QVariant(hex(sha256(image)))};
    if (id == 0 || !d->insertDownload(row, error)
        || !d->appendEvent(EventKind::DownloadStored, s.address, downloadDetails(row), now, error)) {
        d->rollback();
        return 0;
    }
    return d->commit(error) ? id : 0;
}

static std::optional<Download> latestOfCampaignOn(Store::Private *d, const LoggerStatus &s, QString *error)
{
    if (error)
        error->clear();
    QSqlQuery q(d->db);
    q.prepare(QStringLiteral("SELECT %1 FROM downloads WHERE address = ? AND device_type = ? AND start_time = ? "
                             "AND period_code = ? AND memory_size_code = ? AND calibration_a = ? AND calibration_b = ? "
                             "ORDER BY id DESC LIMIT 1")
                  .arg(QLatin1String(downloadColumns)));
    for (const QVariant &value : {QVariant(qint64(s.address)), QVariant(int(s.deviceType)), QVariant(startText(s.startTime)),
                                  QVariant(int(s.periodCode)), QVariant(int(s.memorySizeCode)),
                                  QVariant(int(s.calibrationA)), QVariant(int(s.calibrationB))})
        q.addBindValue(value);
    if (!d->run(q, error) || !q.next())
        return std::nullopt;
    return downloadFrom(q);
}

static std::optional<Download> downloadOn(Store::Private *d, qint64 id, QString *error)
{
    QSqlQuery q(d->db);
    q.prepare(QStringLiteral("SELECT %1 FROM downloads WHERE id = ?").arg(QLatin1String(downloadColumns)));
    q.addBindValue(id);
    if (!d->run(q, error))
        return std::nullopt;
    if (!q.next()) {
        if (error)
            *error = QStringLiteral("the archive %1 holds no download %2").arg(d->where).arg(id);
        return std::nullopt;
    }
    return downloadFrom(q);
}

static QVector<DownloadSummary> downloadsOn(Store::Private *d, std::optional<quint32> address, QString *error)
{
    if (error)
        error->clear();
    QSqlQuery q(d->db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, address, device_type, start_time, used_bytes, downloaded_at, host FROM downloads")
              + (address ? QStringLiteral(" WHERE address = ?") : QString()) + QStringLiteral(" ORDER BY id"));
    if (address)
        q.addBindValue(qint64(*address));
    QVector<DownloadSummary> rows;
    if (!d->run(q, error))
        return rows;
    while (q.next()) {
        DownloadSummary row;
        row.id = q.value(0).toLongLong();
        row.address = quint32(q.value(1).toLongLong());
        row.deviceType = quint8(q.value(2).toInt());
        const QString start = q.value(3).toString();
        row.startTime = start.isEmpty() ? QDateTime(QDate(), QTime(), Qt::UTC) : utcFromText(start);
        row.records = quint64(q.value(4).toLongLong()) / recordSizeOf(row.deviceType);
        row.downloadedAt = utcFromText(q.value(5).toString());
        row.host = q.value(6).toString();
        rows.append(row);
    }
    if (q.lastError().isValid())
        d->fail(q.lastError(), error);
    return rows;
}

static bool logEventOn(Store::Private *d, EventKind kind, quint32 address, const QJsonObject &details, QString *error)
{
    if (!d->beginWrite(error))
        return false;
    if (!d->appendEvent(kind, address, details, Clock::now(), error)) {
        d->rollback();
        return false;
    }
    return d->commit(error);
}

static QVector<Event> eventsOn(Store::Private *d, std::optional<quint32> address, QString *error)
{
    if (error)
        error->clear();
    QSqlQuery q(d->db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, occurred_at, user_name, host, program_version, kind, address, details, hash "
                             "FROM audit_events")
              + (address ? QStringLiteral(" WHERE address = ?") : QString()) + QStringLiteral(" ORDER BY id"));
    if (address)
        q.addBindValue(qint64(*address));
    QVector<Event> rows;
    if (!d->run(q, error))
        return rows;
    while (q.next()) {
        Event e;
        e.id = q.value(0).toLongLong();
        e.at = utcFromText(q.value(1).toString());
        e.user = q.value(2).toString();
        e.host = q.value(3).toString();
        e.programVersion = q.value(4).toString();
        for (int kind = 0; kind <= int(EventKind::TriggersRestored); ++kind)
            if (eventKindName(EventKind(kind)) == q.value(5).toString())
                e.kind = EventKind(kind);
        e.address = quint32(q.value(6).toLongLong());
        e.details = QJsonDocument::fromJson(q.value(7).toString().toUtf8()).object();
        e.hash = QByteArray::fromHex(q.value(8).toString().toLatin1());
        rows.append(e);
    }
    if (q.lastError().isValid())
        d->fail(q.lastError(), error);
    return rows;
}

namespace {

bool isHash(const QString &text)
{
    static const QRegularExpression hash(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hash.match(text).hasMatch();
}

} // namespace

CheckedEvent checkEvent(const QVector<QVariant> &columns, const QString &previousHash)
{
    static const char *const names[AUDIT_EVENT_COLUMNS] = {"id", "occurred_at", "user_name", "host", "program_version",
                                                           "kind", "address", "details", "hash"};
    CheckedEvent event;
    event.id = columns.value(0).toLongLong();
    event.hash = columns.value(8).toString();
    const auto problem = [&event](const QString &what) {
        event.problem = QStringLiteral("audit event %1: ").arg(event.id) + what;
        return event;
    };
    for (int column = 0; column < AUDIT_EVENT_COLUMNS; ++column)
        if (columns.value(column).isNull())
            return problem(QStringLiteral("its column %1 is empty (NULL)").arg(QLatin1String(names[column])));
    if (!isHash(event.hash))
        return problem(QStringLiteral("its hash is not 64 hex digits"));
    const QString details = columns[7].toString();
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(details.toUtf8(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return problem(QStringLiteral("its details are not valid JSON"));
    const QByteArray hash = eventHash(previousHash, event.id, columns[1].toString(), columns[2].toString(), columns[3].toString(),
                                      columns[4].toString(), columns[5].toString(), columns[6].toLongLong(), details);
    if (hex(hash) != event.hash)
        return problem(QStringLiteral("its hash does not match its content and the event before it"));
    if (columns[5].toString() != eventKindName(EventKind::DownloadStored))
        return event;
    // A download id is a whole number a double holds exactly.
    const double id = document.object().value(QStringLiteral("downloadId")).toDouble();
    if (!(id >= 1 && id <= 9007199254740992.0 && id == std::floor(id)))
        return problem(QStringLiteral("its details are no record of a download"));
    event.downloadId = qint64(id);
    event.details = document.object();
    return event;
}

// The audit chain as walked from its first event: each link checked, what it vouches for kept.
struct Chain {
    struct Recorded { qint64 event = 0; qint64 address = 0; int version = 0; QJsonObject details; };
    QMap<qint64, Recorded> downloads;   // by download id: the DownloadStored event naming it
    QSet<QString> hashes;
    Head head;
    QString firstBreak;
};

bool Store::Private::walkChain(qint64 lastEvent, Chain &chain, QString *error)
{
    // The events before the upgrade to version 2 have the form of version 1.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT MIN(id) FROM audit_events WHERE kind = '%1'").arg(eventKindName(EventKind::SchemaUpgraded)))
        || !q.next())
        return fail(q.lastError(), error);
    const qint64 upgradedAt = q.value(0).isNull() ? 0 : q.value(0).toLongLong();
    q.finish();
    if (!q.exec(QStringLiteral("SELECT id, occurred_at, user_name, host, program_version, kind, address, details, hash "
                               "FROM audit_events WHERE id <= %1 ORDER BY id").arg(lastEvent)))
        return fail(q.lastError(), error);
    const auto broken = [&chain](const QString &what) {
        if (chain.firstBreak.isEmpty())
            chain.firstBreak = what;
    };
    // Each event against the stored hash of the one before it, so that the first changed
    // event is the one named.
    QString previous;
    while (q.next()) {
        QVector<QVariant> columns;
        for (int column = 0; column < AUDIT_EVENT_COLUMNS; ++column)
            columns.append(q.value(column));
        const CheckedEvent event = checkEvent(columns, previous);
        previous = event.hash;
        ++chain.head.events;
        chain.head.hash = previous;
        chain.hashes.insert(previous.toLower());
        if (!event.problem.isEmpty())
            broken(event.problem);
        const int eventVersion = upgradedAt ? (event.id < upgradedAt ? 1 : 2) : version;
        if (event.downloadId)
            chain.downloads.insert(event.downloadId, {event.id, columns[6].toLongLong(), eventVersion, event.details});
    }
    // A damaged file can end a read early: that is no shorter chain.
    if (q.lastError().isValid())
        return fail(q.lastError(), error);
    return true;
}

namespace {

// The first way in which a download row (its values in column order) is not what its
// event recorded; empty when it is.
QString rowMismatch(qint64 id, const QVector<QVariant> &row, const Chain::Recorded *recorded)
{
    for (int i = 0; i < row.size(); ++i)
        if (row[i].isNull())
            return QStringLiteral("download %1: its column %2 is empty (NULL)").arg(id).arg(QLatin1String(downloadFields[i].column));
    if (!isHash(row.value(IMAGE_COLUMN + 1).toString()))
        return QStringLiteral("download %1: its image hash is not 64 hex digits").arg(id);
    if (hex(sha256(row[IMAGE_COLUMN].toByteArray())) != row.value(IMAGE_COLUMN + 1).toString())
        return QStringLiteral("download %1: image hash differs").arg(id);
    if (!recorded)
        return QStringLiteral("download %1: no audit event records it").arg(id);
    QString field = differingField(recorded->details, downloadDetails(row), recorded->version);
    if (field.isEmpty() && recorded->address != row[1].toLongLong())
        field = QStringLiteral("address");
    if (!field.isEmpty())
        return QStringLiteral("download %1: column %2 differs from audit event %3").arg(id).arg(field).arg(recorded->event);
    return {};
}

QVector<QVariant> rowValues(const QSqlQuery &q)
{
    QVector<QVariant> row;
    for (int i = 0; i < int(std::size(downloadFields)); ++i)
        row.append(q.value(i));
    return row;
}

} // namespace

static VerifyResult verifyOn(Store::Private *d, QString *error, const QStringList &expectedHeads)
{
    if (error)
        error->clear();
    VerifyResult result;
    const auto mismatch = [&result](const QString &what) {
        if (result.ok)
            result.firstMismatch = what;
        result.ok = false;
    };

    // What was there when the check began, read in one statement so that both ends belong
    // to the same moment, without keeping writers waiting: a download stored by then has its
    // event stored by then too (one transaction).
    QSqlQuery q(d->db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT (SELECT MAX(id) FROM downloads), (SELECT MAX(id) FROM audit_events)")) || !q.next()) {
        d->fail(q.lastError(), error);
        return result;
    }
    const qint64 lastDownload = q.value(0).toLongLong(), lastEvent = q.value(1).toLongLong();
    q.finish();

    Chain chain;
    if (!d->walkChain(lastEvent, chain, error))
        return result;
    result.eventsChecked = chain.head.events;
    result.head = chain.head;
    if (!chain.firstBreak.isEmpty())
        mismatch(chain.firstBreak);

    // Each image against its hash, and each row against what its event recorded.
    if (!q.exec(QStringLiteral("SELECT %1 FROM downloads WHERE id <= %2 ORDER BY id").arg(QLatin1String(downloadColumns)).arg(lastDownload))) {
        d->fail(q.lastError(), error);
        return result;
    }
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        ++result.downloadsChecked;
        const auto recorded = chain.downloads.find(id);
        const QString problem = rowMismatch(id, rowValues(q), recorded == chain.downloads.end() ? nullptr : &*recorded);
        if (!problem.isEmpty())
            mismatch(problem);
        if (recorded != chain.downloads.end())
            chain.downloads.erase(recorded);
    }
    if (q.lastError().isValid()) {
        d->fail(q.lastError(), error);
        return result;
    }
    for (auto it = chain.downloads.cbegin(); it != chain.downloads.cend(); ++it)
        mismatch(QStringLiteral("audit event %1: download %2 is missing").arg(it.value().event).arg(it.key()));
    for (const QString &hash : expectedHeads)
        if (!chain.hashes.contains(hash.toLower()))
            result.unknownHeads << hash;
    if (const std::optional<QStringList> missing = d->missingTriggers(error))
        result.missingTriggers = *missing;
    return result;
}

static Head headOn(Store::Private *d, QString *error)
{
    if (error)
        error->clear();
    QSqlQuery q(d->db);
    Head head;
    if (!q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM audit_events), hash FROM audit_events ORDER BY id DESC LIMIT 1"))) {
        d->fail(q.lastError(), error);
        return head;
    }
    if (q.next())
        head = {q.value(0).toLongLong(), q.value(1).toString()};
    return head;
}

static bool vouchesForOn(Store::Private *d, const Download &download, QString *why)
{
    QSqlQuery q(d->db);
    if (!q.exec(QStringLiteral("SELECT MAX(id) FROM audit_events")) || !q.next())
        return d->fail(q.lastError(), why);
    Chain chain;
    if (!d->walkChain(q.value(0).toLongLong(), chain, why))
        return false;
    if (!chain.firstBreak.isEmpty()) {
        *why = QStringLiteral("the audit trail is broken (%1)").arg(chain.firstBreak);
        return false;
    }
    // The row as it is stored now, not as the caller may have it.
    q.prepare(QStringLiteral("SELECT %1 FROM downloads WHERE id = ?").arg(QLatin1String(downloadColumns)));
    q.addBindValue(download.id);
    if (!d->run(q, why))
        return false;
    if (!q.next()) {
        *why = QStringLiteral("download %1 is no longer in the archive").arg(download.id);
        return false;
    }
    const QVector<QVariant> row = rowValues(q);
    const auto recorded = chain.downloads.constFind(download.id);
    *why = rowMismatch(download.id, row, recorded == chain.downloads.cend() ? nullptr : &*recorded);
    if (why->isEmpty() && (row[IMAGE_COLUMN].toByteArray() != download.image || download.sha256.toHex() != row[IMAGE_COLUMN + 1].toString()))
        *why = QStringLiteral("download %1 changed while it was read").arg(download.id);
    return why->isEmpty();
}

static bool repairTriggersOn(Store::Private *d, QStringList *restored, QString *error)
{
    restored->clear();
    if (!d->begin(error))
        return false;
    std::optional<QStringList> missing = d->missingTriggers(error);
    if (missing && !missing->isEmpty() && !d->restoreTriggers(*missing, error))
        missing.reset();
    if (!missing) {
        d->rollback();
        return false;
    }
    *restored = *missing;
    return d->commit(error);
}

static bool grantApplicationOn(Store::Private *d, const QString &role, QString *error)
{
    if (!d->postgres || role.isEmpty() || role == d->login) {
        *error = QStringLiteral("archive init needs a PostgreSQL archive and an application role other than its owner %1")
                     .arg(d->login);
        return false;
    }
    if (!d->beginWrite(error))
        return false;
    // Reading and adding rows; no change, deletion or trigger (only the owner may touch those).
    const QString who = d->db.driver()->escapeIdentifier(role, QSqlDriver::TableName);
    const QString tables = QStringLiteral("downloads, audit_events, schema_version");
    for (const QString &statement : {QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(tables),
                                     QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(tables, who),
                                     QStringLiteral("GRANT SELECT ON %1 TO %2").arg(tables, who),
                                     QStringLiteral("GRANT INSERT ON downloads, audit_events TO %1").arg(who)})
        if (!d->run(statement, error)) {
            d->rollback();
            return false;
        }
    return d->commit(error);
}

namespace {

// The spool's rows, read and then removed under its write lock.
struct Spooled {
    struct Entry { QString kind; qint64 address = 0; QString details; Store::Private::Origin origin; };
    QVector<Entry> events;
    QMap<qint64, QVector<QVariant>> downloads;
};

bool readSpool(QSqlDatabase &spool, Spooled *spooled)
{
    QSqlQuery q(spool);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT kind, address, details, occurred_at, user_name, host, program_version FROM audit_events "
                               "ORDER BY id")))
        return false;
    while (q.next())
        spooled->events.append({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString(),
                                {q.value(3).toString(), q.value(4).toString(), q.value(5).toString(), q.value(6).toString()}});
    if (!q.exec(QStringLiteral("SELECT %1 FROM downloads ORDER BY id").arg(QLatin1String(downloadColumns))))
        return false;
    while (q.next())
        spooled->downloads.insert(q.value(0).toLongLong(), rowValues(q));
    return true;
}

// The spool emptied, its append-only triggers put back as they were.
bool emptySpool(QSqlDatabase &spool)
{
    QSqlQuery q(spool);
    bool ok = true;
    for (const Trigger &trigger : appendOnlyTriggers(false))
        ok = ok && q.exec(QStringLiteral("DROP TRIGGER IF EXISTS ") + trigger.name);
    ok = ok && q.exec(QStringLiteral("DELETE FROM downloads")) && q.exec(QStringLiteral("DELETE FROM audit_events"));
    for (const Trigger &trigger : appendOnlyTriggers(false))
        ok = ok && q.exec(trigger.create);
    return ok;
}

// The spool's events appended in their order with their own times and origin; a spooled
// download gets the archive's next id, and what names it names that id.
bool storeSpooled(Store::Private *d, const Spooled &spooled, QString *error)
{
    QMap<qint64, qint64> ids;
    const QString downloadId = QStringLiteral("downloadId");
    for (const Spooled::Entry &event : spooled.events) {
        if (event.kind == eventKindName(EventKind::SchemaUpgraded) || event.kind == eventKindName(EventKind::TriggersRestored))
            continue;   // of the spool itself
        QJsonObject details = QJsonDocument::fromJson(event.details.toUtf8()).object();
        const qint64 spooledId = qint64(details.value(downloadId).toDouble());
        if (event.kind == eventKindName(EventKind::DownloadStored) && spooled.downloads.contains(spooledId)) {
            QVector<QVariant> row = spooled.downloads.value(spooledId);
            row[0] = d->nextId(QStringLiteral("downloads"), error);
            if (row[0].toLongLong() == 0 || !d->insertDownload(row, error))
                return false;
            ids.insert(spooledId, row[0].toLongLong());
            details = downloadDetails(row);
        } else if (ids.contains(spooledId)) {
            details.insert(downloadId, double(ids.value(spooledId)));
        }
        if (!d->appendEvent(event.kind, event.address, QString::fromUtf8(compactJson(details)), event.origin, error))
            return false;
    }
    return true;
}

} // namespace

static bool drainSpoolOn(Store::Private *d, const QString &file, QString *error)
{
    if (!QFileInfo::exists(file))
        return true;
    const QString name = d->name + QStringLiteral("-spool");
    bool ok = false;
    {
        QSqlDatabase spool = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        spool.setDatabaseName(file);
        spool.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        Spooled spooled;
        // Under the spool's write lock, so that two programs never store it twice.
        ok = spool.open() && QSqlQuery(spool).exec(QStringLiteral("BEGIN IMMEDIATE")) && readSpool(spool, &spooled);
        if (!ok && error)
            *error = QStringLiteral("the spool %1 cannot be read (%2)").arg(QDir::toNativeSeparators(file), spool.lastError().text());
        if (ok && !spooled.events.isEmpty()) {
            ok = d->beginWrite(error);
            if (ok && !storeSpooled(d, spooled, error)) {
                d->rollback();
                ok = false;
            }
            ok = ok && d->commit(error);
            // Stored: only then is the spool emptied.
            const bool emptied = ok && emptySpool(spool) && QSqlQuery(spool).exec(QStringLiteral("COMMIT"));
            if (ok && !emptied && error)
                *error = QStringLiteral("the spool %1 was stored in the archive but could not be emptied (%2): remove it "
                                        "before the next download, or it is stored twice")
                             .arg(QDir::toNativeSeparators(file), spool.lastError().text());
            ok = emptied;
        }
        if (spool.isOpen())
            QSqlQuery(spool).exec(QStringLiteral("ROLLBACK"));
        spool.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// How often a waiting call looks whether its thread was asked to stop.
constexpr int STOP_CHECK_MS = 20;

// The thread that owns a store's connection. A call that timed out or was given up at a stop
// leaves it stuck in the driver: it is then left to end by itself, and the store fails every
// later call at once.
struct Store::Runner {
    QThread *thread = nullptr;
    QObject *context = nullptr;   // lives in `thread`: calls are queued to it
    QString where;
    bool postgres = false;
    bool stuck = false;
    bool answer = false;          // handle the caller's events while it waits
};

Store::Store() : d(std::make_shared<Private>()), runner(std::make_unique<Runner>())
{
    runner->thread = new QThread;
    runner->thread->setObjectName(QStringLiteral("archive"));
    runner->context = new QObject;
    runner->context->moveToThread(runner->thread);
    QObject *context = runner->context;
    QObject::connect(runner->thread, &QThread::finished, context, [context] { delete context; }, Qt::DirectConnection);
    runner->thread->start();
}

Store::~Store()
{
    // The connection is closed and removed in the thread that made it, then the thread ends.
    QMetaObject::invokeMethod(runner->context, [d = std::move(d)]() mutable {
        d.reset();
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    if (runner->stuck) {
        QThread *thread = runner->thread;
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        return;
    }
    runner->thread->wait();
    delete runner->thread;
}

template <class R>
R Store::call(std::function<R(Private &, QString *)> job, QString *error, R failed, int timeoutMs)
{
    struct Pending {
        QMutex mutex;
        QWaitCondition done;
        bool finished = false;
        R result{};
        QString error;
    };
    const auto report = [error](const QString &text) {
        if (error)
            *error = text;
    };
    if (runner->stuck) {
        report(QStringLiteral("the archive %1 has not answered since an earlier call (it was given up)").arg(runner->where));
        return failed;
    }
    // A thread asked to stop (a station's port worker at SIGTERM) does not wait for a server
    // gone silent: the call is given up as one that timed out.
    const auto stopAsked = [] { return QThread::currentThread()->isInterruptionRequested(); };
    if (stopAsked()) {
        report(QStringLiteral("the archive %1 was not asked: stopping").arg(runner->where));
        return failed;
    }
    const auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(runner->context, [pending, job, d = d] {
        QString jobError;
        R result = job(*d, &jobError);
        QMutexLocker lock(&pending->mutex);
        pending->result = std::move(result);
        pending->error = jobError;
        pending->finished = true;
        pending->done.wakeAll();
    }, Qt::QueuedConnection);

    // A thread running an event loop goes on handling its events while it waits.
    const bool answering = runner->answer && QThread::currentThread()->loopLevel() > 0;
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&pending->mutex);
    while (!pending->finished && !deadline.hasExpired() && !stopAsked()) {
        if (!answering) {
            pending->done.wait(&pending->mutex, QDeadlineTimer(qMin<qint64>(STOP_CHECK_MS, deadline.remainingTime())));
            continue;
        }
        pending->done.wait(&pending->mutex, 10);
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        lock.relock();
    }
    if (!pending->finished) {
        runner->stuck = true;
        report(deadline.hasExpired()
                   ? QStringLiteral("the archive %1 did not answer within %2 s (it was given up)").arg(runner->where).arg(timeoutMs / 1000)
                   : QStringLiteral("the archive %1 was given up: stopping").arg(runner->where));
        return failed;
    }
    report(pending->error);
    return std::move(pending->result);
}

namespace {
// How long a call may wait: a server that has gone silent is given up after about 10 s;
// a verify reads every row, and a local file has no server to go silent.
constexpr int CALL_TIMEOUT_MS = 10000, VERIFY_TIMEOUT_MS = 120000, LOCAL_TIMEOUT_MS = 60000;
}

std::unique_ptr<Store> Store::open(const Location &location, QString *error, bool *unreachable)
{
    std::unique_ptr<Store> store(new Store);
    store->runner->where = location.display();
    store->runner->postgres = location.isPostgres();
    const int limit = location.isPostgres() ? CALL_TIMEOUT_MS : LOCAL_TIMEOUT_MS;
    const bool opened = store->call<bool>([location](Private &p, QString *e) { return openOn(p, location, e); }, error, false,
                                          limit + 5000);   // the connect time-out first
    if (unreachable)
        *unreachable = !opened && location.isPostgres() && (store->runner->stuck || store->d->unreachable);
    return opened ? std::move(store) : nullptr;
}

qint64 Store::storeDownload(const LoggerStatus &status, const QByteArray &image, QString *error)
{
    return call<qint64>([status, image](Private &p, QString *e) { return storeDownloadOn(&p, status, image, e); }, error, 0,
                        timeout());
}

std::optional<Download> Store::latestOfCampaign(const LoggerStatus &status, QString *error)
{
    return call<std::optional<Download>>([status](Private &p, QString *e) { return latestOfCampaignOn(&p, status, e); },
                                         error, std::nullopt, timeout());
}

std::optional<Download> Store::download(qint64 id, QString *error)
{
    return call<std::optional<Download>>([id](Private &p, QString *e) { return downloadOn(&p, id, e); }, error, std::nullopt,
                                         timeout());
}

QVector<DownloadSummary> Store::downloads(std::optional<quint32> address, QString *error)
{
    return call<QVector<DownloadSummary>>([address](Private &p, QString *e) { return downloadsOn(&p, address, e); }, error, {},
                                          timeout());
}

bool Store::logEvent(EventKind kind, quint32 address, const QJsonObject &details, QString *error)
{
    return call<bool>([=](Private &p, QString *e) { return logEventOn(&p, kind, address, details, e); }, error, false,
                      timeout());
}

QVector<Event> Store::events(std::optional<quint32> address, QString *error)
{
    return call<QVector<Event>>([address](Private &p, QString *e) { return eventsOn(&p, address, e); }, error, {}, timeout());
}

VerifyResult Store::verify(QString *error, const QStringList &expectedHeads)
{
    VerifyResult failed;
    failed.ok = false;
    return call<VerifyResult>(
        [expectedHeads](Private &p, QString *e) {
            // Every row is read: more time than one statement of a download is given.
            if (p.postgres)
                p.run(QStringLiteral("SET statement_timeout = '120s'"), nullptr);
            VerifyResult result = verifyOn(&p, e, expectedHeads);
            if (p.postgres)
                p.run(QStringLiteral("SET statement_timeout = '10s'"), nullptr);
            return result;
        },
        error, failed, runner->postgres ? VERIFY_TIMEOUT_MS : std::numeric_limits<int>::max());
}

Head Store::head(QString *error)
{
    return call<Head>([](Private &p, QString *e) { return headOn(&p, e); }, error, {}, timeout());
}

bool Store::vouchesFor(const Download &download, QString *why)
{
    return call<bool>([download](Private &p, QString *e) { return vouchesForOn(&p, download, e); }, why, false, timeout());
}

bool Store::repairTriggers(QStringList *restored, QString *error)
{
    const auto result = call<std::optional<QStringList>>(
        [](Private &p, QString *e) {
            QStringList names;
            return repairTriggersOn(&p, &names, e) ? std::optional<QStringList>(names) : std::nullopt;
        },
        error, std::nullopt, timeout());
    *restored = result.value_or(QStringList());
    return result.has_value();
}

bool Store::drainSpool(const QString &file, QString *error)
{
    return call<bool>([file](Private &p, QString *e) { return drainSpoolOn(&p, file, e); }, error, false, timeout());
}

bool Store::grantApplication(const QString &role, QString *error)
{
    return call<bool>([role](Private &p, QString *e) { return grantApplicationOn(&p, role, e); }, error, false, timeout());
}

void Store::setAnswerWhileWaiting(bool on)
{
    runner->answer = on;
}

int Store::timeout() const
{
    return runner->postgres ? CALL_TIMEOUT_MS : LOCAL_TIMEOUT_MS;
}

int Store::schemaVersion() const
{
    return d->version;
}

} // namespace Archive
