#pragma once

#include <QByteArray>
#include <QThread>

class QObject;

// Letters, digits, punctuation and whole Chinese characters: repeated whole,
// so that no character is cut where a flood ends.
inline const QByteArray kTextPool("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-"
                                  "\xD6\xD0\xCE\xC4\xCA\xFD\xBE\xDD");

// The pool repeated to 64 KiB, the piece a text flood is written in.
inline QByteArray textPiece()
{
    QByteArray bytes;
    while (bytes.size() < 64 * 1024)
        bytes += kTextPool;
    return bytes;
}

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
