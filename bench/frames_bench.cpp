// What a template costs the fleet per frame: one render of a status frame
// with a device number, a counter, a length and a CRC, beside copying the
// same bytes ready-made (the cost of a fixed frame), and one match of a
// received frame; and the splitter: frames found a second in a stream of LED
// frames read 4 KiB at a time, beside a plain copy of the same bytes.

#include "../src/frames/FrameMatcher.h"
#include "../src/frames/FrameSplitter.h"
#include "../src/frames/FrameTemplate.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename F> double nsPerCall(F f, int calls)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < calls; ++i)
        f(i);
    return double(t.nsecsElapsed()) / calls;
}

} // namespace

int main()
{
    const auto status =
        FrameTemplate::parse(u"7E {len:1}[01 {cnt:2be} {dev} {time:be} \"OK\"]{crc16modbus:le}");
    const auto matcher = FrameMatcher::parse(FrameMatcher::Kind::HexAnywhere, u"7E 02 ?? 01");
    if (!status || !matcher)
        return 1;
    const TemplateContext ctx{"12345678910", 1700000000000, nullptr};
    const QByteArray ready = status->render(ctx, 0);
    const QByteArray received = QByteArray(40, '\x55') + QByteArray::fromHex("7E020001");
    constexpr int kCalls = 2000000;
    volatile qsizetype sink = 0;

    const double copy = nsPerCall(
        [&](int) {
            QByteArray b = ready;
            b.detach();
            sink = sink + b.size();
        },
        kCalls);
    const double render =
        nsPerCall([&](int i) { sink = sink + status->render(ctx, quint64(i)).size(); }, kCalls);
    const double match =
        nsPerCall([&](int) { sink = sink + matcher->count(received, 100); }, kCalls);
    std::printf(
        "status frame of %d bytes: render %.0f ns, ready-made copy %.0f ns (render/copy %.1f)\n",
        int(ready.size()), render, copy, render / copy);
    std::printf("match of a %d-byte frame (hex anywhere, one wildcard): %.0f ns\n",
                int(received.size()), match);

    // 64 MiB of status frames back to back, cut into 4 KiB reads.
    const auto splitter = FrameSplitter::headerLength(u"7E {len:1} [...] ?? ??");
    if (!splitter)
        return 1;
    std::string stream;
    std::uint64_t sent = 0;
    while (stream.size() < (64u << 20)) {
        const QByteArray f = status->render(ctx, sent++);
        stream.append(f.constData(), std::size_t(f.size()));
    }
    constexpr std::size_t kRead = 4096;
    std::vector<char> into(kRead);
    QElapsedTimer t;
    t.start();
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
        const std::size_t n = std::min(kRead, stream.size() - at);
        std::memcpy(into.data(), stream.data() + at, n);
        sink = sink + into[n - 1];
    }
    const double copyNs = double(t.nsecsElapsed());
    FrameSplitter::State state;
    FrameSplitter::Tally tally;
    t.restart();
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
        std::string_view in(stream.data() + at, std::min(kRead, stream.size() - at));
        std::string_view frame;
        while (splitter->next(state, in, frame, tally))
            sink = sink + frame.size();
    }
    const double splitNs = double(t.nsecsElapsed());
    const double mib = double(stream.size()) / (1 << 20);
    std::printf("splitter, header and length: %.1f M frames/s (%.0f MiB/s), plain copy %.0f MiB/s "
                "(split/copy time %.1f); %llu of %llu frames found\n",
                double(tally.frames) / splitNs * 1e3, mib / splitNs * 1e9, mib / copyNs * 1e9,
                splitNs / copyNs, static_cast<unsigned long long>(tally.frames),
                static_cast<unsigned long long>(sent));
    return 0;
}
