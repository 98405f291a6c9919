/*
 * Searches the bytes of one direction as one stream per link and brings the outcome back to the
 * thread that asked. searchRecord walks the entries up to a snapshot and feeds them in parts to a
 * Matcher, which counts matches and carries the last few bytes over so that a match may cross
 * parts. SessionSearch runs this on a QThread; progress and result return as queued calls, so its
 * members change only on its own thread. Each start takes a new generation number, by which calls
 * still queued from an earlier search are told apart and dropped.
 */
#include "SessionSearch.h"

#include "../record/RecordReader.h"

#include <algorithm>

namespace {

// Where a byte of the carried tail came from.
struct Origin
{
    qint64 entryOffset;
    // The byte's index within its entry, not within the part it came in.
    int index;
};

// Fed in stream order, one link at a time. A match is taken at its first possible start and the
// search resumes behind it: "aa" in "aaaa" is two matches, at 0 and 2. The loops step on by m_, so
// the pattern has to hold at least one byte.
class Matcher
{
public:
    Matcher(const SearchPattern &pattern, SearchResult &result)
        : pattern_(pattern), m_(pattern.size()), result_(result)
    {
    }

    // Dropping the tail keeps a match from joining the end of one link to the start of the next.
    void newLink()
    {
        carry_.clear();
        carryFrom_.clear();
        nextStart_ = 0;
        streamPos_ = 0;
    }

    // Bytes of the entry at entryOffset, from its byte `base` on: an entry
    // comes in as many parts as the pages it lies on.
    void chunk(qint64 entryOffset, int base, const char *data, qsizetype n)
    {
        const qint64 chunkStart = streamPos_;
        // Matches that start in the tail carried over and end in this part.
        if (!carry_.empty()) {
            const qint64 carryStart = chunkStart - static_cast<qint64>(carry_.size());
            joint_.assign(carry_.begin(), carry_.end());
            // A match that starts on the last carried byte needs m_ - 1 bytes more, so no more
            // than that is joined.
            joint_.insert(joint_.end(), data, data + std::min<qsizetype>(n, m_ - 1));
            const auto carried = static_cast<qsizetype>(carry_.size());
            qsizetype from = std::max<qint64>(0, nextStart_ - carryStart);
            // Starts stay within the tail and leave room for the whole pattern: with m_ 4, 3 bytes
            // carried and a part of 2, joint_ has 5 bytes and only starts 0 and 1 are tried. The
            // tail is shorter than the pattern, so no match counted before can be found again
            // here.
            const qsizetype to = std::min<qsizetype>(carried, static_cast<qsizetype>(joint_.size()) - m_ + 1);
            while (from < to) {
                const qsizetype p = pattern_.find(joint_.data(), from, to);
                if (p < 0)
                    break;
                addSpanning(entryOffset, base, p);
                nextStart_ = carryStart + p + m_;
                from = p + m_;
            }
        }
        // Matches inside it.
        if (n >= m_) {
            // A spanning match may have used up the first bytes: a part at stream position 100
            // with a match of 4 from 98 has nextStart_ 102, so the search starts at byte 2.
            qsizetype from = std::max<qint64>(0, nextStart_ - chunkStart);
            const qsizetype to = n - m_ + 1;
            while (from < to) {
                const qsizetype p = pattern_.find(data, from, to);
                if (p < 0)
                    break;
                add(entryOffset, base + p);
                nextStart_ = chunkStart + p + m_;
                from = p + m_;
            }
        }
        // The tail that a match starting now could still need; the buffers
        // are kept from part to part, so that a part costs no allocation.
        const int keep = m_ - 1;
        if (keep > 0) {
            if (n >= keep) {
                carry_.assign(data + n - keep, data + n);
                carryFrom_.clear();
                for (int i = 0; i < keep; ++i)
                    carryFrom_.push_back({entryOffset, static_cast<int>(base + n - keep + i)});
            } else {
                // A part shorter than the tail adds to it, and the oldest bytes go: with m_ 5, 3
                // bytes carried and 2 new ones make 5, so 1 is dropped. A match can thus run over
                // many tiny parts.
                carry_.insert(carry_.end(), data, data + n);
                for (int i = 0; i < n; ++i)
                    carryFrom_.push_back({entryOffset, base + i});
                const auto drop = static_cast<qsizetype>(carry_.size()) - keep;
                if (drop > 0) {
                    carry_.erase(carry_.begin(), carry_.begin() + drop);
                    carryFrom_.erase(carryFrom_.begin(), carryFrom_.begin() + drop);
                }
            }
        }
        streamPos_ += n;
    }

private:
    bool keepMore() const { return result_.matches < SearchResult::kKept; }

    void add(qint64 entryOffset, qsizetype p)
    {
        // Past kKept matches are only counted. Up to there starts[i] belongs to match number i.
        if (keepMore()) {
            result_.starts.push_back(entryOffset);
            result_.hits->push_back(
                {entryOffset, static_cast<int>(p), static_cast<int>(p + m_), result_.matches});
        }
        ++result_.matches;
    }

    // A match from position p of the carried tail on into the part of the
    // entry at entryOffset that starts at its byte base.
    void addSpanning(qint64 entryOffset, int base, qsizetype p)
    {
        if (keepMore()) {
            result_.starts.push_back(carryFrom_[static_cast<std::size_t>(p)].entryOffset);
            SearchHit hit{-1, 0, 0, result_.matches};
            const auto carried = static_cast<qsizetype>(carry_.size());
            // Consecutive bytes of one entry become one hit. A match of 4 on the last two bytes of
            // a 10-byte entry and the first two of the next gives [8, 10) and [0, 2), both with
            // the same match number. Parts of the same entry are not split.
            for (qsizetype i = p; i < p + m_; ++i) {
                const Origin o = i < carried ? carryFrom_[static_cast<std::size_t>(i)]
                                             : Origin{entryOffset, static_cast<int>(base + i - carried)};
                if (o.entryOffset != hit.entryOffset) {
                    if (hit.entryOffset >= 0)
                        result_.hits->push_back(hit);
                    hit.entryOffset = o.entryOffset;
                    hit.from = o.index;
                }
                hit.to = o.index + 1;
            }
            result_.hits->push_back(hit);
        }
        ++result_.matches;
    }

    const SearchPattern &pattern_;
    const int m_;
    SearchResult &result_;
    std::vector<char> carry_;
    std::vector<char> joint_;
    // One element for each byte of carry_, so both have to be changed together.
    std::vector<Origin> carryFrom_;
    qint64 streamPos_ = 0;
    // The first stream position where the next match may start; it keeps matches from overlapping.
    qint64 nextStart_ = 0;
};

} // namespace

SearchResult searchRecord(const SessionRecord &record, const RecordSnapshot &upTo,
                          const SearchPattern &pattern, bool sent,
                          const std::atomic_bool *cancel,
                          const std::function<void(qint64, qint64)> &progress)
{
    SearchResult result;
    Matcher matcher(pattern, result);
    RecordReader reader(record, upTo);
    RecordEntry entry;
    int connection = -1;
    qint64 nextProgress = 0;
    constexpr qint64 kProgressStep = 8 * 1024 * 1024;
    qint64 size = 0;
    // Headers only; the bytes of the direction searched are looked at where
    // they lie, so that searching costs about what reading costs.
    while (reader.next(&entry, 0, &size)) {
        // Looked at once per entry. A cancelled result returns with its hits unsorted.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            return result;
        }
        // Entries skipped here do not touch the matcher, so a match goes on across them.
        if (sent ? !entry.isSent() : !entry.isChunk())
            continue;
        if (entry.connection != connection) {
            matcher.newLink();
            connection = entry.connection;
        }
        const qint64 at = reader.entryStart();
        // Counts the bytes of this entry already handed over, so that hits are numbered from the
        // entry's start.
        int base = 0;
        const bool read = reader.visitBytes(size, [&](const char *data, qsizetype n) {
            matcher.chunk(at, base, data, n);
            base += static_cast<int>(n);
        });
        if (!read)
            break;
        // At most one report per step: after one at 3 MiB the next comes at 11 MiB or later.
        if (progress && reader.position() >= nextProgress) {
            progress(reader.position(), reader.end());
            nextProgress = reader.position() + kProgressStep;
        }
    }
    result.error = reader.error();
    // SessionModel::setHits takes its hits sorted by entry.
    std::stable_sort(result.hits->begin(), result.hits->end(),
                     [](const SearchHit &a, const SearchHit &b) {
                         return a.entryOffset < b.entryOffset ||
                                (a.entryOffset == b.entryOffset && a.from < b.from);
                     });
    if (progress)
        progress(reader.end(), reader.end());
    return result;
}

SessionSearch::SessionSearch(const SessionRecord &record, QObject *parent)
    : QObject(parent), record_(record)
{
}

SessionSearch::~SessionSearch()
{
    stop();
}

// Blocks until the worker has seen the flag and returned. The flag has to be set before the wait,
// and the wait has to end before the delete, as a running QThread must not be destroyed.
void SessionSearch::stop()
{
    if (!thread_)
        return;
    cancel_->store(true);
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

// Does not wait: the search ends by itself, and finished() still comes, with the cancelled flag
// set unless the search was already through.
void SessionSearch::cancel()
{
    if (cancel_)
        cancel_->store(true);
}

void SessionSearch::start(const SearchPattern &pattern, bool sent)
{
    stop();
    result_ = SearchResult();
    cancel_ = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = ++generation_;
    const RecordSnapshot upTo = record_.snapshot();
    // The worker holds its own share of the flag, and each search has a new one, so a later start
    // cannot reset the flag of an earlier search.
    auto cancel = cancel_;
    thread_ = QThread::create([this, upTo, pattern, sent, cancel, generation] {
        SearchResult found = searchRecord(
            record_, upTo, pattern, sent, cancel.get(), [this, generation](qint64 d, qint64 t) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, d, t] {
                        if (generation == generation_)
                            emit progress(d, t);
                    },
                    Qt::QueuedConnection);
            });
        QMetaObject::invokeMethod(
            this,
            [this, generation, found = std::move(found)]() mutable {
                // Search 1 may have queued this call before start() made the generation 2. Without
                // the test it would delete the thread of search 2 and show the wrong result.
                if (generation != generation_)
                    return;
                // The thread goes before the signal, so that in a slot of finished() running() is
                // false and a new search can start.
                if (thread_) {
                    thread_->wait();
                    delete thread_;
                    thread_ = nullptr;
                }
                result_ = std::move(found);
                emit finished();
            },
            Qt::QueuedConnection);
    });
    thread_->start();
}
