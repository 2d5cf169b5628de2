// SPDX-License-Identifier: MIT
// The panel's D-Bus interface end to end: the real program on a private session bus (ctest runs
// this under dbus-run-session), every port on the loopback plug, driven as a script would.
#include "support/line_trace.h"
#include "support/panel_environment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

constexpr const char *kPath = "/org/kambulot/Kambulot";
constexpr const char *kInterface = "org.kambulot.Kambulot.Panel";

// One running panel, reached through its own bus name; its line trace and every property change
// it announces are collected.
class Panel : public QObject {
    Q_OBJECT

public:
    Panel()
    {
        QProcessEnvironment env = panelEnvironment();
        env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
        m_process.setProcessEnvironment(env);
        m_process.start(KAMBULOT_EXECUTABLE, {"-platform", "offscreen"});
    }
    ~Panel() override
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString service() const
    {
        return QStringLiteral("org.kambulot.Kambulot.Instance%1").arg(m_process.processId());
    }
    bool waitUntilOnTheBus()
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (!QTest::qWaitFor([&] { return bus->isServiceRegistered(service()).value(); }, 20000))
            return false;
        return QDBusConnection::sessionBus().connect(
                   service(), kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                   SLOT(propertiesChanged(QString, QVariantMap, QStringList))) &&
               QDBusConnection::sessionBus().connect(service(), kPath, kInterface, "InputChanged",
                                                     this,
                                                     SLOT(inputChanged(QString, bool, qulonglong)));
    }
    QDBusMessage call(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service(), kPath, kInterface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    }
    QVariant property(const QString &name)
    {
        QDBusInterface properties(service(), kPath, "org.freedesktop.DBus.Properties");
        const QDBusReply<QDBusVariant> reply = properties.call("Get", kInterface, name);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }
    // Each input change signalled, as "<input> <on|off> <count>".
    QStringList inputChanges() const { return m_inputChanges; }
    // The last value announced for a property.
    QVariant announced(const QString &name) const { return m_announced.value(name); }
    QStringList trace()
    {
        m_trace += QString::fromLocal8Bit(m_process.readAllStandardError());
        return lineTrace(m_trace);
    }

    QProcess m_process;

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &)
    {
        if (interface == QLatin1String(kInterface))
            m_announced.insert(changed);
    }
    void inputChanged(const QString &input, bool active, qulonglong count)
    {
        m_inputChanges << QStringLiteral("%1 %2 %3").arg(input, active ? "on" : "off").arg(count);
    }

private:
    QVariantMap m_announced;
    QStringList m_inputChanges;
    QString m_trace;
};

} // namespace

class TestPanelBus : public QObject {
    Q_OBJECT

private slots:
    void scriptDrivesTheWindow();
    void refusesWhatIsNotThere_data();
    void refusesWhatIsNotThere();
    void twoInstancesBothReachable();
    void plainNamePassesToTheNextPanel();
};

void TestPanelBus::scriptDrivesTheWindow()
{
    Panel panel;
    QVERIFY(panel.waitUntilOnTheBus());
    QCOMPARE(panel.property("Status").toString(), QString("NOT OPEN"));

    // Typed and pressed as a person would; the status follows at once.
    QCOMPARE(panel.call("SetSelectorText", {"port", "2 COM2"}).type(), QDBusMessage::ReplyMessage);
    panel.call("Open");
    QTRY_COMPARE(panel.announced("Status").toString(), QString("COM OPEN"));
    QCOMPARE(panel.property("Port").toInt(), 2);
    QCOMPARE(panel.property("Guarded").toBool(), true); // the loopback plug needs no guard

    // The relay follows its switch at the next tick, as after a click, and the inputs of the
    // loopback plug follow DTR: the script waits for the signal instead of polling.
    panel.call("SetSwitch", {"A", true});
    QCOMPARE(panel.property("SwitchA").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(panel.announced("RelayA").toString(), QString("ZAPNUTO"), 5000);
    QCOMPARE(panel.announced("DSR").toBool(), true);
    QCOMPARE(panel.announced("DCD").toBool(), true);
    QCOMPARE(panel.announced("RI").toBool(), true);
    QVERIFY(panel.trace().contains("DTR(2, 1)"));
    // Each input that became active is signalled with its count: the plug has no change
    // events, so they come with the tick.
    QTRY_COMPARE(panel.inputChanges(), QStringList({"DSR on 1", "DCD on 1", "RI on 1"}));

    // Quit presses "Ukončit program": the close sequence runs once and the program ends.
    QCOMPARE(panel.call("Quit").type(), QDBusMessage::ReplyMessage);
    QVERIFY(panel.m_process.waitForFinished(10000));
    QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.m_process.exitCode(), 0);
    const QStringList trace = panel.trace();
    QVERIFY2(endsWithOneCloseSequence(trace, 2, "loopback"), qPrintable(trace.join('\n')));
}

void TestPanelBus::refusesWhatIsNotThere_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("relay D") << "SetSwitch" << QVariantList{"D", true};
    QTest::newRow("selector speed") << "SetSelectorText" << QVariantList{"speed", "9600"};
}

void TestPanelBus::refusesWhatIsNotThere()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);

    Panel panel;
    QVERIFY(panel.waitUntilOnTheBus());
    const QDBusMessage reply = panel.call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(panel.property("Status").toString(), QString("NOT OPEN")); // nothing else happened
}

void TestPanelBus::twoInstancesBothReachable()
{
    Panel first;
    QVERIFY(first.waitUntilOnTheBus());
    Panel second;
    QVERIFY(second.waitUntilOnTheBus());

    // The plain name stays with the first; each is reached under its own.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QCOMPARE(bus->serviceOwner("org.kambulot.Kambulot").value(),
             bus->serviceOwner(first.service()).value());
    second.call("Open");
    QCOMPARE(second.property("Status").toString(), QString("COM OPEN"));
    QCOMPARE(first.property("Status").toString(), QString("NOT OPEN"));
}

void TestPanelBus::plainNamePassesToTheNextPanel()
{
    // Two panels run; when the first quits, the plain name is the second's at once, without a
    // third panel to take it.
    Panel first;
    QVERIFY(first.waitUntilOnTheBus());
    Panel second;
    QVERIFY(second.waitUntilOnTheBus());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QString secondOwner = bus->serviceOwner(second.service()).value();
    QCOMPARE(bus->serviceOwner("org.kambulot.Kambulot").value(),
             bus->serviceOwner(first.service()).value());

    QCOMPARE(first.call("Quit").type(), QDBusMessage::ReplyMessage);
    QVERIFY(first.m_process.waitForFinished(10000));
    QTRY_COMPARE(bus->serviceOwner("org.kambulot.Kambulot").value(), secondOwner);
    QDBusInterface plain("org.kambulot.Kambulot", kPath, "org.freedesktop.DBus.Properties");
    const QDBusReply<QDBusVariant> status = plain.call("Get", kInterface, "Status");
    QVERIFY(status.isValid());
    QCOMPARE(status.value().variant().toString(), QString("NOT OPEN"));
}

QTEST_GUILESS_MAIN(TestPanelBus)
#include "tst_panel_bus.moc"
