#include "RecordingCenter.h"

#include <asio.hpp>

#include <future>
#include <thread>


using asio::ip::tcp;

namespace {

// 4 leading bytes and the 11 characters of the device number.
constexpr std::size_t kLoginSize = 15;

struct Conn
{
    explicit Conn(asio::io_context &io) : socket(io) {}
    tcp::socket socket;
    std::size_t index = 0;
    std::string login;
    std::vector<int> held;          // per rule, answers waiting for their batch
    std::vector<std::string> heldBytes; // per rule, their bytes
    std::vector<std::string> tails; // per rule, of what came: a `when` cut across reads
};

} // namespace

struct RecordingCenter::Impl
{
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<Link> links;
    std::vector<Answer> rules;
    std::vector<std::uint64_t> sent, seen;
    std::thread thread;

    template <typename F> auto call(F f) -> decltype(f())
    {
        // The posted handler refers to this local task, which is fine because get() waits until it
        // has run. Called on the io thread itself, it would wait for ever.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    void accept()
    {
        acceptor.async_accept([this](const asio::error_code &ec, tcp::socket s) {
            if (ec)
                return;
            auto c = std::make_unique<Conn>(io);
            c->socket = std::move(s);
            c->socket.set_option(tcp::no_delay(true));
            // Lets write_some return at once instead of stalling the only io thread on a full
            // socket.
            c->socket.non_blocking(true);
            c->index = links.size();
            links.push_back({});
            Conn *raw = c.get();
            conns.push_back(std::move(c));
            read(raw);
            accept();
        });
    }

    void read(Conn *c)
    {
        // The handler holds the buffer, which has to live until the read completes.
        auto buffer = std::make_shared<std::vector<char>>(64 * 1024);
        c->socket.async_read_some(asio::buffer(*buffer), [this, c, buffer](const asio::error_code &ec,
                                                                           std::size_t n) {
            Link &link = links[c->index];
            if (ec) {
                if (link.open) {
                    link.open = false;
                    // A reset that a write met first reads as the stream's end.
                    link.reset = link.reset || ec == asio::error::connection_reset;
                }
                return;
            }
            took(c, std::string(buffer->data(), n));
            read(c);
        });
    }

    void took(Conn *c, std::string bytes)
    {
        Link &link = links[c->index];
        if (c->login.size() < kLoginSize) {
            const std::size_t n = std::min(kLoginSize - c->login.size(), bytes.size());
            c->login += bytes.substr(0, n);
            if (c->login.size() == kLoginSize) {
                link.device = c->login.substr(4);
                for (std::size_t k = 0; k < c->index; ++k)
                    if (links[k].open && links[k].device == link.device)
                        link.olderStillOpen = true;
            }
        }
        // Whole `when`s only, each once, though a read may cut one.
        c->tails.resize(rules.size());
        c->held.resize(rules.size());
        c->heldBytes.resize(rules.size());
        for (std::size_t r = 0; r < rules.size(); ++r) {
            const std::string &w = rules[r].when;
            const std::string scan = c->tails[r] + bytes;
            std::size_t after = 0;
            for (auto at = scan.find(w); at != std::string::npos; at = scan.find(w, at + w.size())) {
                ++seen[r];
                std::string with = rules[r].with;
                const Answer &a = rules[r];
                if (a.echoSize > 0 && at + a.echoFrom + a.echoSize <= scan.size() &&
                    std::size_t(a.echoTo + a.echoSize) <= with.size())
                    with.replace(a.echoTo, a.echoSize, scan.substr(at + a.echoFrom, a.echoSize));
                respond(c, r, with);
                after = at + w.size();
            }
            const std::size_t keep = std::min(w.size() - 1, scan.size() - after);
            c->tails[r] = scan.substr(scan.size() - keep);
        }
    }

    // Without blocking: a terminal that does not read loses what does not fit.
    void send(Conn *c, const std::string &bytes)
    {
        asio::error_code ec;
        c->socket.write_some(asio::buffer(bytes), ec);
        if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
            links[c->index].reset = true;
    }

    void respond(Conn *c, std::size_t r, const std::string &with)
    {
        const Answer &a = rules[r];
        if (with.empty())
            return;
        for (int k = 0; k < a.copies; ++k)
            c->heldBytes[r] += with;
        if (++c->held[r] < a.batch)
            return;
        c->held[r] = 0;
        std::string all;
        all.swap(c->heldBytes[r]);
        const std::uint64_t answers = std::uint64_t(a.copies * a.batch);
        const std::size_t pieces = std::max(1, a.pieces);
        const std::size_t size = (all.size() + pieces - 1) / pieces;
        for (std::size_t p = 0; p < pieces; ++p) {
            auto piece = std::make_shared<std::string>(all.substr(std::min(all.size(), p * size), size));
            if (piece->empty())
                continue;
            auto timer = std::make_shared<asio::steady_timer>(io);
            timer->expires_after(std::chrono::milliseconds(a.delayMs + int(p) * a.pieceGapMs));
            const bool last = (p + 1) * size >= all.size();
            timer->async_wait([this, c, piece, timer, r, answers, last](const asio::error_code &ec) {
                if (ec || !links[c->index].open)
                    return;
                send(c, *piece);
                if (last) // counted once all of them went
                    sent[r] += answers;
            });
        }
    }
};

RecordingCenter::RecordingCenter() : impl_(std::make_unique<Impl>())
{
    // Port 0 lets the system choose a free one, which port() reports.
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    // Before the thread starts, as run() returns at once when there is no work.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

RecordingCenter::~RecordingCenter()
{
    // The thread has to end before Impl, which its handlers use, is destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t RecordingCenter::port() const
{
    return impl_->acceptor.local_endpoint().port();
}

std::size_t RecordingCenter::answer(Answer a)
{
    // The three lists grow in one task, so no read sees a rule without its counters. The returned
    // index is what answersSent and seen take.
    return impl_->call([&] {
        impl_->rules.push_back(a);
        impl_->sent.push_back(0);
        impl_->seen.push_back(0);
        return impl_->rules.size() - 1;
    });
}

void RecordingCenter::writeAll(const std::string &bytes)
{
    impl_->call([&] {
        // Links that have not yet sent a whole login are passed over.
        for (auto &c : impl_->conns)
            if (impl_->links[c->index].open && c->login.size() == kLoginSize)
                impl_->send(c.get(), bytes);
    });
}

std::vector<RecordingCenter::Link> RecordingCenter::links()
{
    // A copy as of this moment; later events do not change it.
    return impl_->call([&] { return impl_->links; });
}

std::uint64_t RecordingCenter::answersSent(std::size_t rule)
{
    return impl_->call([&] { return impl_->sent[rule]; });
}

std::uint64_t RecordingCenter::seen(std::size_t rule)
{
    return impl_->call([&] { return impl_->seen[rule]; });
}
