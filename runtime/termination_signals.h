// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a Qt signal on the event thread. The handler only writes
// a byte to a non-blocking pipe and drops it when the pipe is full, so no burst of signals can
// block a thread; whatever the signal leads to runs as an ordinary event, never inside the
// handler. The handlers stay for the whole process (a late signal must not end it with its
// default action), and the pipe with them (its descriptor must never be reused for a file).
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers, once per process: first thing in main(), before anything that
    // can block. Signals that arrive before a TerminationSignals watches wait in the pipe.
    static void install();

    // Installs the handlers if that hasn't been done; the first instance alive watches the pipe.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
