// What a template costs the fleet per frame: one render of a status frame
// with a device number, a counter, a length and a CRC, beside copying the
// same bytes ready-made (the cost of a fixed frame), and one match of a
// received frame.

#include "../src/frames/FrameMatcher.h"
#include "../src/frames/FrameTemplate.h"

#include <QElapsedTimer>
#include <cstdio>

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
    return 0;
}
