// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"
#include "relay_machine.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>

class InputFeed;
class LineControl;
class PanelFace;

// What the panel shows, typed: the doors read this, never a widget's text.
struct PanelState {
    QString status;
    QString statusReason;
    int port = 0;
    std::array<bool, 3> switches{};
    std::array<std::optional<bool>, 3> relays; // as last driven; none before the first drive
    std::array<bool, 4> inputs{};              // as the indicators show them
    std::array<bool, 4> inputLevels{};         // as published at the edge (debounced, if asked)
    std::array<quint64, 4> inputCounts{};      // how often each became active
    bool guarded = true;
    QString adapter;
    bool linesReady = false; // a port is open and its device there: commands can act
    QString refusal;         // why the last command was refused, until they can act again
    QString restored;        // what a restart brought back, or why nothing (the service's)
    QString happened;        // the last thing a relay did by itself or by a rule, and why
    QString rules;           // the local rules as given, one a line

    bool operator==(const PanelState &) const = default;
};

// The one hand behind the remote doors (D-Bus, MQTT) and the local rules, on either face: it
// reads what the face shows and gives the logic commands as a person's switch would. It never
// calls the line library: the logic stays the only code that drives the lines, and a remote
// door can do no more than a person.
class PanelRemote : public QObject {
    Q_OBJECT

public:
    using Verb = RelayMachine::Verb;
    using CommandId = RelayMachine::CommandId;

    // inputs: the inputs at the edge, for the doors; none: as the indicators show them.
    PanelRemote(PanelFace &face, LineControl &logic, InputFeed *inputs = nullptr);

    PanelState typedState() const;
    // The same by name, as the D-Bus properties: Status, StatusReason, Port, SwitchA…C,
    // RelayA…C (ZAPNUTO, VYPNUTO or empty), DSR, CTS, DCD, RI, Guarded and Adapter.
    QVariantMap state() const;

    // A command for a relay, by whom (a door, a rule): it acts at once in the service, at the
    // next tick in the window. One that could only act later (an ON with no port open, or its
    // device unplugged) is refused: the reason is returned (and said). An OFF is always taken.
    // An ON for a momentary relay whose pulse runs starts it anew. id: answered later
    // (answered()) when taken; expiresAt: when it may no longer act, on the logic's clock.
    QString command(Relay relay, Verb verb, const QString &by, CommandId id = 0,
                    std::optional<qint64> expiresAt = std::nullopt);
    QString setSwitch(Relay relay, bool on, const char *door)
    {
        return command(relay, on ? Verb::On : Verb::Off, QLatin1String(door));
    }
    // What every command passes first (the service's: nothing that came in while the process
    // was stopped acts); a reason to refuse it, or empty.
    void setGate(std::function<QString(Verb)> gate) { m_gate = std::move(gate); }
    // A new id for a command whose answer someone waits for.
    CommandId nextCommandId() { return ++m_commandIds; }
    // Now, on the logic's clock (for a command's expiresAt).
    qint64 now() const;
    void open();
    void setSelectorText(Selector selector, const QString &text);
    // Ends the program as "Ukončit program" does, once the current event is done (so a reply
    // can leave first).
    void quit();
    void setNetworkNotice(const QString &text);
    // What the service's start brought back of the relays, or why nothing: said beside the
    // status's reason until it is cleared.
    void setRestored(const QString &text);
    // What a relay last did by itself or by a rule, and why: said beside the status's reason.
    void setHappened(const QString &text);
    // The local rules as given, for the doors to show.
    void setRules(const QString &text) { m_rules = text; }

    // Relay "A", "B" or "C", in any case.
    static std::optional<Relay> relayNamed(const QString &name);

signals:
    // Something the face shows may have changed; the changes of one event come as one.
    void changed();
    // An input's published state or count changed, at the edge: every one, in order (a pulse
    // between two of the watcher's samples as two), where changed() gives only the last.
    void inputChanged(int input, bool active, quint64 count);
    // A command given with an id and taken has ended: it acted (the relay now on or off), or
    // not, and why, worded as a refusal is ("relay B: ON by MQTT expired before it could act").
    void answered(quint64 id, bool acted, bool on, const QString &reason);
    // What a relay is told (by a command that was taken, or by itself), for whoever keeps it.
    void told(int relay, bool on, bool byCommand);
    // A relay went off by itself: its pulse was over, or its longest on-time.
    void ended(int relay, bool maxOn);
    // The logic decided something: its next deadline may have moved.
    void decided();

private:
    // A switch change on the log: the first of a second at once, the rest of that second summed
    // up in one line, so that a flood of commands can't flood the log.
    struct SaidSwitch {
        QElapsedTimer last;
        int more = 0;
        bool on = false;
        QString by;
    };
    // A command taken whose answer is awaited: what it was, to word its answer.
    struct Awaited {
        Relay relay;
        Verb verb;
        QString by;
    };
    std::array<bool, 4> indicators() const;
    void answer(const RelayMachine::Answer &answer);
    void saySwitch(Relay relay, bool on, const QString &by);
    void sayMore();

    PanelFace &m_face;
    LineControl &m_logic;
    InputFeed *m_inputs;
    QTimer m_changes;
    std::array<SaidSwitch, 3> m_said;
    QTimer m_more;
    QString m_refusal;
    QElapsedTimer m_refusalSaid;
    QString m_restored;
    QString m_happened;
    QString m_rules;
    CommandId m_commandIds = 0;
    QMap<CommandId, Awaited> m_awaited; // by id: the first is the oldest
    std::function<QString(Verb)> m_gate;
};
