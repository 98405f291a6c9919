// The frames a protocol finds in a session: the splitter and decoder's share
// of a receive tick at the poll's ceiling (32 KiB a 10 ms tick), the frame
// index's cost per frame on a 1 MiB session and a 256 MiB one (their ratio),
// its bytes per frame and what of them stays in memory. Prints figures;
// asserts nothing.
//
//   build/test/bench/frameindex_bench [MiB of the large session, 256]

#include "../src/framesview/FrameIndex.h"
#include "../src/framesview/FrameModel.h"
#include "../src/frames/FrameTemplate.h"
#include "../src/record/SessionRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <climits>
#include <cstdio>

namespace {

const char *kProtocol = R"(framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
)";

std::shared_ptr<const Protocol> protocol()
{
    return std::get<std::shared_ptr<const Protocol>>(Protocol::fromText(kProtocol, QStringLiteral("bench.yaml")));
}

// Frames of both kinds back to back, a wrong checksum now and then.
QByteArray frames(qsizetype bytes)
{
    const auto ack = FrameTemplate::parse(u"7E {len:1} [90 {cnt:2be}] {crc16modbus:le}").value();
    const auto update = FrameTemplate::parse(u"7E {len:1} [02 {cnt:2be}] {crc16modbus:le}").value();
    QByteArray out;
    out.reserve(bytes + 16);
    for (quint64 k = 0; out.size() < bytes; ++k) {
        QByteArray f = (k % 3 ? ack : update).render(TemplateContext{}, k);
        if (k % 97 == 0)
            f[f.size() - 1] = char(f.back() ^ 1);
        out += f;
    }
    return out.left(bytes);
}

struct Run
{
    double seconds = 0;
    qint64 frames = 0;
    double bytesPerFrame = 0; // in memory and spilled together
    qint64 memory = 0;        // held in memory at the end
    qint64 spilled = 0;
    double rowMicros = 0; // a row shown from the end of the session, all its cells
};

Run index(qsizetype mib)
{
    SessionRecord record;
    record.append({RecordEntry::Kind::Connected, 1, 1, "127.0.0.1:1", {}});
    const QByteArray read = frames(32 * 1024);
    for (qsizetype at = 0; at < mib * 1024 * 1024; at += read.size())
        record.append({RecordEntry::Kind::Hex, 2, 1, read, {}});
    FrameIndex index(record);
    QElapsedTimer t;
    t.start();
    index.setProtocol(protocol());
    index.refresh(3, INT_MAX);
    Run r;
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.frames = index.counts().frames;
    // The view of it: the model made, and the last screenful's cells read, as a table draws them.
    QElapsedTimer view;
    view.start();
    FrameModel model(index);
    const int rows = model.rowCount();
    constexpr int kScreen = 40;
    for (int row = rows - kScreen; row < rows; ++row)
        for (int c = 0; c < FrameModel::ColumnCount; ++c)
            (void)model.cell(row, c);
    r.rowMicros = double(view.nsecsElapsed()) / 1e3 / kScreen;
    r.memory = index.memoryUsed();
    r.spilled = index.spilledBytes();
    r.bytesPerFrame = double(r.memory + r.spilled) / double(r.frames);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype large = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;

    // One tick's worth at the poll's ceiling, split and decoded, many times.
    const QByteArray tick = frames(32 * 1024);
    const auto p = protocol();
    QElapsedTimer t;
    t.start();
    int ticks = 0;
    qint64 found = 0;
    while (t.elapsed() < 1000) {
        FrameSplitter::State state;
        FrameSplitter::Tally tally;
        std::string_view in(tick.constData(), std::size_t(tick.size()));
        std::string_view frame;
        while (p->splitter().next(state, in, frame, tally))
            found += p->identify(QByteArrayView(frame.data(), qsizetype(frame.size())), false, 11, false).index >= 0;
        ++ticks;
    }
    const double perTickMs = double(t.nsecsElapsed()) / 1e6 / ticks;
    std::printf("split and decode of one 32 KiB tick (4,681 frames): %.3f ms, %.1f%% of the 10 ms tick\n",
                perTickMs, perTickMs / 10.0 * 100.0);

    const Run small = index(1);
    const Run big = index(large);
    const double perSmall = small.seconds / double(small.frames) * 1e9;
    const double perBig = big.seconds / double(big.frames) * 1e9;
    std::printf("frame index, 1 MiB session: %lld frames in %.3f s, %.0f ns a frame\n",
                static_cast<long long>(small.frames), small.seconds, perSmall);
    std::printf("frame index, %lld MiB session: %lld frames in %.3f s, %.0f ns a frame\n",
                static_cast<long long>(large), static_cast<long long>(big.frames), big.seconds, perBig);
    std::printf("cost a frame, %lld MiB vs 1 MiB: %.2f\n", static_cast<long long>(large), perBig / perSmall);
    std::printf("the view: a row at the end shown in %.1f us (1 MiB) and %.1f us (%lld MiB), ratio %.2f\n",
                small.rowMicros, big.rowMicros, static_cast<long long>(large), big.rowMicros / small.rowMicros);
    std::printf("frame index: %.1f bytes a frame (rows of %zu bytes and the frame's bytes kept); "
                "%lld MiB session: %.1f MiB in memory, %.1f MiB spilled to its file\n",
                big.bytesPerFrame, sizeof(FrameIndex::Row), static_cast<long long>(large),
                double(big.memory) / 1048576.0, double(big.spilled) / 1048576.0);
    return found > 0 ? 0 : 1;
}
