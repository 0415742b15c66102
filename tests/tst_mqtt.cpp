// The station over MQTT: Home Assistant's discovery configs, and vantorel-cli serve against a
// real mosquitto broker with a simulated logger on a pty.

#include "downloaddriver.h"
#include "mqttmessages.h"
#include "quantities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

const QString STATE = "vantorel/00012345/state", AVAILABILITY = "vantorel/00012345/availability",
              STATUS = "vantorel/station/st1/status";

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A mosquitto of the test's own; `extra` adds to its configuration. Started again, it has
// forgotten every retained message.
struct Broker {
    Broker(const QString &dir, const QByteArray &extra = {}) : conf(dir + "/mosquitto.conf")
    {
        // As root, mosquitto would become a user who cannot read the test's files.
        QFile file(conf);
        file.open(QIODevice::WriteOnly);
        file.write("user root\nlistener " + QByteArray::number(port) + " 127.0.0.1\n"
                   + (extra.contains("password_file") ? "" : "allow_anonymous true\n") + extra);
    }
    ~Broker() { stop(); }
    bool start()
    {
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStandardPaths::findExecutable("mosquitto", {"/usr/sbin"}), {"-c", conf});
        return waitFor([this] { QTcpSocket s; s.connectToHost(QHostAddress::LocalHost, port); return s.waitForConnected(200); });
    }
    void stop() { process.kill(), process.waitForFinished(); }
    QProcess process;
    const quint16 port = freePort();
    const QString conf;
};

struct Seen {
    QString topic;
    QByteArray payload;
    bool retained = false;
};

// mosquitto_sub on every topic, keeping what it received.
struct Subscriber {
    explicit Subscriber(quint16 port, const QStringList &extra = {})
    {
        process.start("mosquitto_sub", QStringList{"-p", QString::number(port), "-t", "#", "-F", "%r %t %p"} + extra);
    }
    ~Subscriber() { process.kill(), process.waitForFinished(); }
    const QList<Seen> &all()
    {
        for (QByteArray line; process.canReadLine();) {
            line = process.readLine().chopped(1);
            const int space = int(line.indexOf(' ', 2));
            seen.append({QString::fromUtf8(line.mid(2, space - 2)), line.mid(space + 1), line.startsWith('1')});
        }
        return seen;
    }
    // The newest message on `topic` (with that payload, when given); an empty topic when none came.
    Seen last(const QString &topic, const QByteArray &payload = {})
    {
        for (auto it = all().crbegin(); it != seen.crend(); ++it)
            if (it->topic == topic && (payload.isEmpty() || it->payload == payload))
                return *it;
        return {};
    }
    bool waitFor(const QString &topic, const QByteArray &payload = {}, int ms = 30000)
    {
        return ::waitFor([&] { return !last(topic, payload).topic.isEmpty(); }, ms);
    }
    QProcess process;
    QList<Seen> seen;
};

std::unique_ptr<QProcess> startServe(const QStringList &mqtt, const sim::PtyLogger &logger, const QString &dir, quint16 http)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTOREL_EXTRA_PORTS", logger.linkPath());
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(dir);
    process->start(VANTOREL_CLI, QStringList{"serve", "--interval", "1", "--listen", QStringLiteral("127.0.0.1:%1").arg(http),
                                             "--mqtt-station-id", "st1", "--mqtt"} + mqtt);
    return process;
}

QByteArray metrics(quint16 port)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)))));
    waitFor([&] { return reply->isFinished(); });
    return reply->readAll();
}

// The sample of the first line starting so.
double sample(const QByteArray &text, const QByteArray &start)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(start))
            return line.mid(line.lastIndexOf(' ') + 1).toDouble();
    return qQNaN();
}

QString templateKey(const QJsonObject &config)
{
    return config["value_template"].toString().section("value_json.", 1).section(' ', 0, 0);
}

} // namespace

class tst_Mqtt : public QObject
{
    Q_OBJECT

private slots:
    // How Home Assistant classes each value, and what every config carries.
    void discoveryConfigs_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("deviceClass");   // "-": none
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("stateClass");
        QTest::addColumn<bool>("diagnostic");
        QTest::addColumn<double>("state");          // 12.34 as the window shows it
        QTest::newRow("temperature") << "t2" << "temperature" << "\u00B0C" << "measurement" << false << 12.3;
        QTest::newRow("humidity in %") << "humidity" << "humidity" << "%" << "measurement" << false << 12.3;
        QTest::newRow("power factor") << "powerFactor" << "power_factor" << "-" << "measurement" << false << 12.34;
        QTest::newRow("pulses") << "pulses" << "-" << "-" << "total_increasing" << false << 12.0;
        QTest::newRow("lamp-on time") << "totalOnTime" << "duration" << "s" << "total_increasing" << false << 12.0;
        QTest::newRow("battery") << "batteryVoltage" << "voltage" << "V" << "measurement" << true << 12.3;
        QTest::newRow("free memory") << "freeMemory" << "-" << "%" << "measurement" << true << 96.0;
        QTest::newRow("records stored") << "recordsStored" << "-" << "-" << "measurement" << true << 1001.0;
    }

    void discoveryConfigs()
    {
        QFETCH(QString, key);
        Station::PortReading reading;
        reading.port = "ttyUSB0", reading.up = true;
        reading.status.address = 0x12345, reading.status.deviceType = 3, reading.status.version = 12;
        reading.status.usedBytes = 4004, reading.status.recordSize = 4, reading.status.freeMemoryPercent = 96;
        for (const Quantity &q : liveQuantities().mid(0, liveQuantities().size() - statusValues({}).size()))
            reading.values.append({q.name, 12.34, q.unit, q.decimals, true});
        Station::MqttSettings settings;
        settings.stationId = "st1", settings.intervalMs = 2500, settings.discoveryPrefix = "ha";
        QJsonObject config;
        for (const Station::MqttMessage &m : Station::discoveryConfigs(settings, reading))
            if (m.topic == "ha/sensor/vantorel_00012345_" + key + "/config" && m.retained)
                config = QJsonDocument::fromJson(m.payload).object();
        QCOMPARE(config["unique_id"].toString(), "vantorel_00012345_" + key);
        QCOMPARE(templateKey(config), key);
        QTEST(config["device_class"].toString("-"), "deviceClass");
        QTEST(config["unit_of_measurement"].toString("-"), "unit");
        QTEST(config["state_class"].toString(), "stateClass");
        QTEST(config["entity_category"].toString() == "diagnostic", "diagnostic");
        QCOMPARE(config["state_topic"].toString(), STATE);
        QCOMPARE(config["availability"].toArray(), (QJsonArray{QJsonObject{{"topic", STATUS}}, QJsonObject{{"topic", AVAILABILITY}}}));
        QCOMPARE(config["availability_mode"].toString(), "all");
        QCOMPARE(config["expire_after"].toInt(), 8);   // three intervals of 2.5 s at least
        QCOMPARE(config["device"].toObject(), (QJsonObject{{"identifiers", QJsonArray{"vantorel_00012345"}}, {"name", "Temp/Hygro 00012345"},
                                                           {"model", "Temp/Hygro"}, {"sw_version", "12"}, {"manufacturer", "VanTorel"}}));
        QCOMPARE(config["origin"].toObject()["name"].toString(), "VanTorel");
        QTEST(QJsonDocument::fromJson(Station::stateMessage(settings, reading).payload)[key].toDouble(), "state");
        settings.discoveryPrefix.clear();   // --mqtt-discovery-prefix none
        QVERIFY(Station::discoveryConfigs(settings, reading).isEmpty());
    }

    void serveFollowsItsLoggerOverMqtt()
    {
        ScratchDirectory dir;
        Broker broker(dir.path());
        QVERIFY(broker.start());
        auto logger = startLogger(dir.path(), frozenLogger(3, 4000));
        logger->withLogger([](sim::SimulatedLogger &l) { l.setLiveValue(0x40, QByteArray("\xDE\x17")); });
        const quint16 http = freePort();
        auto serve = startServe({QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port), "--mqtt-discovery-prefix", "ha"},
                                *logger, dir.path(), http);
        auto sub = std::make_unique<Subscriber>(broker.port);
        QVERIFY(sub->waitFor(STATE));
        sub = std::make_unique<Subscriber>(broker.port);   // joining late: what is retained comes first
        QVERIFY(sub->waitFor(STATE) && waitFor([&] { return metrics(http).contains("vantorel_relative_humidity_ratio"); }));
        // Each config's template, applied to the state, gives what /metrics shows (in %, not as a ratio).
        const QByteArray text = metrics(http);
        const QJsonObject state = QJsonDocument::fromJson(sub->last(STATE).payload).object();
        const QMap<QString, QByteArray> metricOf{{"temperature", "vantorel_temperature_celsius{channel=\"1\""},
            {"humidity", "vantorel_relative_humidity_ratio{"}, {"freeMemory", "vantorel_memory_free_ratio{"}, {"recordsStored", "vantorel_records_stored{"}};
        QStringList keys;
        for (const Seen &m : sub->all()) {
            const QJsonObject config = QJsonDocument::fromJson(m.payload).object();
            if (!m.topic.startsWith("ha/sensor/") || !m.retained || config["state_topic"] != STATE)
                continue;
            keys << templateKey(config);
            const double scale = config["unit_of_measurement"] == "%" ? 100 : 1;
            QCOMPARE(state[keys.last()].toDouble(), sample(text, metricOf.value(keys.last(), "-")) * scale);
        }
        keys.sort();
        QCOMPARE(keys, QStringList({"freeMemory", "humidity", "recordsStored", "temperature"}));
        QCOMPARE(state["temperature"].toDouble(), 21.5);
        QVERIFY(sub->last(STATUS, "online").retained && sub->last(AVAILABILITY, "online").retained);

        // Home Assistant's birth, and only that, brings the configs back within 2 s.
        const QString config = "ha/sensor/vantorel_00012345_humidity/config";
        const auto publish = [&](const QString &topic, const QString &payload) {
            QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port), "-t", topic, "-m", payload});
        };
        sub->seen.clear();
        publish("ha/status", "offline");
        publish("ha/other", "online");
        QVERIFY(waitFor([&] {
            const QList<Seen> all = sub->all();
            return std::count_if(all.cbegin(), all.cend(), [&](const Seen &m) { return m.topic == STATE; }) >= 3;
        }));
        QVERIFY(sub->last(config).topic.isEmpty());
        publish("ha/status", "online");
        QVERIFY(sub->waitFor(config, {}, 5000));

        // A logger falling silent is offline within two intervals, and online when it answers again.
        logger->withLogger([](sim::SimulatedLogger &l) { l.faults().silent = true; });
        QVERIFY(sub->waitFor(AVAILABILITY, "offline"));
        sub->seen.clear();
        logger->withLogger([](sim::SimulatedLogger &l) { l.faults().silent = false; });
        QVERIFY(sub->waitFor(AVAILABILITY, "online"));

        // A new broker knows nothing: once it is back the station publishes everything again.
        broker.stop();
        QVERIFY(broker.start());
        sub = std::make_unique<Subscriber>(broker.port);
        QVERIFY(sub->waitFor(config, {}, 60000) && sub->waitFor(STATE) && sub->waitFor(AVAILABILITY, "online"));
        QVERIFY(sub->waitFor(STATUS, "online") && metrics(http).contains("vantorel_up{"));

        // Killed, the station's last will tells it (at most 1.5 keep-alives of 5 s later).
        serve->kill();
        QVERIFY(sub->waitFor(STATUS, "offline", 10000));
    }

    void brokerAccess_data()
    {
        QTest::addColumn<QByteArray>("config");   // DIR: the scratch directory; TLS: a free port
        QTest::addColumn<QStringList>("mqtt");
        QTest::addColumn<QString>("told");        // on standard error; empty: the station connects
        const QByteArray passwords = "password_file DIR/passwords\n";
        QTest::newRow("TLS with a CA file") << QByteArray("listener TLS 127.0.0.1\ncafile DIR/ca.crt\ncertfile DIR/server.crt\nkeyfile DIR/server.key\n")
                                            << QStringList{"mqtts://localhost:TLS", "--mqtt-ca", "ca.crt"} << "";
        QTest::newRow("password from a file") << passwords << QStringList{"mqtt://vt@127.0.0.1:PORT", "--mqtt-password-file", "pw"} << "";
        QTest::newRow("wrong password") << passwords << QStringList{"mqtt://vt:wrong@127.0.0.1:PORT"}
                                        << "refused the connection: Connection Refused: not authorised.";
        QTest::newRow("no broker") << QByteArray() << QStringList{"mqtt://127.0.0.1:TLS"} << "cannot reach the MQTT broker";
    }

    void brokerAccess()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, mqtt);
        QFETCH(QString, told);
        ScratchDirectory dir;
        const QString tls = QString::number(freePort());
        QCOMPARE(QProcess::execute("bash", {"-c", "(cd " + dir.path() + " && printf 'secret\\n' > pw && mosquitto_passwd -c -b passwords vt secret"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=ca"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost"
            " && printf subjectAltName=DNS:localhost > san && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key"
            " -CAcreateserial -out server.crt -days 2 -extfile san) >/dev/null 2>&1"}), 0);
        Broker broker(dir.path(), config.replace("DIR", dir.path().toUtf8()).replace("TLS", tls.toUtf8()));
        QVERIFY(broker.start());
        Subscriber sub(broker.port, {"-u", "vt", "-P", "secret"});
        auto logger = startLogger(dir.path(), frozenLogger(3, 4000));
        const quint16 http = freePort();
        mqtt.replaceInStrings("TLS", tls).replaceInStrings("PORT", QString::number(broker.port));
        auto serve = startServe(mqtt, *logger, dir.path(), http);
        QVERIFY(told.isEmpty() ? sub.waitFor(STATUS, "online") && sub.waitFor(AVAILABILITY, "online") : true);
        // Whatever becomes of MQTT, /metrics serves.
        QVERIFY(waitFor([&] { return metrics(http).contains("vantorel_up{"); }, 30000));
        QByteArray err;
        QVERIFY(waitFor([&] { return (err += serve->readAllStandardError()).contains(told.toUtf8()); }));
        // Told once, and counted each time.
        const double failures = sample(metrics(http), "vantorel_mqtt_errors_total ");
        QVERIFY2(told.isEmpty() ? failures == 0 : failures >= 1, qPrintable(QString::number(failures)));
        serve->terminate();
        QVERIFY(serve->waitForFinished(10000));
        QCOMPARE(serve->exitCode(), 0);
        // A clean stop is told by the station itself.
        QVERIFY(!told.isEmpty() || sub.waitFor(STATUS, "offline", 5000));
    }
};

QTEST_GUILESS_MAIN(tst_Mqtt)
#include "tst_mqtt.moc"
