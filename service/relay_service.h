// SPDX-License-Identifier: MIT
#pragma once

#include "command_line.h"
#include "controls_model.h"
#include "deadline_timer.h"
#include "input_feed.h"
#include "kept_counts.h"
#include "line_control.h"
#include "panel_bus.h"
#include "panel_remote.h"
#include "process_roads.h"
#include "record_stores.h"
#include "relay_keeper.h"
#include "rule_hand.h"
#include "termination_signals.h"

#include <QTimer>

#include <memory>

class DeviceMap;
class Guardian;
class MqttDoor;
class RS232;

// Where the service keeps what outlives a run: the unit's runtime directory (a tmpfs, gone at
// a stop or a reboot) and its state directory (on the disk). Empty where there is none.
struct ServiceDirectories {
    QString runtime;
    QString state;
};

// The relays as a service: the panel's logic over the in-memory model of its controls, with
// the same remote doors and roads out, and no window. A command acts at once, on this thread,
// and each of the relays' deadlines when it falls due; the tick still writes every line and
// reads every input once a second, and feeds systemd's watchdog. It opens the port at start
// and, while that fails (an adapter not plugged in yet at boot), tries again every 2 s. It says
// every event on its log.
class RelayService : public QObject {
    Q_OBJECT

public:
    RelayService(RS232 &lines, const DeviceMap &devices, const StartOptions &options);
    ~RelayService() override;

    PanelRemote &remote() { return m_remote; }

    // The doors are up and the first open has been tried: tells systemd it is ready.
    void start(std::unique_ptr<MqttDoor> mqtt);
    // Ends the service through its close sequence, for the reason given.
    void end(const QString &why, int status = 0);
    // Says on the log when this guardian is lost and when the library starts it again.
    void watchGuardian(const Guardian &guardian);
    // Where this run keeps what outlives it: the record of its open, for the unit's release
    // step, goes into the runtime directory.
    void setDirectories(const ServiceDirectories &directories) { m_directories = directories; }
    // Keeps what the relays named are told in these directories, and brings them back at the
    // first open (--restore).
    void keepRelays(const ServiceDirectories &directories, const RestoreAsked &asked,
                    const RelayTiming &timing);
    // Keeps the inputs' counts in these directories (the state directory needed), and goes on
    // from what an earlier run kept.
    void keepCounts(const ServiceDirectories &directories);

private:
    void tryOpen();
    void tick();
    void watchStatus();
    void sayGuardianChanges();
    // At the first open: the relays a restart brings back, at once.
    void restoreRelays();
    void sayKeepingFailures();
    void keepCountsNow();
    void relayEnded(Relay relay, bool maxOn);
    QString summary() const;

    RS232 &m_lines;
    const DeviceMap &m_devices;
    ServiceDirectories m_directories;
    ControlsModel m_model;
    LineControl m_logic;
    ProcessRoads m_roads{m_logic};
    InputFeed m_inputs;
    PanelRemote m_remote{m_model, m_logic, &m_inputs};
    DeadlineTimer m_deadline;
    std::unique_ptr<RuleHand> m_rules;
    std::unique_ptr<PanelBus> m_bus;
    std::unique_ptr<MqttDoor> m_mqtt;
    const Guardian *m_guardian = nullptr;
    pid_t m_guardianPid = -1;
    TerminationSignals m_terminations;
    QTimer m_tick;
    QTimer m_retry;
    bool m_watchdog = false;
    bool m_brokerUp = false;
    bool m_ending = false;
    QString m_saidStatus;
    QString m_saidReason;
    std::unique_ptr<RuntimeRecord> m_runtimeRecord;
    std::unique_ptr<DurableRecord> m_durableRecord;
    std::unique_ptr<RelayKeeper> m_keeper;
    bool m_restoring = false; // the restore's own switching is no command
    QString m_restored;       // what the restore said, for the status, until it is settled
    int64_t m_restoredAt = 0; // when it was said, on the boot clock
    int m_keepError = 0;      // the last write that failed, said once
    std::unique_ptr<KeptCounts> m_counts;
    int m_countsError = 0; // the last write of the counts that failed, said once
};
