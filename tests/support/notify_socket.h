// SPDX-License-Identifier: MIT
#pragma once

#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Where systemd would listen: a datagram socket; what the service said, one message each.
class NotifySocket {
public:
    // taken: read as it comes, as systemd does; or never, as a systemd too busy to take
    // anything (until messages() is called).
    explicit NotifySocket(const QString &path, bool taken = true) : m_path(path)
    {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (m_socket < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
            return;
        }
        // Read as it comes, as systemd does: a datagram socket's queue is short (ten by
        // default), and a service whose messages nobody takes would wait in sd_notify().
        if (!taken)
            return;
        m_reader = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, [this] { messages(); });
    }
    ~NotifySocket()
    {
        m_reader.reset();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool isValid() const { return m_socket >= 0; }
    QString path() const { return m_path; }
    // Everything received so far, oldest first.
    QStringList messages()
    {
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(m_socket, buffer, sizeof buffer, 0)) > 0)
            m_messages << QString::fromUtf8(buffer, got);
        return m_messages;
    }
    qsizetype count(const QString &line)
    {
        qsizetype n = 0;
        for (const QString &message : messages())
            n += message.split('\n').contains(line);
        return n;
    }

private:
    QString m_path;
    int m_socket = -1;
    QStringList m_messages;
    std::unique_ptr<QSocketNotifier> m_reader;
};
