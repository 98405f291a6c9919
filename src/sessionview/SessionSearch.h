#pragma once

#include "../record/SessionRecord.h"
#include "SearchPattern.h"
#include "SessionModel.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// What one search found.
struct SearchResult
{
    qint64 matches = 0; // all of them
    // The first kKept matches: the entry each starts in, and the parts of
    // entries they cover (sorted by entry), for moving between them and
    // highlighting them.
    std::vector<qint64> starts;
    std::shared_ptr<std::vector<SearchHit>> hits = std::make_shared<std::vector<SearchHit>>();
    bool cancelled = false;
    QString error;

    static constexpr qint64 kKept = 1000000;
};

// Finds a pattern in the bytes of one direction, in the order they went, as
// one stream per link: a match may span chunks, not links. Matches do not
// overlap. Runs on any thread; reads the record as far as upTo.
SearchResult searchRecord(const SessionRecord &record, const RecordSnapshot &upTo,
                          const SearchPattern &pattern, bool sent,
                          const std::atomic_bool *cancel = nullptr,
                          const std::function<void(qint64 done, qint64 total)> &progress = {});

// A search on a thread of its own, so that the window goes on receiving.
class SessionSearch : public QObject
{
    Q_OBJECT
public:
    explicit SessionSearch(const SessionRecord &record, QObject *parent = nullptr);
    ~SessionSearch() override;

    // Ends a search still running first.
    void start(const SearchPattern &pattern, bool sent);
    void cancel();
    bool running() const { return thread_ != nullptr; }
    const SearchResult &result() const { return result_; }

signals:
    void progress(qint64 done, qint64 total);
    void finished();

private:
    void stop();

    const SessionRecord &record_;
    QThread *thread_ = nullptr;
    std::shared_ptr<std::atomic_bool> cancel_;
    SearchResult result_;
    quint64 generation_ = 0;
};
