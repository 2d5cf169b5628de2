// SPDX-License-Identifier: MIT
#include "panel_remote.h"

#include "event_log.h"
#include "input_feed.h"
#include "line_control.h"
#include "panel_face.h"

PanelRemote::PanelRemote(PanelFace &face, LineControl &logic, InputFeed *inputs)
    : m_face(face), m_logic(logic), m_inputs(inputs)
{
    // A single-shot, zero-interval timer merges the changes of one event. Restarting it while it
    // is pending keeps a single timeout, so changed() fires once after control returns to the
    // event loop.
    m_changes.setSingleShot(true);
    m_changes.setInterval(0);
    connect(&m_changes, &QTimer::timeout, this, &PanelRemote::changed);
    connect(&m_face, &PanelFace::changed, this, [this] {
        // Each change of the face hands the indicators to InputFeed as a tick reading, in the
        // order DSR, CTS, DCD, RI, before changed() is queued.
        if (m_inputs)
            m_inputs->takeTick(indicators());
        m_changes.start();
    });
    if (m_inputs) {
        connect(m_inputs, &InputFeed::inputChanged, this,
                [this](int input, bool active, quint64 count) {
                    // Each input change is relayed at once and in order, while changed() is only
                    // queued and merged.
                    emit inputChanged(input, active, count);
                    m_changes.start();
                });
    }
    m_more.setSingleShot(true);
    // This 1000 ms interval is also the window in which saySwitch() sums changes up instead of
    // logging each one.
    m_more.setInterval(1000);
    connect(&m_more, &QTimer::timeout, this, &PanelRemote::sayMore);
    LineControl::Hooks hooks;
    // Every hook emits or answers on this object's behalf, so whatever listens to the logic
    // listens here.
    hooks.answered = [this](const RelayMachine::Answer &answer) { this->answer(answer); };
    hooks.told = [this](Relay relay, bool on, bool byCommand) {
        emit told(int(relay), on, byCommand);
    };
    hooks.ended = [this](Relay relay, bool maxOn) { emit ended(int(relay), maxOn); };
    hooks.changed = [this] {
        emit decided();
        m_changes.start();
    };
    m_logic.setHooks(std::move(hooks));
}

PanelState PanelRemote::typedState() const
{
    PanelState state;
    state.status = m_face.statusCaption();
    state.statusReason = m_face.statusReason();
    state.port = m_logic.ComPort();
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        state.switches[size_t(relay)] = m_face.switchOn(relay);
        state.relays[size_t(relay)] = m_logic.relayState(relay);
    }
    state.inputs = indicators();
    // Without an InputFeed, the levels are the indicators and the counts stay zero.
    state.inputLevels = m_inputs ? m_inputs->levels() : state.inputs;
    if (m_inputs) {
        const std::array<uint64_t, 4> counts = m_inputs->counts();
        std::copy(counts.begin(), counts.end(), state.inputCounts.begin());
    }
    state.guarded = m_logic.outputsGuarded();
    state.adapter = QString::fromStdString(m_logic.adapterName());
    state.linesReady = m_logic.linesReady();
    // The refusal is shown only while the lines are not ready. m_refusal keeps its text, so it
    // shows again if they stop being ready.
    state.refusal = state.linesReady ? QString() : m_refusal;
    state.restored = m_restored;
    state.happened = m_happened;
    state.rules = m_rules;
    return state;
}

std::array<bool, 4> PanelRemote::indicators() const
{
    std::array<bool, 4> on{};
    for (const Indicator indicator :
         {Indicator::Dsr, Indicator::Cts, Indicator::Dcd, Indicator::Ri})
        on[size_t(indicator)] = m_face.indicatorOn(indicator);
    return on;
}

QVariantMap PanelRemote::state() const
{
    const PanelState state = typedState();
    const auto relayText = [&](Relay relay) {
        const std::optional<bool> on = state.relays[size_t(relay)];
        // A relay never driven yet gives an empty text rather than ZAPNUTO or VYPNUTO.
        return !on ? QString()
                   : QString::fromUtf8(*on ? LineControl::kRelayOn : LineControl::kRelayOff);
    };
    return {
        {"Status", state.status},
        {"StatusReason", state.statusReason},
        {"Port", state.port},
        {"SwitchA", state.switches[0]},
        {"SwitchB", state.switches[1]},
        {"SwitchC", state.switches[2]},
        {"RelayA", relayText(Relay::A)},
        {"RelayB", relayText(Relay::B)},
        {"RelayC", relayText(Relay::C)},
        {"DSR", state.inputs[0]},
        {"CTS", state.inputs[1]},
        {"DCD", state.inputs[2]},
        {"RI", state.inputs[3]},
        {"Guarded", state.guarded},
        {"Adapter", state.adapter},
    };
}

namespace {

// How a command is named in its refusal or answer: "relay B: ON by MQTT".
QString named(Relay relay, PanelRemote::Verb verb, const QString &by)
{
    using Verb = PanelRemote::Verb;
    const QString what = verb == Verb::Off  ? QStringLiteral("OFF")
                         : verb == Verb::On ? QStringLiteral("ON")
                                            : QStringLiteral("a toggle");
    return QStringLiteral("relay %1: %2 by %3").arg(QLatin1Char(letterOf(relay))).arg(what, by);
}

// Commands awaiting an answer are answered within a dead time or a tick; this many at once
// means answers have stopped coming, and the oldest is given up rather than kept for ever.
constexpr qsizetype kMostAwaited = 4096;

} // namespace

qint64 PanelRemote::now() const
{
    return m_logic.now();
}

void PanelRemote::answer(const RelayMachine::Answer &answer)
{
    using Outcome = RelayMachine::Outcome;
    // Answers for ids not awaited are ignored: commands given without an id, commands removed on
    // refusal, or the oldest ones dropped at kMostAwaited.
    const auto awaited = m_awaited.constFind(answer.id);
    if (awaited == m_awaited.constEnd())
        return;
    // The name is built before the erase, because the iterator is invalid afterwards.
    const QString name = named(awaited->relay, awaited->verb, awaited->by);
    m_awaited.erase(awaited);
    switch (answer.outcome) {
    case Outcome::Acted:
        emit answered(answer.id, true, answer.on, {});
        return;
    case Outcome::Overtaken:
        emit answered(answer.id, false, answer.on,
                      name + QStringLiteral(" overtaken by a later command before it could act"));
        return;
    case Outcome::Expired:
        emit answered(answer.id, false, answer.on,
                      name + QStringLiteral(" expired before it could act"));
        return;
    case Outcome::Lost:
        // The reason is the logic's not-ready reason at the time of the answer, not at the time of
        // the command.
        emit answered(answer.id, false, answer.on,
                      name + QStringLiteral(" not done: ") +
                          QString::fromStdString(m_logic.notReadyReason()));
        return;
    }
}

QString PanelRemote::command(Relay relay, Verb verb, const QString &by, CommandId id,
                             std::optional<qint64> expiresAt)
{
    std::string why;
    // The switch is read before the command, so that a change is logged only when this command
    // moved it.
    const bool wasOn = m_face.switchOn(relay);
    // A non-empty reason from the gate refuses the command without reaching the logic, and becomes
    // the refusal's reason.
    const QString stale = m_gate ? m_gate(verb) : QString();
    if (!stale.isEmpty())
        why = stale.toStdString();
    if (id) {
        // Before the command: in the service it may act, and be answered, within the call.
        if (m_awaited.size() >= kMostAwaited)
            m_awaited.erase(m_awaited.begin());
        m_awaited.insert(id, {relay, verb, by});
    }
    if (!stale.isEmpty() || !m_logic.command(relay, verb, id, expiresAt, &why)) {
        // Id 0 was never inserted, so for a command without an id this removes nothing.
        m_awaited.remove(id);
        // It could only act at some later open, perhaps hours away: not at all.
        m_refusal =
            named(relay, verb, by) + QStringLiteral(" refused: ") + QString::fromStdString(why);
        // At most one refusal is logged per second. m_refusal and the returned text are still the
        // latest refusal every time.
        if (!m_refusalSaid.isValid() || m_refusalSaid.elapsed() >= 1000) {
            m_refusalSaid.start();
            EventLog::say(EventLog::Warning, m_refusal);
        }
        m_changes.start();
        return m_refusal;
    }
    // The switch is read again after the command. In the window it may not have moved yet, and
    // then nothing is logged here.
    const bool on = m_face.switchOn(relay);
    if (on != wasOn)
        saySwitch(relay, on, by);
    return {};
}

void PanelRemote::saySwitch(Relay relay, bool on, const QString &by)
{
    SaidSwitch &said = m_said[size_t(relay)];
    // Example: a change at t=0 is logged; one at t=300 raises more to 1 and starts m_more, which
    // at about t=1300 logs the summary.
    if (said.last.isValid() && said.last.elapsed() < m_more.interval()) {
        ++said.more;
        said.on = on;
        said.by = by;
        if (!m_more.isActive())
            m_more.start();
        return;
    }
    // The clock restarts only when a line is written, so the one-second window counts from the
    // last logged line.
    said.last.start();
    EventLog::say(EventLog::Info, QStringLiteral("relay %1 switched %2 by %3")
                                      .arg(QLatin1Char(letterOf(relay)))
                                      .arg(on ? "on" : "off", by));
}

void PanelRemote::sayMore()
{
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        SaidSwitch &said = m_said[size_t(relay)];
        if (!said.more)
            continue;
        EventLog::say(EventLog::Info,
                      QStringLiteral("relay %1 switched %2 more times within a second, the last "
                                     "by %3: %4")
                          .arg(QChar(u'A' + int(relay)))
                          .arg(said.more)
                          .arg(said.by, said.on ? "on" : "off"));
        said.more = 0;
        // The clock restarts after each summary, so changes within a second of it are summed up
        // again rather than logged one by one.
        said.last.start();
    }
}

void PanelRemote::open()
{
    m_face.pressOpen();
}

void PanelRemote::setSelectorText(Selector selector, const QString &text)
{
    m_face.setSelectorText(selector, text);
}

void PanelRemote::quit()
{
    m_face.pressQuit();
}

void PanelRemote::setRestored(const QString &text)
{
    m_restored = text;
    m_changes.start();
}

void PanelRemote::setHappened(const QString &text)
{
    m_happened = text;
    m_changes.start();
}

void PanelRemote::setNetworkNotice(const QString &text)
{
    m_face.setNetworkNotice(text);
}

std::optional<Relay> PanelRemote::relayNamed(const QString &name)
{
    // The whole name is compared with one letter, so "b" matches B, while "" or "AB" match none.
    const QString letter = name.toUpper();
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        if (letter == QChar(u'A' + int(relay)))
            return relay;
    }
    return std::nullopt;
}
