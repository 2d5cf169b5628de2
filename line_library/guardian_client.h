// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

// The panel's side of the guardian (see guardian/guardian_main.cpp): hands it a duplicate of
// each device the library opens and takes it back before the library closes the device, so
// the guardian never holds a device the panel has closed. Its absence never stops the panel.
class Guardian {
public:
    // Starts the guardian program; empty when it can't be started.
    static std::unique_ptr<Guardian> start(const std::string &program);
    ~Guardian(); // says goodbye: the guardian lets everything go untouched
    Guardian(const Guardian &) = delete;
    Guardian &operator=(const Guardian &) = delete;

    void hold(int descriptor);
    // Returns once the guardian has closed its duplicate (or is gone).
    void release(int descriptor);

    // False once the guardian has died or stopped answering.
    bool alive() const;
    pid_t pid() const { return m_pid; }

private:
    Guardian(int socket, pid_t pid) : m_socket(socket), m_pid(pid) {}
    bool send(char operation, int descriptor, bool passDescriptor);
    void lose() const;

    mutable int m_socket = -1;
    pid_t m_pid = -1;
};
