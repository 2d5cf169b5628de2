// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

// A deadline on the boot clock (CLOCK_BOOTTIME, which counts a suspend), for the event loop:
// due() comes once the clock has reached it, and the loop is woken then and at no other time.
// A timerfd does it; where one can't be made, a precise QTimer on the monotonic clock stands in.
class DeadlineTimer : public QObject {
    Q_OBJECT

public:
    explicit DeadlineTimer(QObject *parent = nullptr);
    ~DeadlineTimer() override;

    // Milliseconds on the boot clock; none: nothing due.
    void setDeadline(std::optional<int64_t> bootMs);

signals:
    void due();

private:
    void fired();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer *m_fallback = nullptr;
    std::optional<int64_t> m_deadline;
};
