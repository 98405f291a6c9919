#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One thing that happened in a session: a chunk the poll took from the link,
// bytes the terminal wrote, or a mark (the link's events, and what the
// receive pane got without a new chunk).
struct RecordEntry
{
    enum class Kind : quint8 {
        Text,           // a received chunk, shown as code page 936 text
        Hex,            // a received chunk, shown as hex
        LinkDropped,    // the link ended: a lead byte still held is shown as lost;
                        // bytes: "closed" or "reset" when the center ended it so
        HeldShownAsHex, // hex was ticked while a lead byte waited for its partner
        Sent,           // bytes the terminal wrote; origin names what sent them
        Connected,      // a link was made; bytes: the endpoint as given, UTF-8, then
                        // LF, the center's and the local "address:port" as the
                        // socket had them, separated by a blank
        LoginSkipped,   // the device number got no login frame
        ConnectFailed,  // a connect command failed; bytes: the reason, UTF-8
        Disconnect,     // the link was closed on request; bytes: who asked, UTF-8
        LinkEnded,      // like LinkDropped, for a disconnected event with no link up
        NotSent,        // a send that was not made; bytes: what asked, LF, why, UTF-8
    };
    static constexpr int kKinds = 11;

    Kind kind = Kind::Text;
    qint64 msecsSinceEpoch = 0; // wall clock
    int connection = 0;         // 1 for the session's first link, 2 for the next, ...
    QByteArray bytes;           // the chunk or the mark's text; empty for the other marks
    QString origin;             // what sent them (Sent only)

    // A received chunk.
    bool isChunk() const { return kind == Kind::Text || kind == Kind::Hex; }
    bool isSent() const { return kind == Kind::Sent; }
    bool hasBytes() const { return hasBytes(kind); }
    static bool hasBytes(Kind kind)
    {
        return kind != Kind::HeldShownAsHex && kind != Kind::LoginSkipped &&
               kind != Kind::LinkEnded;
    }
    // A mark that is a row of the session's view: one of the link's events.
    static bool isLinkEvent(Kind kind)
    {
        return kind == Kind::LinkDropped || kind == Kind::Connected ||
               kind == Kind::LoginSkipped || kind == Kind::ConnectFailed ||
               kind == Kind::Disconnect || kind == Kind::NotSent;
    }
    bool operator==(const RecordEntry &) const = default;
};
