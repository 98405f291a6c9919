#include "ReceivePoll.h"

#include "../platform/Application.h"
#include "../platform/TcpClient.h"
#include "../platform/TcpErrors.h"
#include "../platform/Timer.h"
#include "../widgets/ReceivePane.h"
#include "../wire/Hex.h"
#include "ConnectionControl.h"
#include "ReceiveHistory.h"

#include <QCheckBox>

ReceivePoll::ReceivePoll(const FormElements &form, ConnectionControl &connection,
                         ReceiveHistory &history)
    : f_(form), connection_(connection), history_(history), display_(form.RichEdit1, history)
{
}

void ReceivePoll::tick()
{
    TcpClient &client = *f_.IdTCPClient1;
    // Stopped while it works: the read's wait may run other handlers, this one included.
    f_.Timer1->setEnabled(false);
    try {
        if (client.isConnected() && !Application::terminated()) {
            const int count = client.waitAndRead(true, 10, false);
            if (count >= 1) {
                RecvChunk = client.take(count);
                show(RecvChunk);
                if (observer_)
                    observer_(RecvChunk);
                RecvChunk.clear();
            }
        }
    } catch (const TcpClosedByPeer &) {
        failurePath(true);
    } catch (const TcpError &) {
        failurePath(false);
    }
    if (client.isConnected())
        f_.Timer1->setEnabled(true);
}

void ReceivePoll::show(const QByteArray &chunk)
{
    const bool hex = f_.xschk->isChecked();
    history_.chunkTaken(chunk, hex);
    if (hex) {
        decoder_.skip(chunk);
        display_.appendHex(chunk);
    } else
        display_.append(decoder_.decode(chunk), chunk.size());
}

void ReceivePoll::failurePath(bool dropAlreadyAnswered)
{
    try {
        f_.Timer1->setEnabled(false);
        // The disconnected event may already have logged in again: leave that link be.
        if (f_.IdTCPClient1->isConnected())
            return;
        connection_.showLinkDown();
        if (!dropAlreadyAnswered && f_.dxchk->isChecked())
            connection_.reconnectAfterDrop();
    } catch (const TcpError &) {
    }
}

void ReceivePoll::linkDropped()
{
    display_.endStream();
    const QString mark = decoder_.flush();
    if (!mark.isEmpty())
        display_.appendMark(mark);
    history_.linkDropped();
}

void ReceivePoll::showHeldByteAsHex()
{
    // In hex the operator sees every byte, the one held for its partner too.
    display_.flush();
    if (f_.xschk->isChecked() && decoder_.holdsByte()) {
        display_.appendMark(QString::fromLatin1(BytesToHex(decoder_.takeHeld())));
        history_.heldByteShownAsHex();
    }
}

// The pane starts a new text; the byte stream goes on as if nothing happened.
void ReceivePoll::clearPane()
{
    // What came before the clear goes with it; a CR at its end still pairs.
    if (display_.isHeld())
        display_.clear();
    else
        display_.flush();
    f_.RichEdit1->clear();
    history_.paneCleared();
}
