#pragma once

#include <QByteArray>
#include <QThread>

class QObject;

// A center on loopback that, once a terminal connects, writes the given bytes
// as fast as the terminal takes them. Runs on a thread of its own.
class FloodCenter
{
public:
    explicit FloodCenter(QByteArray payload);
    ~FloodCenter();

    quint16 port() const { return port_; }

private:
    QThread thread_;
    QObject *context_ = nullptr;
    QByteArray payload_;
    quint16 port_ = 0;
};
