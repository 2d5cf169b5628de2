// SPDX-License-Identifier: MIT
#include "relay_service.h"

#include "device_map.h"
#include "duration.h"
#include "emergency_clear.h"
#include "event_log.h"
#include "guardian_client.h"
#include "mqtt_door.h"
#include "process_gaps.h"
#include "release_lines.h"
#include "service_manager.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstring>

namespace {

// This is the single-shot retry's interval after a failed open. The error log shows it in whole
// seconds: 2000 / 1000 gives 2.
constexpr int kRetryMs = 2000;
// How long a stop waits, once the outputs are off, for the kept state to reach the disk.
constexpr std::chrono::milliseconds kStopWriteWait{2000};
// How long what the restore said stays in the status, unless a command settles it sooner.
constexpr int64_t kRestoreSaidMs = kRestoreConfirmedAfterMs;

} // namespace

// The model's two callbacks capture this object: one tries the open again, the other ends the
// service. Members are built in their declaration order, so m_roads and m_remote, which are set up
// in the class, see m_logic and m_inputs already built.
RelayService::RelayService(RS232 &lines, const DeviceMap &devices, const StartOptions &options)
    : m_lines(lines), m_devices(devices),
      m_model([this] { tryOpen(); }, [this] { end(QStringLiteral("asked to quit over D-Bus")); }),
      m_logic(lines, m_model, LineControl::Acting::AtOnce),
      m_inputs(lines, m_logic, options.debounceMs)
{
    // The selector texts are indexed in Selector order. Only the ones given as options are set;
    // the rest keep the model's defaults.
    for (size_t i = 0; i < options.selectorTexts.size(); ++i) {
        if (options.selectorTexts[i])
            m_model.setSelectorText(Selector(i), *options.selectorTexts[i]);
    }
    m_logic.setTiming(options.timing);
    // Without rules no RuleHand exists, and m_rules stays null; start() checks for that before
    // passing on the broker's state.
    if (!options.rules.empty()) {
        m_rules = std::make_unique<RuleHand>(options.rules, m_inputs, m_remote, m_logic);
        m_remote.setRules(QString::fromStdString(options.rules.text()));
    }
    // sigabbrev_np gives the name without its "SIG" prefix, so SIGTERM is logged as "stopping on
    // TERM".
    connect(&m_terminations, &TerminationSignals::received, this, [this](int signalNumber) {
        end(QStringLiteral("stopping on %1").arg(QString::fromLatin1(sigabbrev_np(signalNumber))));
    });
    // Every model change passes through watchStatus, which logs only what differs from what it
    // last said.
    connect(&m_model, &PanelFace::changed, this, &RelayService::watchStatus);

    // Each of the relays' deadlines wakes the loop when it falls due, and at no other time.
    connect(&m_remote, &PanelRemote::decided, this,
            [this] { m_deadline.setDeadline(m_logic.nextDeadline()); });
    // When the deadline falls due, the logic advances. Its next decision then re-arms the deadline
    // through the decided connection above.
    connect(&m_deadline, &DeadlineTimer::due, this, [this] { m_logic.advance(); });
    // Switching is recorded only when a keeper exists and no restore is running, so the restore's
    // own switching is never recorded as a command.
    connect(&m_remote, &PanelRemote::told, this, [this](int relay, bool on, bool byCommand) {
        if (m_keeper && !m_restoring)
            m_keeper->told(Relay(relay), on, byCommand);
    });
    connect(&m_remote, &PanelRemote::ended, this,
            [this](int relay, bool maxOn) { relayEnded(Relay(relay), maxOn); });

    // Nothing that came in while the process was stopped acts as it wakes; an OFF still does.
    ProcessGaps::watch();
    // Every command passes this gate. An empty answer lets it through, and any other answer is the
    // refusal. Off always passes. Other verbs are refused while ProcessGaps reports a fresh wake,
    // and the gap is given in whole seconds: 12500 ms shows as 12.
    m_remote.setGate([](PanelRemote::Verb verb) {
        const int64_t now = LineControl::bootClockMs();
        // The wake time is recorded before asking about the gap, so a command is the first to
        // notice a gap when it arrives before any tick does.
        ProcessGaps::awake(now);
        if (verb == PanelRemote::Verb::Off || !ProcessGaps::justWoke(now))
            return QString();
        return QStringLiteral("the service was not running for %1 s: what came in meanwhile "
                              "is dropped")
            .arg(ProcessGaps::lastGapMs() / 1000);
    });
    // A tick that stops (hung, or the process stopped) stops the watchdog's pings, and systemd
    // ends the service, whose fatal-signal net then clears the lines.
    m_watchdog = ServiceManager::watchdogEnabled();
    // A precise timer keeps the one-second tick from drifting under Qt's coarse timer slack.
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(int(LineControl::kTickMs));
    connect(&m_tick, &QTimer::timeout, this, &RelayService::tick);
    // Each failed tryOpen starts this timer once, so retries keep going only while opens keep
    // failing.
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RelayService::tryOpen);
}

RelayService::~RelayService() = default;

void RelayService::start(std::unique_ptr<MqttDoor> mqtt)
{
    // The tick starts before the first open, so the watchdog is fed even while the port is
    // missing. systemd hears "ready" only after the doors exist.
    EventLog::say(EventLog::Info, QStringLiteral("started"));
    m_tick.start();
    tryOpen();
    m_bus = std::make_unique<PanelBus>(m_remote);
    m_mqtt = std::move(mqtt);
    if (m_mqtt) {
        // The broker's state reaches both the rules, which may act only while the door takes
        // commands, and the status line.
        connect(m_mqtt.get(), &MqttDoor::brokerChanged, this, [this](bool up) {
            m_brokerUp = up;
            if (m_rules)
                m_rules->setDoorTakesCommands(up);
            ServiceManager::status(summary());
        });
        // A failed MQTT door ends the whole service with exit status 1.
        connect(m_mqtt.get(), &MqttDoor::failed, this,
                [this](const QString &reason) { end(QStringLiteral("MQTT: ") + reason, 1); });
    }
    ServiceManager::ready(summary());
}

void RelayService::tryOpen()
{
    // After end() has begun, a retry or a request from the model must not open the port again.
    if (m_ending)
        return;
    m_logic.openPort();
    // A ComPort of 0 means no port is open, so the single-shot retry tries again in 2 s.
    if (m_logic.ComPort() == 0) {
        m_retry.start();
        return;
    }
    // For the unit's release step: this run opened a port, and its close sequence hasn't run.
    if (!m_directories.runtime.isEmpty()) {
        // The record reads "port 3 " followed by the device name. It is written without syncing
        // because the runtime directory is a tmpfs.
        const StateFile opened(m_directories.runtime.toStdString(), kOpenedRecord,
                               StateFile::Sync::No);
        const std::string device = m_devices.lookup(m_logic.ComPort()).device;
        // A failed write returns an errno value. It is only logged, and the open goes on.
        if (const int error =
                opened.write("port " + std::to_string(m_logic.ComPort()) + " " + device + "\n"))
            EventLog::say(EventLog::Warning,
                          QStringLiteral("can't note the open for the release step: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    // This runs after every successful open, but restoreRelays acts at most once, because it
    // returns once the keeper has decided.
    restoreRelays();
}

void RelayService::keepRelays(const ServiceDirectories &directories, const RestoreAsked &asked,
                              const RelayTiming &timing)
{
    // The same file name is used in the runtime directory and, when asked for, in the state
    // directory.
    const std::string name = "relays.state";
    m_runtimeRecord = std::make_unique<RuntimeRecord>(directories.runtime.toStdString(), name);
    // A durable record exists only for a restore across boots. Otherwise the keeper gets a null
    // pointer and uses the runtime record alone.
    if (asked.acrossBoots)
        m_durableRecord =
            std::make_unique<DurableRecord>(directories.state.toStdString(), name,
                                            [] { EmergencyClear::giveThreadAlternateStack(); });
    m_keeper = std::make_unique<RelayKeeper>(asked, timing, readSystemClocks, *m_runtimeRecord,
                                             m_durableRecord.get());
    m_keeper->load();
    // An earlier record the keeper set aside is reported once, as a warning.
    if (const std::string aside = m_keeper->takeSetAside(); !aside.empty())
        EventLog::say(EventLog::Warning, QString::fromStdString(aside));
}

void RelayService::restoreRelays()
{
    // With no keeper there is no restore. A decided keeper, or lines not ready yet, also returns
    // here, and the next open tries again.
    if (!m_keeper || m_keeper->decided() || !m_logic.linesReady())
        return;
    // The open sequence has switched every output off; these come back on at once.
    const int16_t port = int16_t(m_logic.ComPort());
    // The decision is made against both the device's name and the identity of the adapter now on
    // that port.
    const DeviceIdentity device{m_devices.lookup(port).device, m_lines.adapterIdentity(port)};
    const RestoreDecision decision = m_keeper->atFirstOpen(device);
    // This flag silences the told handler while the restore switches relays back on, so those
    // switches are not recorded as commands.
    m_restoring = true;
    for (const Relay relay : kRelays) {
        if (decision.on[indexOf(relay)])
            m_logic.restore(relay, decision.onTimeLeftMs[indexOf(relay)]);
    }
    m_restoring = false;
    m_restored = QString::fromStdString(decision.said);
    m_restoredAt = LineControl::bootClockMs();
    // The restore's words are a warning when either record was set aside, and a notice otherwise.
    EventLog::say(decision.setAsideRuntime || decision.setAsideDurable ? EventLog::Warning
                                                                       : EventLog::Notice,
                  m_restored);
    m_remote.setRestored(m_restored);
    ServiceManager::status(summary());
}

void RelayService::keepCounts(const ServiceDirectories &directories)
{
    m_counts = std::make_unique<KeptCounts>(directories.state.toStdString(),
                                            directories.runtime.toStdString(),
                                            [] { EmergencyClear::giveThreadAlternateStack(); });
    std::string problem;
    // Loading reports a problem in words and still returns counts. The inputs start from those
    // counts either way.
    const KeptCounts::Counts counts = m_counts->load(problem);
    if (!problem.empty())
        EventLog::say(
            EventLog::Warning,
            QStringLiteral("the inputs' kept counts: %1").arg(QString::fromStdString(problem)));
    m_inputs.startFrom(counts);
    // Counts that are all at their default values are not reported as a continuation.
    if (counts != KeptCounts::Counts{})
        EventLog::say(EventLog::Info,
                      QStringLiteral("the inputs' counts go on from %1")
                          .arg(QString::fromStdString(KeptCounts::text(counts)).trimmed()));
}

void RelayService::keepCountsNow()
{
    // Runs each tick, dated on the boot clock.
    m_counts->keep(m_inputs.counts(), LineControl::bootClockMs());
    const int error = m_counts->takeFailure();
    // The same error repeated each tick is logged once. A success resets m_countsError to 0, so
    // the next failure is logged again.
    if (error && error != m_countsError)
        EventLog::say(EventLog::Warning,
                      QStringLiteral("can't keep the inputs' counts: %1; the last kept stay")
                          .arg(QString::fromLocal8Bit(std::strerror(error))));
    m_countsError = error;
}

void RelayService::sayKeepingFailures()
{
    // The keeper's own failure comes first. The durable writer's failure is read only when the
    // keeper reports none.
    int error = m_keeper->takeFailure();
    if (!error && m_durableRecord)
        error = m_durableRecord->writer().takeFailure();
    if (error && error != m_keepError)
        EventLog::say(EventLog::Warning,
                      QStringLiteral("can't keep the relays' state: %1; nothing older is kept in "
                                     "its place")
                          .arg(QString::fromLocal8Bit(std::strerror(error))));
    if (error)
        m_keepError = error;
}

void RelayService::relayEnded(Relay relay, bool maxOn)
{
    // Only an end forced by the longest on-time is reported. A momentary relay's pulse ends this
    // way by design.
    if (!maxOn)
        return; // a momentary relay's pulse: what it is for
    // The text reads "relay <letter> switched off by itself …" with the limit written as a
    // duration. It goes to both the log and the remote.
    const QString text =
        QStringLiteral("relay %1 switched off by itself: on for its longest time (--max-on %2)")
            .arg(QLatin1Char(letterOf(relay)))
            .arg(QString::fromStdString(durationText(m_logic.timing().maxOnMs[indexOf(relay)])));
    EventLog::say(EventLog::Notice, text);
    m_remote.setHappened(text);
}

void RelayService::tick()
{
    // awake returns true when it finds a gap since the last call. The gap is then logged once, in
    // whole seconds.
    if (ProcessGaps::awake(LineControl::bootClockMs()))
        EventLog::say(EventLog::Warning,
                      QStringLiteral("not running for %1 s (stopped, or held up): what came in "
                                     "meanwhile is dropped, and the broker's id checked again")
                          .arg(ProcessGaps::lastGapMs() / 1000));
    m_logic.pollTick();
    if (m_keeper) {
        // The time left on each relay, in kRelays order, lets the keeper date what it keeps.
        std::array<int64_t, 3> left{};
        for (const Relay relay : kRelays)
            left[indexOf(relay)] = m_logic.onTimeLeft(relay);
        m_keeper->tick(left);
        sayKeepingFailures();
        // What the restore said goes from the status once it is settled.
        if (!m_restored.isEmpty() && !m_keeper->restoreUnconfirmed() &&
            LineControl::bootClockMs() - m_restoredAt >= kRestoreSaidMs) {
            m_restored.clear();
            m_remote.setRestored({});
            ServiceManager::status(summary());
        }
    }
    if (m_counts)
        keepCountsNow();
    // The watchdog is pinged only from the tick, so a stalled loop stops the pings.
    if (m_watchdog)
        ServiceManager::watchdog();
    sayGuardianChanges();
}

void RelayService::watchGuardian(const Guardian &guardian)
{
    // Only a pointer is kept, so the guardian must stay alive for as long as ticks run.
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
    // A positive pid is a new guardian. Otherwise the old guardian is gone, and its pid, kept in
    // was, is named in the warning.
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
    // An unchanged caption and reason give nothing new to say, and the systemd status also stays
    // as it is.
    if (status == m_saidStatus && reason == m_saidReason)
        return;
    const int port = m_logic.ComPort();
    const bool open = status == QLatin1String(LineControl::kComOpen);
    // The open is logged only on the change into the open caption, not on each later change of its
    // reason.
    if (open && m_saidStatus != status) {
        EventLog::say(EventLog::Notice,
                      QStringLiteral("port %1 opened on %2")
                          .arg(port)
                          .arg(QString::fromStdString(m_devices.lookup(port).device)));
    } else if (!open && reason != m_saidReason) {
        // A failure is logged only when its reason changes, so retries that fail the same way
        // every 2 s log once.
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
        // "The adapter is back" is logged when the last "unplugged" line disappears while the port
        // stays open.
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
    // The result looks like "<caption> on <device>, broker connected; <restore words>". Each part
    // appears only when it applies.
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
    // A second call, for example a signal arriving during the close, is ignored, and the first
    // reason and status stand.
    if (m_ending)
        return;
    m_ending = true;
    EventLog::say(status == 0 ? EventLog::Notice : EventLog::Error, why);
    ServiceManager::stopping(why);
    // No tick after the close sequence has begun, and the outputs go off before anything
    // waits for a disk.
    m_tick.stop();
    m_retry.stop();
    m_deadline.setDeadline(std::nullopt);
    // The on-times left are read before closeDown, since the close switches every output off.
    std::array<int64_t, 3> onTimeLeft{};
    for (const Relay relay : kRelays)
        onTimeLeft[indexOf(relay)] = m_logic.onTimeLeft(relay);
    m_logic.closeDown();
    // Its close sequence has run: nothing left for the release step.
    if (!m_directories.runtime.isEmpty())
        StateFile(m_directories.runtime.toStdString(), kOpenedRecord, StateFile::Sync::No).remove();
    // What the relays were told stays kept, dated now, and the counts as they stand; the disk
    // gets a bounded time for both together.
    const auto waitedUntil = std::chrono::steady_clock::now() + kStopWriteWait;
    // One deadline is shared by both writes: if the relays' state takes 1500 ms, the counts get
    // 500 ms. left() never goes below zero.
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            waitedUntil - std::chrono::steady_clock::now()));
    };
    if (m_keeper) {
        m_keeper->atStop(onTimeLeft);
        // If the durable write is not done in the time left, a warning is logged and the service
        // ends without it.
        if (m_durableRecord && !m_durableRecord->writer().waitIdle(left()))
            EventLog::say(EventLog::Warning,
                          QStringLiteral("the relays' state did not reach the disk in %1 s: "
                                         "ending without it")
                              .arg(kStopWriteWait.count() / 1000));
    }
    if (m_counts && !m_counts->atStop(m_inputs.counts(), left()))
        EventLog::say(EventLog::Warning,
                      QStringLiteral("the inputs' counts did not reach the disk in %1 s: ending "
                                     "without them")
                          .arg(kStopWriteWait.count() / 1000));
    // The event loop returns status, which becomes the exit status passed back through runService.
    QCoreApplication::exit(status);
}
