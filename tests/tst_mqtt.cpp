// The station over MQTT: Home Assistant's discovery configs, and vantorel-cli serve against a
// real mosquitto broker with simulated loggers on ptys.

#include "downloaddriver.h"
#include "mqttbroker.h"
#include "mqttmessages.h"
#include "quantities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

namespace {

const QString STATE = "vantorel/00012345/state", AVAILABILITY = "vantorel/00012345/availability",
              STATUS = "vantorel/station/st1/status";

std::unique_ptr<QProcess> startServe(const QStringList &args, const sim::PtyLogger &logger, const QString &directory,
                                     quint16 httpPort)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTOREL_EXTRA_PORTS"), logger.linkPath());
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(directory);
    process->start(QStringLiteral(VANTOREL_CLI), QStringList{"serve", "--interval", "1", "--listen",
                                                             QStringLiteral("127.0.0.1:%1").arg(httpPort), "--mqtt-station-id", "st1"} + args);
    return process;
}

QByteArray metrics(quint16 port)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    waitFor([reply] { return reply->isFinished(); }, 10000);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// The sample of `metric` (with its labels) in the exposition text.
double sample(const QByteArray &text, const QByteArray &metric)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(metric + ' '))
            return line.mid(metric.size() + 1).toDouble();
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
    // How Home Assistant classes each value, and the blocks every config carries.
    void discoveryConfigs_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("deviceClass");   // "-": none
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("stateClass");
        QTest::addColumn<bool>("diagnostic");
        QTest::addColumn<double>("state");          // the value 12.34 shown with the key's decimals
        QTest::newRow("temperature") << "t2" << "temperature" << "\u00B0C" << "measurement" << false << 12.3;
        QTest::newRow("humidity in %") << "humidity" << "humidity" << "%" << "measurement" << false << 12.3;
        QTest::newRow("power") << "activePower" << "power" << "W" << "measurement" << false << 12.3;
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
        Station::PortReading reading{"ttyUSB0", true, {}, {}, QDateTime::currentDateTimeUtc()};
        reading.status.address = 0x12345, reading.status.deviceType = 3, reading.status.version = 12;
        reading.status.usedBytes = 4004, reading.status.recordSize = 4, reading.status.freeMemoryPercent = 96;
        QStringList fromStatus;   // statusValues() gives those
        for (const LiveValue &v : statusValues({}))
            fromStatus << v.name;
        for (const Quantity &q : liveQuantities())
            if (!fromStatus.contains(q.name))
                reading.values.append({q.name, 12.34, q.unit, q.decimals, true});
        Station::MqttSettings settings;
        settings.stationId = "st1", settings.intervalMs = 2500, settings.discoveryPrefix = "ha";
        const QString id = "vantorel_00012345_" + key;
        QJsonObject config;
        for (const Station::MqttMessage &m : Station::discoveryConfigs(settings, reading))
            if (m.topic == "ha/sensor/" + id + "/config" && m.retained)
                config = QJsonDocument::fromJson(m.payload).object();
        QCOMPARE(config["unique_id"].toString(), id);
        QCOMPARE(config["state_topic"].toString(), STATE);
        QCOMPARE(templateKey(config), key);
        QFETCH(QString, deviceClass);
        QCOMPARE(config["device_class"].toString("-"), deviceClass);
        QFETCH(QString, unit);
        QCOMPARE(config["unit_of_measurement"].toString("-"), unit);
        QTEST(config["state_class"].toString(), "stateClass");
        QTEST(config["entity_category"].toString() == "diagnostic", "diagnostic");
        QCOMPARE(config["availability"].toArray(), (QJsonArray{QJsonObject{{"topic", STATUS}}, QJsonObject{{"topic", AVAILABILITY}}}));
        QCOMPARE(config["availability_mode"].toString(), "all");
        QCOMPARE(config["expire_after"].toInt(), 8);   // three intervals of 2.5 s at least
        const QJsonObject device = config["device"].toObject();
        QCOMPARE(device["identifiers"].toArray(), QJsonArray{"vantorel_00012345"});
        QCOMPARE(device["model"].toString(), "Temp/Hygro");
        QCOMPARE(device["sw_version"].toString(), "12");
        QCOMPARE(config["origin"].toObject()["name"].toString(), "VanTorel");
        const QJsonObject state = QJsonDocument::fromJson(Station::stateMessage(settings, reading).payload).object();
        QTEST(state[key].toDouble(), "state");
        settings.discoveryPrefix.clear();   // --mqtt-discovery-prefix none
        QVERIFY(Station::discoveryConfigs(settings, reading).isEmpty());
    }

    void serveFollowsItsLoggerOverMqtt()
    {
        ScratchDirectory dir;
        MqttBroker broker(dir.path());
        QVERIFY(broker.start());
        auto sub = std::make_unique<MqttSubscriber>(broker.port);
        const auto seen = [&](const QString &topic, const QByteArray &payload = {}, int timeoutMs = 30000) {
            return sub->waitFor([&](const SeenMessage &m) { return m.topic == topic && (payload.isEmpty() || m.payload == payload); },
                                timeoutMs);
        };
        auto logger = startLogger(dir.path(), frozenLogger(3, 4000));
        logger->withLogger([](sim::SimulatedLogger &l) { l.setLiveValue(0x40, QByteArray("\xDE\x17")); });
        const quint16 http = freeTcpPort();
        auto serve = startServe({"--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port), "--mqtt-keepalive", "5",
                                 "--mqtt-discovery-prefix", "ha"}, *logger, dir.path(), http);
        QVERIFY(seen(STATE));
        sub = std::make_unique<MqttSubscriber>(broker.port);   // one that gets the retained messages
        QVERIFY(seen(STATE));
        QVERIFY(waitFor([&] { return metrics(http).contains("vantorel_relative_humidity_ratio"); }));
        const QByteArray text = metrics(http);
        const QMap<QString, QByteArray> metricOf{{"temperature", "vantorel_temperature_celsius{channel=\"1\",serial=\"00012345\"}"},
                                                 {"humidity", "vantorel_relative_humidity_ratio{serial=\"00012345\"}"},
                                                 {"freeMemory", "vantorel_memory_free_ratio{serial=\"00012345\"}"},
                                                 {"recordsStored", "vantorel_records_stored{serial=\"00012345\"}"}};
        // Each config's template, applied to the state, gives what /metrics shows (in %, not a ratio).
        const QJsonObject state = QJsonDocument::fromJson(sub->last(STATE).payload).object();
        QStringList keys;
        for (const SeenMessage &m : sub->messages()) {
            const QJsonObject config = QJsonDocument::fromJson(m.payload).object();
            if (!m.topic.startsWith("ha/sensor/") || !m.retained || config["state_topic"] != STATE)
                continue;
            keys << templateKey(config);
            const double scale = config["unit_of_measurement"] == "%" ? 100 : 1;
            QCOMPARE(state[keys.last()].toDouble(), sample(text, metricOf.value(keys.last())) * scale);
        }
        keys.sort();
        QCOMPARE(keys, QStringList({"freeMemory", "humidity", "recordsStored", "temperature"}));
        QCOMPARE(state["temperature"].toDouble(), 21.5);
        QVERIFY(sub->last(STATUS).retained && sub->last(AVAILABILITY).retained);
        QCOMPARE(sub->last(STATUS).payload + sub->last(AVAILABILITY).payload, "onlineonline");

        // Only Home Assistant's birth brings the configs back, within 2 s.
        sub->clear();
        QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port), "-t", "ha/status", "-m", "offline"});
        QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port), "-t", "ha/other", "-m", "online"});
        QVERIFY(waitFor([&] {
            const QList<SeenMessage> all = sub->messages();
            return std::count_if(all.begin(), all.end(), [](const SeenMessage &m) { return m.topic == STATE; }) >= 3;
        }));
        QVERIFY(!seen("ha/sensor/vantorel_00012345_humidity/config", {}, 0));
        QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port), "-t", "ha/status", "-m", "online"});
        QVERIFY(seen("ha/sensor/vantorel_00012345_humidity/config", {}, 5000));

        // A logger falling silent is offline within two intervals, and back when it answers.
        logger->withLogger([](sim::SimulatedLogger &l) { l.faults().silent = true; });
        QVERIFY(seen(AVAILABILITY, "offline"));
        sub->clear();
        logger->withLogger([](sim::SimulatedLogger &l) { l.faults().silent = false; });
        QVERIFY(seen(AVAILABILITY, "online"));

        // A new broker knows nothing: the station publishes everything again once it is back.
        broker.stop();
        QVERIFY(broker.start());
        sub = std::make_unique<MqttSubscriber>(broker.port);
        QVERIFY(seen("ha/sensor/vantorel_00012345_temperature/config", {}, 60000));
        QVERIFY(seen(STATE) && seen(AVAILABILITY, "online") && seen(STATUS, "online"));
        QVERIFY(metrics(http).contains("vantorel_up{"));

        // Killed, the station's will tells it within 1.5 keep-alives (5 s).
        QElapsedTimer clock;
        clock.start();
        serve->kill();
        QVERIFY(seen(STATUS, "offline", 11000));
        QVERIFY2(clock.elapsed() < 11000, qPrintable(QString::number(clock.elapsed())));
    }

    void brokerAccess_data()
    {
        QTest::addColumn<QByteArray>("config");     // DIR: the scratch directory, TLSPORT: a free port
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("told");          // on standard error; empty: the station connects
        QTest::newRow("TLS with a CA file")
            << QByteArray("listener TLSPORT 127.0.0.1\ncafile DIR/ca.crt\ncertfile DIR/server.crt\nkeyfile DIR/server.key\n")
            << "mqtts://localhost:TLSPORT" << QStringList{"--mqtt-ca", "ca.crt"} << "";
        QTest::newRow("password from a file") << QByteArray("password_file DIR/passwords\n") << "mqtt://vt@127.0.0.1:PORT"
                                              << QStringList{"--mqtt-password-file", "pw"} << "";
        QTest::newRow("wrong password") << QByteArray("password_file DIR/passwords\n") << "mqtt://vt:wrong@127.0.0.1:PORT"
                                        << QStringList{} << "refused the connection: Connection Refused: not authorised.";
        QTest::newRow("no broker") << QByteArray() << "mqtt://127.0.0.1:TLSPORT" << QStringList{} << "cannot reach the MQTT broker";
    }

    void brokerAccess()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, url);
        QFETCH(QStringList, options);
        QFETCH(QString, told);
        ScratchDirectory dir;
        const QString tlsPort = QString::number(freeTcpPort());
        QVERIFY(QProcess::execute("bash", {"-c", "(cd " + dir.path() + " && printf 'secret\\n' > pw && mosquitto_passwd -c -b passwords vt secret"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=ca"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost"
            " && printf 'subjectAltName=DNS:localhost' > san && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key"
            " -CAcreateserial -out server.crt -days 2 -extfile san) >/dev/null 2>&1"}) == 0);
        MqttBroker broker(dir.path(), config.replace("DIR", dir.path().toUtf8()).replace("TLSPORT", tlsPort.toUtf8()));
        QVERIFY(broker.start());
        MqttSubscriber sub(broker.port, {"-u", "vt", "-P", "secret"});
        auto logger = startLogger(dir.path(), frozenLogger(3, 4000));
        const quint16 http = freeTcpPort();
        url.replace("TLSPORT", tlsPort).replace("PORT", QString::number(broker.port));
        auto serve = startServe(QStringList{"--mqtt", url} + options, *logger, dir.path(), http);
        if (told.isEmpty()) {
            QVERIFY(sub.waitFor([](const SeenMessage &m) { return m.topic == STATUS && m.payload == "online"; }));
            QVERIFY(sub.waitFor([](const SeenMessage &m) { return m.topic == AVAILABILITY && m.payload == "online"; }));
        }
        // Whatever becomes of MQTT, /metrics serves.
        QVERIFY(waitFor([&] { return metrics(http).contains("vantorel_up{"); }, 30000));
        QByteArray err;
        QVERIFY(waitFor([&] { return (err += serve->readAllStandardError()).contains(told.toUtf8()); }));
        serve->terminate();
        QVERIFY(serve->waitForFinished(10000));
        QCOMPARE(serve->exitCode(), 0);
        if (told.isEmpty())   // a clean stop is told by the station itself
            QVERIFY(sub.waitFor([](const SeenMessage &m) { return m.topic == STATUS && m.payload == "offline"; }, 5000));
    }
};

QTEST_GUILESS_MAIN(tst_Mqtt)
#include "tst_mqtt.moc"
