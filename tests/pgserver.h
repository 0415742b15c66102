#ifndef VANTOREL_PGSERVER_H
#define VANTOREL_PGSERVER_H

// A PostgreSQL server of the test's own: initdb and pg_ctl of PostgreSQL 15 in a temporary
// directory owned by the postgres user (it runs as that user when the test runs as root),
// on 127.0.0.1 at a free port, its socket in that directory; stopped and removed with the
// object. Logins over TCP need the password.

#include <QTemporaryDir>

class PostgresServer
{
public:
    static constexpr const char *PASSWORD = "archive-secret";
    ~PostgresServer();
    bool start();                      // false with error() saying why
    QString error() const { return failure; }
    quint16 port() const { return serverPort; }
    QString url(const QString &database) const;   // postgresql://postgres:PASSWORD@127.0.0.1:PORT/DATABASE
    bool createDatabase(const QString &name);
    // SIGSTOP (true) or SIGCONT to the server and all its processes: a server gone silent.
    bool pause(bool stopped);

private:
    bool run(const QString &program, const QStringList &arguments);
    QTemporaryDir dir;
    QString failure;
    quint16 serverPort = 0;
    bool started = false;
};

#endif
