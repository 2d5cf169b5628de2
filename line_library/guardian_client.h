// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// The panel's side of the guardian (see guardian/guardian_main.cpp): hands it a duplicate of
// each device the library opens and takes it back before the library closes the device, so
// the guardian never holds a device the panel has closed. It never fails wrong: a guardian that
// doesn't answer in time is told to stop guarding (never left to take a closed socket for the
// panel's death and clear ports in use), and one that dies is started again, at most once per
// restart interval, and handed every device again. Its absence never stops the panel.
class Guardian {
public:
    using Clock = std::chrono::steady_clock;
    struct Timing {
        Clock::duration answer = std::chrono::seconds(1);  // how long an answer may take
        Clock::duration restart = std::chrono::seconds(3); // between two starts
    };

    // Starts the guardian program (a failed start is tried again, as after a death).
    explicit Guardian(std::string program, Timing timing);
    explicit Guardian(std::string program) : Guardian(std::move(program), Timing()) {}
    ~Guardian(); // says goodbye: the guardian lets everything go untouched
    Guardian(const Guardian &) = delete;
    Guardian &operator=(const Guardian &) = delete;

    // Hands the guardian a duplicate of the device; it guards it once it has said so.
    void hold(int descriptor);
    // Returns once the guardian has closed its duplicate, or has been told to stop guarding.
    void release(int descriptor);

    // Whether the guardian runs and has acknowledged holding this device.
    bool guards(int descriptor);
    // Starts a guardian found dead again once the restart interval has passed, and hands it
    // every device; no system call while it runs, so cheap enough for every routine call.
    void keepUp();

    // The running guardian's process, -1 while there is none.
    pid_t pid() const { return m_pid; }

private:
    bool spawn();
    bool send(char operation, int descriptor, bool passDescriptor);
    // Waits for the answer to a message about this device, against the answer deadline.
    bool awaitAnswer(char expected, int descriptor);
    bool handOver(int descriptor);
    // Checks for a hang-up of the guardian's end; false once it is gone.
    bool running();
    // It didn't answer in time: tell it to stop guarding, and let it go.
    void detach();
    void lose();
    void reap();

    std::string m_program;
    Timing m_timing;
    int m_socket = -1;
    pid_t m_pid = -1;
    std::vector<pid_t> m_unreaped;
    std::vector<int> m_parked;     // ends of guardians that couldn't be told to stop guarding
    std::map<int, bool> m_devices; // every device to guard, and whether the guardian said so
    Clock::time_point m_nextStart{};
};
