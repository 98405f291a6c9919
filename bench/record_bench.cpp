// The session's record and the bounded receive pane. Prints figures; asserts nothing.
//
//   record_bench memory text|hex [MiB]   a center on loopback floods the real window at
//                                        the poll's ceiling; resident memory as it goes
//   record_bench save [MiB]              saving a record of that size in each form
//   record_bench append [step [text|hex]] one append with the pane at its limit against
//                                        nearly empty (trims every limit/step)
//   record_bench record                  the record's memory per received byte
//
// Run headless: QT_QPA_PLATFORM=offscreen.

#include "PatternCenter.h"

#include "../src/platform/StreamDecoder936.h"
#include "../src/platform/TcpClient.h"
#include "../src/platform/Timer.h"
#include "../src/record/RecordWriter.h"
#include "../src/record/SessionRecord.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"
#include "../src/wire/Hex.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Resident memory in bytes (Linux only; zero elsewhere).
qint64 residentBytes()
{
    // Each line of this file is a name, padding, a number and "kB". Dropping the six characters of
    // "VmRSS:", trimming and splitting at the blank turns "VmRSS:   20480 kB" into 20480, times
    // 1024 for bytes.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ')[0].toLongLong() * 1024;
    return 0;
}

// Letters, digits, blanks, Chinese and a line break now and then: what a center sends.
QByteArray sample(int size)
{
    // One copy is 80 bytes: 70 ASCII, four two-byte characters and CR LF.
    static const QByteArray pool(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-"
        "\xD6\xD0\xCE\xC4\xCA\xFD\xBE\xDD\r\n");
    QByteArray bytes;
    // Only whole copies go in, so no two-byte character or CR LF is cut at the end of a chunk; 'x'
    // fills the rest. A size of 32768 gives 409 copies and 48 fillers, while a size of 64 is below
    // one copy and gives 64 fillers.
    while (bytes.size() + pool.size() <= size)
        bytes += pool;
    bytes += QByteArray(size - bytes.size(), 'x');
    return bytes;
}

// Clicks the form's connect button, then runs the event loop until the end marker shows in the
// pane, printing a row at each step. The marker is the only way out of the loop, so its shown form
// has to match what the pane displays.
int memory(bool hex, qint64 total)
{
    const QByteArray end("#END#");
    // Hex display gives two digits and a blank for each byte, so the five marker bytes become 15
    // characters, the last one a blank.
    const QString endShown = hex ? QStringLiteral("23 45 4E 44 23 ") : QStringLiteral("#END#");
    PatternCenter center(sample(64 * 1024), total, end);

    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.xschk->setChecked(hex);
    form.show();

    double longestGap = 0;
    QElapsedTimer clock;
    qint64 lastStart = -1;
    // This slot is added beside the form's own and only takes the time. Gaps run from the start of
    // one tick to the start of the next, so they include the work of the tick between; -1 marks
    // that there is no earlier tick yet.
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        const qint64 start = clock.nsecsElapsed();
        if (lastStart >= 0)
            longestGap = std::max(longestGap, (start - lastStart) / 1e6);
        lastStart = start;
    });
    // Only the last 64 characters are fetched, enough for either form of the marker, because this
    // runs on every pass of the loop and the pane may hold millions.
    const auto tail = [&] {
        const int count = form.RichEdit1->characterCount();
        return form.RichEdit1->textBetween(std::max(0, count - 64), count);
    };

    std::printf("%s, display limit %lld MiB, record budget %lld MiB: resident memory "
                "after each part received\n",
                hex ? "hex" : "text", form.receiveHistory().displayLimit() / MiB,
                SessionRecord::kDefaultMemoryBudget / MiB);
    // Taken once the window is shown, so its own memory is part of the starting figure.
    const qint64 before = residentBytes();
    std::printf("  %8s %12s %12s %12s %10s\n", "MiB", "resident MB", "record MB", "spilled MB",
                "MB/s");
    clock.start();
    form.Button1->click();
    // About 16 rows, but never less than 1 MiB apart: 256 MiB gives a row every 16 MiB, 8 MiB a
    // row every 1 MiB.
    const qint64 step = std::max<qint64>(total / 16, MiB);
    qint64 next = step;
    double lastSeconds = 0;
    qint64 lastReceived = 0;
    qint64 peak = 0;
    while (!tail().endsWith(endShown)) {
        // Sleeps until an event arrives, so waiting for the next tick does not burn CPU time.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 received = form.receiveHistory().record().receivedBytes();
        // The marker test adds a closing row when the flood ends between two steps.
        if (received >= next || tail().endsWith(endShown)) {
            const double seconds = clock.nsecsElapsed() / 1e9;
            const qint64 rss = residentBytes();
            // Sampled only when a row is printed; a short rise between two rows does not show.
            peak = std::max(peak, rss);
            // The rate in the last column covers the stretch since the previous row, not the whole
            // run, so a slowdown as the record grows stays visible.
            std::printf("  %8.0f %12.1f %12.1f %12.1f %10.2f\n", received / double(MiB), rss / 1e6,
                        form.receiveHistory().record().memoryUsed() / 1e6,
                        form.receiveHistory().record().spilledBytes() / 1e6,
                        (received - lastReceived) / 1e6 / (seconds - lastSeconds));
            std::fflush(stdout);
            lastSeconds = seconds;
            lastReceived = received;
            next += step;
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    // One full chunk per 10 ms tick is 3,276,800 bytes per second; 256 MiB at that rate takes 81.9
    // s.
    const double ceiling = 32768.0 / 0.010;
    std::printf("%s: %lld MiB in %.1f s = %.2f of the poll's ceiling; longest gap between ticks "
                "%.1f ms; resident memory at start %.1f MB, highest seen %.1f MB\n",
                hex ? "hex" : "text", total / MiB, seconds, total / seconds / ceiling, longestGap,
                before / 1e6, peak / 1e6);
    form.Button3->click();
    return 0;
}

int save(qint64 total)
{
    SessionRecord record; // the default budget: most of it spills, as in a long session
    const QByteArray chunk = sample(32768);
    qint64 t = 0;
    QElapsedTimer clock;
    clock.start();
    // Whole chunks only: a total that is not a multiple of 32768 is rounded up.
    for (qint64 done = 0; done < total; done += chunk.size()) {
        RecordEntry e;
        e.kind = RecordEntry::Kind::Text;
        // Entries lie 10 ms apart, the poll's tick, so 256 MiB makes 8192 entries spanning about
        // 82 s.
        e.msecsSinceEpoch = 1'797'000'000'000 + (t += 10);
        e.connection = 1;
        e.bytes = chunk;
        record.append(e);
    }
    std::printf("record of %lld MiB in 32768-byte chunks built in %.2f s; in memory %.1f MB, "
                "spilled %.1f MB\n",
                total / MiB, clock.nsecsElapsed() / 1e9, record.memoryUsed() / 1e6,
                record.spilledBytes() / 1e6);
    // Deletes itself with its contents when the function returns.
    QTemporaryDir dir;
    struct Form
    {
        const char *name;
        RecordWriter::Form form;
    };
    for (const Form f : {Form{"text as shown", RecordWriter::Form::ShownText},
                         Form{"raw bytes", RecordWriter::Form::RawBytes},
                         Form{"timed log", RecordWriter::Form::TimedLog}}) {
        // The three forms share one file name; each pass removes the file before the next one
        // writes.
        QFile out(dir.filePath(QStringLiteral("saved")));
        out.open(QIODevice::WriteOnly);
        // The snapshot is taken before the clock restarts, so its cost is not in the saving time.
        RecordWriter writer(record, record.snapshot(), f.form);
        clock.restart();
        // QFile buffers its writes, so the flush belongs both to the time measured and to the
        // verdict: an error may surface only there.
        const bool ok = writer.write(out) == RecordWriter::Result::Written && out.flush();
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf(
            "  saving %lld MiB as %-14s %6.2f s (%.0f MB/s received data), file %.1f MB%s\n",
            total / MiB, f.name, seconds, total / 1e6 / seconds, out.size() / 1e6,
            ok ? "" : ", FAILED");
        out.remove();
    }
    return 0;
}

// Mean milliseconds of one append, as the poll makes it: the pane shows the
// chunk, the history records it and holds the pane to its limit.
struct AppendCost
{
    double total = 0;   // mean ms of one append
    double record = 0;  // of which recording and trimming
    double longest = 0; // ms of the longest append
};

// The caller keeps the decoder across calls because it carries state from chunk to chunk. The
// event loop is not run here, so work the pane puts off until then is not in the figures. The
// count must be above zero, as the means divide by it.
AppendCost msPerAppend(ReceivePane &pane, ReceiveHistory &history, StreamDecoder936 &decoder,
                       bool hex, const QByteArray &chunk, int count)
{
    QElapsedTimer clock;
    clock.start();
    qint64 record = 0;
    qint64 longest = 0;
    for (int i = 0; i < count; ++i) {
        const qint64 start = clock.nsecsElapsed();
        // Conversion to text or hex digits counts towards the total, but not towards the recording
        // share, which starts at the next clock reading.
        pane.appendText(hex ? QString::fromLatin1(BytesToHex(chunk)) : decoder.decode(chunk));
        const qint64 shown = clock.nsecsElapsed();
        history.chunkTaken(chunk, hex);
        // Counted in received bytes, not in characters shown: a 32768-byte chunk in hex adds 98304
        // characters to the pane but 32768 here.
        history.chunksShown(chunk.size());
        record += clock.nsecsElapsed() - shown;
        longest = std::max(longest, clock.nsecsElapsed() - start);
    }
    return {clock.nsecsElapsed() / 1e6 / count, record / 1e6 / count, longest / 1e6};
}

// A divisor of zero keeps the history's own trim step; a null filter runs text and then hex.
int append(int stepDivisor, const char *only)
{
    const QByteArray chunk = sample(32768);
    constexpr qint64 kLimit = 16 * MiB;
    // 16 MiB in 32768-byte chunks is 512 appends.
    const int perLimit = static_cast<int>(kLimit / chunk.size());
    std::printf("one append of a 32768-byte chunk with the pane at its %lld MiB limit against "
                "nearly empty (under 1 MiB), mean ms\n",
                kLimit / MiB);
    for (const bool hex : {false, true}) {
        if (only && std::strcmp(only, hex ? "hex" : "text") != 0)
            continue;
        ReceivePane pane;
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane.resize(562, 165);
        pane.show();
        // Declared before the history, as the pane is, so that both outlive it: locals are
        // destroyed in reverse order.
        TcpClient client; // never connects: the history only listens to it
        ReceiveHistory history(&pane, &client);
        history.setDisplayLimit(kLimit);
        if (stepDivisor > 0)
            history.setTrimStep(stepDivisor);
        StreamDecoder936 decoder;
        // Nearly empty: a few appends after each clear.
        AppendCost empty;
        constexpr int kRounds = 16;
        // 24 appends are 768 KiB, which keeps the pane under 1 MiB; 16 rounds give 384 appends to
        // average.
        for (int round = 0; round < kRounds; ++round) {
            pane.clear();
            // Goes with every clear of the pane, so that the history's account of what is shown
            // starts again from nothing too.
            history.paneCleared();
            const AppendCost cost = msPerAppend(pane, history, decoder, hex, chunk, 24);
            // All rounds have the same number of appends, so the mean of their means is the mean
            // over all of them.
            empty.total += cost.total / kRounds;
            empty.record += cost.record / kRounds;
        }
        pane.clear();
        history.paneCleared();
        // 512 + 64 appends are 18 MiB, 2 MiB past the limit. The returned cost is dropped: filling
        // up is not what is measured.
        msPerAppend(pane, history, decoder, hex, chunk, perLimit + perLimit / 8); // to the limit
        // At the limit: twice the limit's worth, so every trim and the text
        // store's clean-ups are in the mean.
        const AppendCost full = msPerAppend(pane, history, decoder, hex, chunk, 2 * perLimit);
        std::printf("  %-4s nearly empty %7.3f, at the limit %7.3f: ratio %.2f; of which recording "
                    "and trimming %.3f and %.3f; longest append at the limit %.0f ms (pane %.1f M "
                    "characters, %lld bytes no longer shown)\n",
                    hex ? "hex" : "text", empty.total, full.total, full.total / empty.total,
                    empty.record, full.record, full.longest,
                    pane.characterCount() / 1e6, history.hiddenBytes());
        std::fflush(stdout);
    }

    return 0;
}

int recordMemory()
{
    std::printf("record memory per received byte, in-memory pages only:\n");
    // The same 64 MiB is split into 2048, 65536 and 1,048,576 entries, so the growth from one row
    // to the next shows what an entry costs beyond its bytes.
    for (const int size : {32768, 1024, 64}) {
        SessionRecord record;
        // Far above the 64 MiB stored, to keep the record from spilling to disk.
        record.setMemoryBudget(1024 * MiB);
        const QByteArray bytes = sample(size);
        // Memory the allocator kept from the previous size's record is already counted here;
        // reusing it can make the resident figure smaller than the pages' own.
        const qint64 rssBefore = residentBytes();
        for (qint64 done = 0; done < 64 * MiB; done += size) {
            RecordEntry e;
            // Times never go back, but small chunks share them: at 64 bytes they run 0, 0, 1, 1,
            // 2.
            e.msecsSinceEpoch = done / 100;
            e.connection = 1;
            e.bytes = bytes;
            record.append(e);
        }
        std::printf("  64 MiB in %5d-byte chunks: %.3f bytes of pages, %.3f bytes resident per "
                    "received byte\n",
                    size, record.memoryUsed() / double(record.receivedBytes()),
                    (residentBytes() - rssBefore) / double(record.receivedBytes()));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin as it is constructed. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray what = argc > 1 ? argv[1] : "append";
    if (what == "memory") {
        const bool hex = argc > 2 && std::strcmp(argv[2], "hex") == 0;
        // MiB is 64 bits wide, so the product is too: 4096 MiB would not fit an int.
        return memory(hex, (argc > 3 ? std::atoi(argv[3]) : 256) * MiB);
    }
    if (what == "save")
        return save((argc > 2 ? std::atoi(argv[2]) : 256) * MiB);
    if (what == "record")
        return recordMemory();
    // The filter is read only after a step, so "append 0 hex" runs hex alone with the history's
    // own step.
    if (what == "append")
        return append(argc > 2 ? std::atoi(argv[2]) : 0, argc > 3 ? argv[3] : nullptr);
    std::fprintf(stderr,
                 "usage: record_bench memory text|hex [MiB] | save [MiB] | append | record\n");
    return 2;
}
