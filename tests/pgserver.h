#ifndef VANTOREL_PGSERVER_H
#define VANTOREL_PGSERVER_H

// A PostgreSQL server of the test's own: initdb and pg_ctl of PostgreSQL 15 in a temporary
// directory owned by the postgres user (it runs as that user when the test runs as root),
// on 127.0.0.1 at a free port, its socket in that directory; stopped and removed with the
// object. Logins over TCP need the password. Two roles as a site sets them up: OWNER owns each
// database made here, APP is the program's login, which may only read and add rows once
// `archive init` has granted it that.

#include <QTemporaryDir>

class PostgresServer
{
public:
    static constexpr const char *PASSWORD = "archive-secret";   // of every role
    static constexpr const char *OWNER = "vantorel_owner", *APP = "vantorel_app";
    ~PostgresServer();
    bool start();                      // false with error() saying why
    QString error() const { return failure; }
    quint16 port() const { return serverPort; }
    // postgresql://ROLE:PASSWORD@127.0.0.1:PORT/DATABASE, as APP or as OWNER
    QString url(const QString &database, const char *role = APP) const;
    bool createDatabase(const QString &name);   // empty, owned by OWNER
    // Stopped (false) or started again, its databases kept: a server that cannot be reached.
    bool setRunning(bool on);
    // SIGSTOP (true) or SIGCONT to the server and all its processes: a server gone silent.
    bool pause(bool stopped);

private:
    bool run(const QString &program, const QStringList &arguments);
    bool psql(const QString &statement);
    QTemporaryDir dir;
    QString failure;
    quint16 serverPort = 0;
    bool started = false;
};

#endif
