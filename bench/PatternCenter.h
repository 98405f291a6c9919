#pragma once

#include <QByteArray>
#include <QThread>

class QObject;

// A center on loopback that, once a terminal connects, writes a piece over
// and over, as fast as the terminal takes it, until total bytes went out, the
// last of them the given end. Holds only the piece, so that the memory of a
// long run is the terminal's. Runs on a thread of its own.
class PatternCenter
{
public:
    PatternCenter(QByteArray piece, qint64 total, QByteArray end);
    ~PatternCenter();

    quint16 port() const { return port_; }

private:
    QThread thread_;
    QObject *context_ = nullptr;
    QByteArray piece_;
    qint64 total_;
    QByteArray end_;
    quint16 port_ = 0;
};
