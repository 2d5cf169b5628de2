// SPDX-License-Identifier: MIT
#include "relay_service.h"

#include "device_map.h"
#include "event_log.h"
#include "guardian_client.h"
#include "mqtt_door.h"
#include "service_manager.h"

#include <QCoreApplication>

#include <csignal>
#include <cstring>

namespace {

constexpr int kRetryMs = 2000;

} // namespace

RelayService::RelayService(RS232 &lines, const DeviceMap &devices, const StartOptions &options)
    : m_devices(devices), m_model([this] { m_logic.openPort(); },
                                  [this] { end(QStringLiteral("asked to quit over D-Bus")); }),
      m_logic(lines, m_model), m_inputs(lines, m_logic, options.debounceMs)
{
    for (size_t i = 0; i < options.selectorTexts.size(); ++i) {
        if (options.selectorTexts[i])
            m_model.setSelectorText(Selector(i), *options.selectorTexts[i]);
    }
    m_logic.setRules(options.rules);
    connect(&m_terminations, &TerminationSignals::received, this, [this](int signalNumber) {
        end(QStringLiteral("stopping on %1").arg(QString::fromLatin1(sigabbrev_np(signalNumber))));
    });
    connect(&m_model, &PanelFace::changed, this, &RelayService::watchStatus);

    // A tick that stops (hung, or the process stopped) stops the watchdog's pings, and systemd
    // ends the service, whose fatal-signal net then clears the lines.
    m_watchdog = ServiceManager::watchdogEnabled();
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &RelayService::tick);
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RelayService::tryOpen);
}

RelayService::~RelayService() = default;

void RelayService::start(std::unique_ptr<MqttDoor> mqtt)
{
    EventLog::say(EventLog::Info, QStringLiteral("started"));
    m_tick.start();
    tryOpen();
    m_bus = std::make_unique<PanelBus>(m_remote);
    m_mqtt = std::move(mqtt);
    if (m_mqtt) {
        connect(m_mqtt.get(), &MqttDoor::brokerChanged, this, [this](bool up) {
            m_brokerUp = up;
            ServiceManager::status(summary());
        });
        connect(m_mqtt.get(), &MqttDoor::failed, this,
                [this](const QString &reason) { end(QStringLiteral("MQTT: ") + reason, 1); });
    }
    ServiceManager::ready(summary());
}

void RelayService::tryOpen()
{
    if (m_ending)
        return;
    m_logic.openPort();
    if (m_logic.ComPort() == 0)
        m_retry.start();
}

void RelayService::keepRelays(const QString &directory, const RestoreAsked &asked,
                              const RelayRules &rules)
{
    m_keeper = std::make_unique<RelayKeeper>(directory.toStdString(), asked, rules);
}

void RelayService::restoreRelays()
{
    if (!m_keeper || m_restoreDecided || !m_logic.linesReady())
        return;
    // The open sequence has switched every output off; this tick switches these back on.
    m_restoreDecided = true;
    const RestoreDecision decision = m_keeper->atFirstOpen();
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        if (decision.on[size_t(relay)])
            m_model.setSwitch(relay, true);
    }
    m_restored = QString::fromStdString(decision.said);
    EventLog::say(decision.setAside ? EventLog::Warning : EventLog::Notice, m_restored);
    m_remote.setRestored(m_restored);
    ServiceManager::status(summary());
}

void RelayService::keepDriven()
{
    if (!m_keeper)
        return;
    std::array<std::optional<bool>, 3> driven;
    for (const Relay relay : {Relay::A, Relay::B, Relay::C})
        driven[size_t(relay)] = m_logic.relayState(relay);
    const int error = m_keeper->afterTick(driven);
    if (error && error != m_keepError)
        EventLog::say(EventLog::Warning, QStringLiteral("can't keep the relays' state: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(error))));
    m_keepError = error;
}

void RelayService::tick()
{
    restoreRelays();
    m_logic.pollTick();
    keepDriven();
    if (m_watchdog)
        ServiceManager::watchdog();
    sayGuardianChanges();
}

void RelayService::watchGuardian(const Guardian &guardian)
{
    m_guardian = &guardian;
    m_guardianPid = guardian.pid();
}

void RelayService::sayGuardianChanges()
{
    // The library notices a dead guardian where it asks it something (at most once a tick) and
    // starts another a few seconds later: both show here at the next tick.
    if (!m_guardian || m_guardian->pid() == m_guardianPid)
        return;
    const pid_t was = m_guardianPid;
    m_guardianPid = m_guardian->pid();
    if (m_guardianPid > 0)
        EventLog::say(EventLog::Notice,
                      QStringLiteral("guardian restarted (process %1)").arg(m_guardianPid));
    else
        EventLog::say(EventLog::Warning,
                      QStringLiteral("guardian lost (process %1); starting another").arg(was));
}

void RelayService::watchStatus()
{
    const QString status = m_model.statusCaption();
    const QString reason = m_model.statusReason();
    if (status == m_saidStatus && reason == m_saidReason)
        return;
    const int port = m_logic.ComPort();
    const bool open = status == QLatin1String(LineControl::kComOpen);
    if (open && m_saidStatus != status) {
        EventLog::say(EventLog::Notice,
                      QStringLiteral("port %1 opened on %2")
                          .arg(port)
                          .arg(QString::fromStdString(m_devices.lookup(port).device)));
    } else if (!open && reason != m_saidReason) {
        EventLog::say(EventLog::Error,
                      QStringLiteral("%1: %2; trying again every %3 s")
                          .arg(status, reason.isEmpty() ? QStringLiteral("no port") : reason)
                          .arg(kRetryMs / 1000));
    }
    if (open) {
        // What the open port's notice says anew: an unplugged adapter, guarded outputs …
        const QStringList before = m_saidReason.split('\n', Qt::SkipEmptyParts);
        const QStringList now = reason.split('\n', Qt::SkipEmptyParts);
        const auto unplugged = [](const QStringList &lines) {
            return !lines.filter(QStringLiteral("unplugged")).isEmpty();
        };
        for (const QString &line : now) {
            if (!before.contains(line))
                EventLog::say(line.contains(QLatin1String("unplugged")) ||
                                      line.contains(QLatin1String("not guarded"))
                                  ? EventLog::Warning
                                  : EventLog::Info,
                              line);
        }
        if (unplugged(before) && !unplugged(now))
            EventLog::say(EventLog::Notice,
                          QStringLiteral("port %1: the adapter is back").arg(port));
    }
    m_saidStatus = status;
    m_saidReason = reason;
    ServiceManager::status(summary());
}

QString RelayService::summary() const
{
    QString text = m_model.statusCaption();
    if (m_logic.ComPort() > 0)
        text += QStringLiteral(" on ") +
                QString::fromStdString(m_devices.lookup(m_logic.ComPort()).device);
    if (m_mqtt)
        text += m_brokerUp ? QStringLiteral(", broker connected")
                           : QStringLiteral(", broker not connected");
    if (!m_restored.isEmpty())
        text += QStringLiteral("; ") + m_restored;
    return text;
}

void RelayService::end(const QString &why, int status)
{
    if (m_ending)
        return;
    m_ending = true;
    EventLog::say(status == 0 ? EventLog::Notice : EventLog::Error, why);
    ServiceManager::stopping(why);
    // No tick after the close sequence has begun.
    m_tick.stop();
    m_retry.stop();
    // Dated now, so that a restart's restore counts the state's age from this stop.
    if (m_keeper)
        m_keeper->atStop();
    m_logic.closeDown();
    QCoreApplication::exit(status);
}
