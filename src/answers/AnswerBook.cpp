/*
 * Matches received bytes against the sends still waiting for an answer and reports what it finds
 * to a Sink. make compiles the messages into one Rule each, pointing at Kinds that equal
 * expectations share; credit then takes a frame or a whole read and removes from the caller's
 * Awaited list the sends it answers. That list has to stay in send order, because the first
 * fitting entry is taken as the oldest. For sends left unanswered, overdue marks them and expire
 * later removes them.
 */
#include "AnswerBook.h"

#include "ProtocolFrames.h"
#include "frames/FrameDecoder.h"

#include <algorithm>
#include <cstring>

namespace answers {

namespace {

// Answers one read may hold, at most: a center flooding one read costs a bounded amount.
constexpr int kMaxInRead = 256;

// Packs size bytes into an integer in host byte order, which is enough because ties are only
// compared for equality. size must not exceed 8, the width of v; unused bytes stay zero.
std::optional<std::uint64_t> tieBytes(std::string_view bytes, std::size_t at, std::uint32_t size)
{
    if (at + size > bytes.size())
        return std::nullopt;
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, size);
    return v;
}

Clock::duration since(Clock::time_point from, Clock::time_point now)
{
    return now > from ? now - from : Clock::duration::zero();
}

Clock::duration millis(double ms)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

QByteArrayView view(std::string_view bytes)
{
    return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

// The local kinds list runs parallel to r.kinds_, so an index found in one is valid in the other.
// If messages 0 and 2 expect the same match and message 1 another, rules 0 and 2 get kind 0
// (firstMessage 0) and rule 1 gets kind 1.
AnswerRules AnswerRules::make(const std::vector<scenario::Message> &messages,
                              const std::vector<scenario::CenterFrame> &center, bool perRead)
{
    AnswerRules r;
    r.perRead_ = perRead;
    std::vector<scenario::Match> kinds;
    for (std::size_t m = 0; m < messages.size(); ++m) {
        Rule rule;
        const scenario::Message &msg = messages[m];
        if (msg.expect) {
            rule.expects = true;
            rule.tie = msg.tie;
            rule.timeoutMs = msg.timeoutMs;
            auto k = std::find(kinds.begin(), kinds.end(), *msg.expect);
            if (k == kinds.end()) {
                Kind kind;
                kind.firstMessage = static_cast<std::uint16_t>(m);
                if (msg.expect->kind == "message") {
                    if (const auto *c = scenario::centerFrame(center, msg.expect->pattern))
                        if (auto t = FrameTemplate::parse(QString::fromStdString(c->frame)))
                            kind.frame = std::move(t.value());
                } else if (const auto mk = scenario::matcherKind(msg.expect->kind)) {
                    // A pattern that does not parse leaves the kind with neither matcher nor
                    // frame: it keeps its index but never matches.
                    if (auto p = FrameMatcher::parse(*mk, QString::fromStdString(msg.expect->pattern)))
                        kind.matcher = std::move(p.value());
                }
                r.kinds_.push_back(std::move(kind));
                k = kinds.insert(kinds.end(), *msg.expect);
            }
            rule.kind = static_cast<std::uint16_t>(k - kinds.begin());
        }
        // Pushed for messages without expect too, so that rules_ can be indexed by message. Such a
        // rule keeps the default kind 0, so these messages must not enter an Awaited list.
        r.rules_.push_back(rule);
    }
    return r;
}

bool AnswerRules::expects(std::uint16_t message) const
{
    return message < rules_.size() && rules_[message].expects;
}

// Unlike expects, this checks no bounds: message must be an index make saw.
double AnswerRules::timeoutMs(std::uint16_t message) const
{
    return rules_[message].timeoutMs;
}

std::uint64_t AnswerRules::tieOfSent(std::uint16_t message, std::string_view sent) const
{
    const Rule &rule = rules_[message];
    if (!rule.tie)
        return 0;
    return tieBytes(sent, rule.tie->sentAt, rule.tie->size).value_or(0);
}

// An answer too short for the tie gives nullopt, which equals no a.tie, not even the 0 kept for a
// short request.
bool AnswerRules::tieHolds(const Rule &rule, const Awaited &a, std::string_view bytes,
                           std::size_t at) const
{
    return !rule.tie || tieBytes(bytes, at + rule.tie->answerAt, rule.tie->size) == a.tie;
}

// Call this before erasing the entry, since a refers into the awaited list.
void AnswerRules::credited(Awaited &a, Clock::time_point now, Sink &sink)
{
    if (a.overdue)
        sink.late(a, since(a.sentAt, now));
    else
        sink.answered(a, since(a.sentAt, now));
}

void AnswerRules::credit(std::vector<Awaited> &awaited, std::string_view bytes,
                         Clock::time_point now, Sink &sink) const
{
    if (kinds_.empty())
        return;
    if (perRead_)
        creditRead(awaited, bytes, now, sink);
    else
        creditFrame(awaited, bytes, now, sink);
}

// A frame is one answer: to the oldest send still awaiting one it can answer,
// in time or overdue.
void AnswerRules::creditFrame(std::vector<Awaited> &awaited, std::string_view frame,
                              Clock::time_point now, Sink &sink) const
{
    enum : std::int8_t { Unknown = -1, No, Yes, Bad };
    // Each kind is judged at most once per frame, on first need, however many sends wait for it.
    std::vector<std::int8_t> verdict(kinds_.size(), Unknown);
    auto verdictOf = [&](std::uint16_t k) {
        if (verdict[k] == Unknown) {
            const Kind &kind = kinds_[k];
            if (kind.frame) {
                const auto v = FrameDecoder::decode(*kind.frame, view(frame), 11, false).verdict;
                verdict[k] = v == DecodedFrame::Verdict::Match ? Yes
                             : v == DecodedFrame::Verdict::Bad ? Bad
                                                               : No;
            } else {
                verdict[k] = kind.matcher && kind.matcher->matches(view(frame)) ? Yes : No;
            }
        }
        return verdict[k];
    };
    for (auto a = awaited.begin(); a != awaited.end(); ++a) {
        const Rule &rule = rules_[a->message];
        if (verdictOf(rule.kind) == Yes && tieHolds(rule, *a, frame, 0)) {
            credited(*a, now, sink);
            awaited.erase(a);
            return;
        }
    }
    // The frame is a good answer but no send fits it: with a duplicate, for instance, the first
    // copy already erased the send. Bad is considered only when no kind says Yes.
    for (std::uint16_t k = 0; k < kinds_.size(); ++k)
        if (verdictOf(k) == Yes) {
            sink.unmatched(kinds_[k].firstMessage);
            return;
        }
    for (std::uint16_t k = 0; k < kinds_.size(); ++k)
        if (verdictOf(k) == Bad) {
            // Told to the send it would have answered, if one awaits it.
            const auto a = std::find_if(awaited.begin(), awaited.end(), [&](const Awaited &w) {
                return rules_[w.message].kind == k;
            });
            // The send stays in the list, so an intact answer can still be credited to it.
            sink.bad(a != awaited.end() ? a->message : kinds_[k].firstMessage);
            return;
        }
}

// Without framing every answer a read holds counts, once: the matches of all
// patterns in order of offset, one that overlaps an answer already taken
// dropped; each to the oldest send of its kind whose tie, read at the
// answer's own offset, holds.
void AnswerRules::creditRead(std::vector<Awaited> &awaited, std::string_view read,
                             Clock::time_point now, Sink &sink) const
{
    std::vector<Found> found;
    std::optional<std::uint16_t> badKind;
    for (std::uint16_t k = 0; k < kinds_.size(); ++k) {
        const Kind &kind = kinds_[k];
        if (kind.frame) {
            const auto v = FrameDecoder::decode(*kind.frame, view(read), 11, false).verdict;
            // A template is decoded against the whole read, so its hit covers the read from offset
            // 0.
            if (v == DecodedFrame::Verdict::Match)
                found.push_back({0, read.size(), k});
            else if (v == DecodedFrame::Verdict::Bad && !badKind)
                badKind = k;
        } else if (kind.matcher) {
            for (const auto &o : kind.matcher->occurrences(view(read), kMaxInRead))
                found.push_back({std::size_t(o.at), std::size_t(o.size), k});
        }
    }
    if (found.empty()) {
        if (badKind) {
            const auto a = std::find_if(awaited.begin(), awaited.end(), [&](const Awaited &w) {
                return rules_[w.message].kind == *badKind;
            });
            sink.bad(a != awaited.end() ? a->message : kinds_[*badKind].firstMessage);
        }
        return;
    }
    // By offset, then longer first, then lower kind. Of the hits (at 0, size 4), (at 2, size 4)
    // and (at 4, size 2) the first and third count: the first takes the bytes up to 4, so the one
    // at 2 is dropped.
    std::sort(found.begin(), found.end(), [](const Found &x, const Found &y) {
        return x.at != y.at ? x.at < y.at : x.size != y.size ? x.size > y.size : x.kind < y.kind;
    });
    std::size_t takenUntil = 0;
    bool any = false;
    for (const Found &f : found) {
        if (any && f.at < takenUntil)
            continue; // the bytes of an answer already taken
        any = true;
        // A hit claims its bytes even when no send takes it; an empty one claims one byte, so that
        // other hits at its offset are dropped.
        takenUntil = f.at + std::max<std::size_t>(f.size, 1);
        const auto a = std::find_if(awaited.begin(), awaited.end(), [&](const Awaited &w) {
            const Rule &rule = rules_[w.message];
            return rule.kind == f.kind && tieHolds(rule, w, read, f.at);
        });
        if (a == awaited.end()) {
            sink.unmatched(kinds_[f.kind].firstMessage);
            continue;
        }
        credited(*a, now, sink);
        awaited.erase(a);
    }
}

std::optional<Clock::time_point> AnswerRules::overdue(std::vector<Awaited> &awaited,
                                                     std::uint16_t message, Clock::time_point now,
                                                     double timeoutMs)
{
    // The oldest of this message in time is due now; a later one has its own timer.
    const auto a = std::find_if(awaited.begin(), awaited.end(), [message](const Awaited &w) {
        return w.message == message && !w.overdue;
    });
    // The limit itself counts as due: with 100 ms, a send made at 0 can turn overdue at 100. It
    // stays in the list, where an answer is credited as late, until expire may remove it from 200
    // on.
    if (a == awaited.end() || now - a->sentAt < millis(timeoutMs))
        return std::nullopt; // answered
    a->overdue = true;
    return a->sentAt;
}

std::optional<Awaited> AnswerRules::expire(std::vector<Awaited> &awaited, std::uint16_t message,
                                           Clock::time_point now, double timeoutMs)
{
    const auto a = std::find_if(awaited.begin(), awaited.end(), [message](const Awaited &w) {
        return w.message == message && w.overdue;
    });
    // Counted from the send, not from the moment it was marked overdue.
    if (a == awaited.end() || now - a->sentAt < millis(2 * timeoutMs))
        return std::nullopt; // answered late
    const Awaited gone = *a;
    awaited.erase(a);
    return gone;
}

} // namespace answers
