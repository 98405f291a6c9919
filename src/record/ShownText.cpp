/*
 * Rebuilds the receive pane's text from entries, which must come in stream order to the same
 * object. next() picks the decoder call by kind and passes its text to lineBreaksAsShown(). Two
 * things carry over between calls: the decoder's state, and whether the last text ended in a CR.
 */
#include "ShownText.h"

#include "../wire/Hex.h"

QString ShownText::next(const RecordEntry &entry)
{
    switch (entry.kind) {
    case RecordEntry::Kind::Text:
        return lineBreaksAsShown(decoder_.decode(entry.bytes));
    case RecordEntry::Kind::Hex:
        decoder_.skip(entry.bytes); // as the pane's decoder does: text resumes after them
        return lineBreaksAsShown(QString::fromLatin1(BytesToHex(entry.bytes)));
    case RecordEntry::Kind::LinkDropped:
    case RecordEntry::Kind::LinkEnded:
        // An LF that opens the next link's text is a break of its own, not the second half of an
        // old CR LF.
        pendingCr_ = false;
        return lineBreaksAsShown(decoder_.flush());
    case RecordEntry::Kind::HeldShownAsHex:
        return lineBreaksAsShown(QString::fromLatin1(BytesToHex(decoder_.takeHeld())));
    case RecordEntry::Kind::Sent: // never in the receive pane
    case RecordEntry::Kind::Connected:
    case RecordEntry::Kind::LoginSkipped:
    case RecordEntry::Kind::ConnectFailed:
    case RecordEntry::Kind::Disconnect:
    case RecordEntry::Kind::NotSent:
        break;
    }
    return {};
}

QString ShownText::lineBreaksAsShown(const QString &text)
{
    if (text.isEmpty())
        return text; // the pane takes nothing, and a CR before still pairs
    QString out;
    out.reserve(text.size());
    bool afterCr = pendingCr_;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            // "a\r" followed by "\nb" in the next entry gives "a\n" and then "b". Only one LF
            // pairs with a CR: CR LF LF gives two breaks.
            if (!afterCr)
                out += QLatin1Char('\n');
        } else if (c == QLatin1Char('\r') || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            out += QLatin1Char('\n');
        } else {
            out += c;
        }
        afterCr = c == QLatin1Char('\r');
    }
    pendingCr_ = text.back() == QLatin1Char('\r');
    return out;
}
