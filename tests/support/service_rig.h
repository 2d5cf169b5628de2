// SPDX-License-Identifier: MIT
#pragma once

#include "line_trace.h"
#include "modem_inputs.h"
#include "modem_log.h"
#include "mqtt_broker.h"
#include "notify_socket.h"
#include "panel_environment.h"
#include "pseudo_terminal.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// kambulotd as systemd runs it, for a test: port 1 a pseudo-terminal given modem lines by the
// modem shim (which logs every change of an output), a private broker with a client that hears
// everything, a notification socket with a watchdog, and the unit's runtime and state
// directories, all in a directory of the test's own. Started, stopped and killed as often as a
// test needs: each process is one run of the service.
struct ServiceRig {
    // Another rig's broker may be shared (two services on one id): its port.
    explicit ServiceRig(const QString &mqttId = QStringLiteral("rig"), int sharedBroker = 0)
        : id(mqttId), ownBroker(sharedBroker ? nullptr : std::make_unique<Broker>(dir.path())),
          brokerPort(sharedBroker ? sharedBroker : ownBroker->port()), client(brokerPort)
    {}
    ~ServiceRig()
    {
        // A test that failed half-way leaves no service behind.
        service.kill();
        service.waitForFinished(60000);
    }

    QTemporaryDir dir;
    PseudoTerminal pty;
    QString id;
    std::unique_ptr<Broker> ownBroker;
    int brokerPort;
    BrokerClient client;
    NotifySocket notify{dir.filePath("notify")};
    QString runtime = dir.filePath("runtime");
    QString state = dir.filePath("state");
    ModemLog log{dir.filePath("modem.log")};
    QProcess service;
    QString said;                     // this run's standard error, as far as read
    QString device = pty.slavePath(); // what RS232_COM1 names
    QStringList environment;          // more of it, as "NAME=value"; "NAME=" removes one
    bool preloadDiskShim = false;     // the disk shim beside the modem shim
    bool withMqtt = true;             // on the broker (or with no network door at all)
    // The inputs as a driver with change events shows them, when driveInputs is set.
    bool driveInputs = false;
    ModemInputs inputs{(QDir(dir.path()).mkdir("inputs"), dir.path() + "/inputs/lines")};

    QString topic(const QString &path) const
    {
        return QStringLiteral("kambulot/%1/%2").arg(id, path);
    }

    // Starts a run with these options (the broker's given); true once it has said READY=1.
    bool start(const QStringList &options)
    {
        if (!dir.isValid() || !pty.isValid() || (ownBroker && !ownBroker->isRunning()) ||
            !notify.isValid() || !QDir().mkpath(runtime) || !QDir().mkpath(state))
            return false;
        // Once: subscribed again, the broker would hand over what earlier runs left retained.
        if (!listening && !QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000))
            return false;
        listening = true;
        QProcessEnvironment env = panelEnvironment();
        env.insert("RS232_COM1", device);
        env.insert("LD_PRELOAD",
                   preloadDiskShim ? QStringLiteral(MODEM_SHIM " " DISK_SHIM) : MODEM_SHIM);
        env.insert("KAMBULOT_MODEM_PTYS", pty.slavePath());
        env.insert("KAMBULOT_MODEM_LOG", dir.filePath("modem.log"));
        env.insert("NOTIFY_SOCKET", notify.path());
        env.insert("WATCHDOG_USEC", "5000000");
        env.insert("RUNTIME_DIRECTORY", runtime);
        env.insert("STATE_DIRECTORY", state);
        env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
        if (driveInputs)
            env.insert("KAMBULOT_MODEM_INPUTS", inputs.path());
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        for (const QString &variable : environment) {
            if (variable.endsWith('='))
                env.remove(variable.chopped(1));
            else
                env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        }
        service.setProcessEnvironment(env);
        said.clear();
        client.forget(); // only this run's words from here on
        readies = notify.count("READY=1");
        service.start(
            KAMBULOTD_EXECUTABLE,
            (withMqtt ? QStringList{"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(brokerPort),
                                    "--mqtt-id", id}
                      : QStringList{}) +
                options);
        if (!service.waitForStarted(60000))
            return false;
        m_pid = service.processId();
        return QTest::qWaitFor([&] { return notify.count("READY=1") > readies || !alive(); },
                               60000) &&
               alive();
    }
    // Starts a run and waits until its port is open and it holds its id on the broker: its
    // commands act.
    bool startOpen(const QStringList &options)
    {
        return start(options) && until("status", "COM OPEN") &&
               until("port/availability", "online");
    }
    bool alive() const { return service.state() == QProcess::Running; }
    // This run's process, also once it has ended.
    qint64 pid() const { return m_pid; }
    // Everything it said so far.
    QString output()
    {
        said += QString::fromLocal8Bit(service.readAllStandardError());
        return said;
    }
    // Whether it has said this by now, waiting for it while it runs.
    bool says(const QString &line)
    {
        return QTest::qWaitFor([&] { return output().contains(line) || !alive(); }, 60000) &&
               output().contains(line);
    }
    // Waits for a topic's last payload from this run; false if the service ended first.
    bool until(const QString &path, const QByteArray &payload)
    {
        const auto got = [&] {
            const auto last = client.last(topic(path));
            return last && last->payload == payload;
        };
        return QTest::qWaitFor([&] { return got() || !alive(); }, 60000) && got();
    }
    // Waits until the output has this level, as this run left it.
    bool line(const QString &output, const QString &level)
    {
        return QTest::qWaitFor([&] { return log.levels().value(output) == level || !alive(); },
                               60000) &&
               log.levels().value(output) == level;
    }
    // Waits for this many more watchdog pings than there were: ticks that went by.
    bool ticks(int more)
    {
        const qsizetype before = notify.count("WATCHDOG=1");
        return QTest::qWaitFor(
                   [&] { return notify.count("WATCHDOG=1") >= before + more || !alive(); },
                   120000) &&
               alive();
    }
    void command(const QString &relay, const QByteArray &payload)
    {
        client.publish(topic(QStringLiteral("relay/%1/set").arg(relay)), payload);
    }
    // SIGTERM: its close sequence, status 0.
    bool stop()
    {
        service.terminate();
        const bool ended = service.waitForFinished(60000);
        output();
        return ended && service.exitStatus() == QProcess::NormalExit && service.exitCode() == 0;
    }
    // SIGKILL, as the OOM killer or systemctl kill --kill-whom=main does: its guardian clears
    // the lines.
    bool kill()
    {
        if (::kill(pid_t(pid()), SIGKILL) != 0 || !service.waitForFinished(60000))
            return false;
        output();
        return QTest::qWaitFor([&] { return log.levels() == ModemLog::allOff(); }, 60000);
    }
    // The state of the run and its last words, for a failure's message.
    QString why()
    {
        return QStringLiteral("service %1; status/reason: %2\nits log:\n%3\nlines: %4")
            .arg(alive() ? "running" : "ended")
            .arg(QString::fromUtf8(client.payload(topic("status/reason"))))
            .arg(output().right(3000))
            .arg(log.records().mid(log.records().size() - 12).join(" | "));
    }
    // The outputs this run switched, as "<line> <on|off>", in order.
    QStringList made() const { return log.by(pid()); }

private:
    qsizetype readies = 0;
    qint64 m_pid = 0;
    bool listening = false;
};
