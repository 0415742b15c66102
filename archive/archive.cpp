#include "archive.h"

#include "archiveschema.h"
#include "clock.h"
#include "devicetypes.h"
#include "settings.h"
#include "statusdisplay.h"
#include "version.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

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

// The account on this computer, as the system tells it to programs; its home folder's name last.
QString userName()
{
    for (const char *variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    return QDir::home().dirName();
}

// What the DownloadStored event says of its download; `verify` builds it again from the row.
QJsonObject downloadDetails(qint64 id, const LoggerStatus &s, const QString &imageHash)
{
    return QJsonObject{
        {QStringLiteral("downloadId"), double(id)},
        {QStringLiteral("sha256"), imageHash},
        {QStringLiteral("deviceType"), s.deviceType},
        {QStringLiteral("version"), s.version},
        {QStringLiteral("memorySizeCode"), s.memorySizeCode},
        {QStringLiteral("periodCode"), s.periodCode},
        {QStringLiteral("startTime"), startText(s.startTime)},
        {QStringLiteral("calibrationA"), s.calibrationA},
        {QStringLiteral("calibrationB"), s.calibrationB},
        {QStringLiteral("usedBytes"), double(s.usedBytes)},
    };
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
    case EventKind::AlarmCleared: break;
    }
    return QStringLiteral("alarmCleared");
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
};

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
    // Readers do not wait for writers: the writers' lock is taken only to create or upgrade,
    // and the version read again under it, another program may have been first.
    int version = schemaVersion(error);
    if (version == SCHEMA_VERSION)
        return true;
    if (version < 0 || !begin(error))
        return false;
    version = schemaVersion(error);
    bool ok = version >= 0;
    if (ok && version < SCHEMA_VERSION) {
        for (const QString &statement : schemaUpgrade(version, SCHEMA_VERSION, postgres))
            ok = ok && run(statement, error);
        const QString record = version == 0 ? QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                            : QStringLiteral("UPDATE schema_version SET version = %1");
        ok = ok && run(record.arg(SCHEMA_VERSION), error);
    }
    if (!ok) {
        rollback();
        return false;
    }
    return commit(error);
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
    QSqlQuery last(db);
    if (!last.exec(QStringLiteral("SELECT id, hash FROM audit_events ORDER BY id DESC LIMIT 1")))
        return fail(last.lastError(), error);
    const bool first = !last.next();
    const qint64 id = first ? 1 : last.value(0).toLongLong() + 1;
    const QString previous = first ? QString() : last.value(1).toString();
    last.finish();

    const QString atText = utcText(at);
    const QString host = QSysInfo::machineHostName();
    const QString version = QStringLiteral(VANTOREL_VERSION);
    const QString kindText = eventKindName(kind);
    const QString detailsText = QString::fromUtf8(compactJson(details));
    const QByteArray hash = eventHash(previous, id, atText, user, host, version, kindText, address, detailsText);

    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO audit_events (id, occurred_at, user_name, host, program_version, kind, address, "
                             "details, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &value : {QVariant(id), QVariant(atText), QVariant(user), QVariant(host), QVariant(version),
                                  QVariant(kindText), QVariant(qint64(address)), QVariant(detailsText), QVariant(hex(hash))})
        q.addBindValue(value);
    return run(q, error);
}

Store::Store() : d(std::make_unique<Private>()) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::open(const Location &location, QString *error)
{
    std::unique_ptr<Store> store(new Store);
    Private &p = *store->d;
    p.name = QStringLiteral("vantorel-archive-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    p.postgres = location.isPostgres();
    p.where = location.display();
    p.user = userName();
    const QString driver = p.postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    const auto refuse = [error](const QString &message) {
        if (error)
            *error = message;
        return nullptr;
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
        p.db.setConnectOptions(QStringLiteral("connect_timeout=5"));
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
        p.fail(p.db.lastError(), error);
        return nullptr;
    }
    if (!p.prepareSchema(error))
        return nullptr;
    return store;
}

qint64 Store::storeDownload(const LoggerStatus &s, const QByteArray &image, QString *error)
{
    const QDateTime now = Clock::now();
    const QString imageHash = hex(sha256(image));
    if (!d->begin(error))
        return 0;
    const qint64 id = d->nextId(QStringLiteral("downloads"), error);
    QSqlQuery q(d->db);
    q.prepare(QStringLiteral("INSERT INTO downloads (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(QLatin1String(downloadColumns)));
    for (const QVariant &value :
         {QVariant(id), QVariant(qint64(s.address)), QVariant(int(s.deviceType)), QVariant(int(s.version)),
          QVariant(int(s.memorySizeCode)), QVariant(int(s.periodCode)), QVariant(startText(s.startTime)),
          QVariant(int(s.calibrationA)), QVariant(int(s.calibrationB)), QVariant(qint64(s.usedBytes)),
          QVariant(utcText(now)), QVariant(QSysInfo::machineHostName()), QVariant(d->user),
          QVariant(QStringLiteral(VANTOREL_VERSION)), QVariant(image), QVariant(imageHash)})
        q.addBindValue(value);
    if (id == 0 || !d->run(q, error)
        || !d->appendEvent(EventKind::DownloadStored, s.address, downloadDetails(id, s, imageHash), now, error)) {
        d->rollback();
        return 0;
    }
    return d->commit(error) ? id : 0;
}

std::optional<Download> Store::latestOfCampaign(const LoggerStatus &s, QString *error)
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

std::optional<Download> Store::download(qint64 id, QString *error)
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

QVector<DownloadSummary> Store::downloads(std::optional<quint32> address, QString *error)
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
    return rows;
}

bool Store::logEvent(EventKind kind, quint32 address, const QJsonObject &details, QString *error)
{
    if (!d->begin(error))
        return false;
    if (!d->appendEvent(kind, address, details, Clock::now(), error)) {
        d->rollback();
        return false;
    }
    return d->commit(error);
}

QVector<Event> Store::events(std::optional<quint32> address, QString *error)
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
        for (EventKind kind : {EventKind::DownloadStored, EventKind::ExportWritten, EventKind::ReportWritten,
                               EventKind::CampaignStarted, EventKind::LimitsChanged, EventKind::AlarmStarted,
                               EventKind::AlarmCleared})
            if (eventKindName(kind) == q.value(5).toString())
                e.kind = kind;
        e.address = quint32(q.value(6).toLongLong());
        e.details = QJsonDocument::fromJson(q.value(7).toString().toUtf8()).object();
        e.hash = QByteArray::fromHex(q.value(8).toString().toLatin1());
        rows.append(e);
    }
    return rows;
}

VerifyResult Store::verify(QString *error)
{
    if (error)
        error->clear();
    VerifyResult result;
    const auto mismatch = [&result](const QString &what) {
        if (result.ok)
            result.firstMismatch = what;
        result.ok = false;
    };

    // What was there when the check began, without keeping writers waiting: a download
    // stored by then has its event stored by then too (one transaction).
    const qint64 lastDownload = d->nextId(QStringLiteral("downloads"), error) - 1;
    const qint64 lastEvent = d->nextId(QStringLiteral("audit_events"), error) - 1;
    if (lastDownload < 0 || lastEvent < 0)
        return result;

    // The chain, event by event: each against the stored hash of the one before it, so
    // that the first changed event is the one named.
    QMap<qint64, std::pair<qint64, QString>> storedEvents;  // download id -> its event's id and details
    QSqlQuery q(d->db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, occurred_at, user_name, host, program_version, kind, address, details, hash "
                               "FROM audit_events WHERE id <= %1 ORDER BY id").arg(lastEvent))) {
        d->fail(q.lastError(), error);
        return result;
    }
    QString previous;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        const QString details = q.value(7).toString();
        const QByteArray hash = eventHash(previous, id, q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                          q.value(4).toString(), q.value(5).toString(), q.value(6).toLongLong(), details);
        previous = q.value(8).toString();
        ++result.eventsChecked;
        if (hex(hash) != previous)
            mismatch(QStringLiteral("audit event %1: its hash does not match its content and the event before it").arg(id));
        if (q.value(5).toString() == eventKindName(EventKind::DownloadStored)) {
            const qint64 download = qint64(QJsonDocument::fromJson(details.toUtf8()).object().value(QStringLiteral("downloadId")).toDouble());
            storedEvents.insert(download, {id, details});
        }
    }
    q.finish();

    // Each image against its hash, and each row against what its event recorded.
    if (!q.exec(QStringLiteral("SELECT %1 FROM downloads WHERE id <= %2 ORDER BY id").arg(QLatin1String(downloadColumns)).arg(lastDownload))) {
        d->fail(q.lastError(), error);
        return result;
    }
    while (q.next()) {
        const Download row = downloadFrom(q);
        ++result.downloadsChecked;
        const auto event = storedEvents.take(row.id);
        if (sha256(row.image) != row.sha256)
            mismatch(QStringLiteral("download %1: image hash differs").arg(row.id));
        else if (event.second.isEmpty())
            mismatch(QStringLiteral("download %1: no audit event records it").arg(row.id));
        else if (QString::fromUtf8(compactJson(downloadDetails(row.id, row.status, hex(row.sha256)))) != event.second)
            mismatch(QStringLiteral("download %1: differs from audit event %2").arg(row.id).arg(event.first));
    }
    for (auto it = storedEvents.cbegin(); it != storedEvents.cend() && it.key() <= lastDownload; ++it)
        mismatch(QStringLiteral("audit event %1: download %2 is missing").arg(it.value().first).arg(it.key()));
    return result;
}

} // namespace Archive
