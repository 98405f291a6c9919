#pragma once

#include "../platform/StreamDecoder936.h"
#include "RecordEntry.h"

#include <QString>

// Replays a record's entries as the receive pane showed them, each line
// break as '\n' like the pane's copy: the same decoding of code page 936 text
// across chunks, the same pairing of a CR with the LF after it.
class ShownText
{
public:
    // The text this entry added to the pane (often nothing for a mark).
    QString next(const RecordEntry &entry);

private:
    QString lineBreaksAsShown(const QString &text);

    StreamDecoder936 decoder_;
    bool pendingCr_ = false;
};
