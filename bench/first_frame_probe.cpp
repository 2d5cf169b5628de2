// SPDX-License-Identifier: MIT
// Benchmark-only probe, linked into the bench builds of the panel and of the floor program,
// never into the shipped one. With KAMBULOT_BENCH_T0_NS set (CLOCK_MONOTONIC of the launch),
// it prints "first_frame_ms=<n>" once the first window has been painted and flushed; with
// KAMBULOT_BENCH_OPEN it then clicks the button named Command1; with KAMBULOT_BENCH_EXIT it
// then quits.
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

class FirstFrameProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!m_seen && event->type() == QEvent::Paint && widget && widget->isWindow()) {
            m_seen = true;
            // The paint is flushed to the screen when this event's handling is done.
            QTimer::singleShot(0, this, &FirstFrameProbe::report);
        }
        return false;
    }

private:
    void report()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long t0 = qEnvironmentVariable("KAMBULOT_BENCH_T0_NS").toLongLong();
        const double ms = (now.tv_sec * 1e9 + now.tv_nsec - double(t0)) / 1e6;
        std::printf("first_frame_ms=%.2f\n", ms);
        std::fflush(stdout);
        if (qEnvironmentVariableIsSet("KAMBULOT_BENCH_OPEN")) {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (auto *button = window->findChild<QAbstractButton *>("Command1"))
                    button->click();
            }
            std::printf("opened\n");
            std::fflush(stdout);
        }
        if (qEnvironmentVariableIsSet("KAMBULOT_BENCH_EXIT"))
            QCoreApplication::exit(0);
    }

    bool m_seen = false;
};

void installProbe()
{
    if (qEnvironmentVariableIsSet("KAMBULOT_BENCH_T0_NS"))
        qApp->installEventFilter(new FirstFrameProbe(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
