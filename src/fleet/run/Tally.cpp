#include "Tally.h"

namespace fleet {

LiveMetrics tally(const std::vector<std::unique_ptr<Worker>> &workers, const Plan &plan,
                  bool histograms)
{
    LiveMetrics m;
    for (const auto &w : workers) {
        const Counters &c = w->c;
        m.terminals += w->terminals.size();
        m.loggedIn += c.loggedIn.load(kRelaxed);
        m.connecting += c.connecting.load(kRelaxed);
        m.waiting += c.waiting.load(kRelaxed);
        m.loggedInOnce += c.firstLogins.load(kRelaxed);
        m.logins += c.logins.load(kRelaxed);
        m.failedConnects += c.failed.load(kRelaxed);
        m.drops += c.drops.load(kRelaxed);
        m.reconnects += c.reconnects.load(kRelaxed);
        m.bytesIn += c.bytesIn.load(kRelaxed);
        m.bytesOut += c.bytesOut.load(kRelaxed);
        m.replies += c.replies.load(kRelaxed);
        m.notSent += c.notSent.load(kRelaxed);
        m.unsent += c.unsent.load(kRelaxed);
        m.started += c.started.load(kRelaxed);
        m.leftClosed += c.leftClosed.load(kRelaxed);
        m.leftReset += c.leftReset.load(kRelaxed);
        m.vanished += c.vanished.load(kRelaxed);
        m.returned += c.returned.load(kRelaxed);
        m.away += c.away.load(kRelaxed);
        m.frames += c.frames.load(kRelaxed);
        m.oversizedFrames += c.oversizedFrames.load(kRelaxed);
        m.strayBytes += c.strayBytes.load(kRelaxed);
        if (!histograms)
            continue;
        m.connect.merge(w->connectH);
        m.firstByte.merge(w->firstByteH);
        m.reply.merge(w->replyH);
    }
    m.messages.resize(plan.messageNames.size());
    for (std::size_t k = 0; k < m.messages.size(); ++k) {
        MessageResult &out = m.messages[k];
        out.name = plan.messageNames[k];
        for (const auto &w : workers) {
            const MessageCounters &c = w->msgC[k];
            out.sent += c.sent.load(kRelaxed);
            out.answered += c.answered.load(kRelaxed);
            out.late += c.late.load(kRelaxed);
            out.timedOut += c.timedOut.load(kRelaxed);
            out.notSent += c.notSent.load(kRelaxed);
            out.pending += c.pending.load(kRelaxed);
            out.bad += c.bad.load(kRelaxed);
            out.unmatched += c.unmatched.load(kRelaxed);
            if (!histograms)
                continue;
            out.latency.merge(c.latency);
            out.lateLatency.merge(c.lateLatency);
        }
    }
    for (const PlanProfile &p : plan.compiled)
        for (const PlanMessage &pm : p.messages)
            if (pm.expect && pm.slot < m.messages.size())
                m.messages[pm.slot].expects = true;
    return m;
}

} // namespace fleet
