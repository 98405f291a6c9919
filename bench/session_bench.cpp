// The session's view at any size. Prints figures; asserts nothing.
//
//   session_bench view [MiB]           open the view, jump to the middle, switch to hex and
//                                      to one direction: at 1 MiB and at MiB (1024), as ratios
//   session_bench memory CHUNK [MiB]   resident memory after MiB (1024) received in
//                                      CHUNK-byte chunks, the real window and its view open
//   session_bench search [MiB]         searching MiB against one plain read of the record
//   session_bench append [MiB]         a center on loopback floods the window at the poll's
//                                      ceiling with the view open and following: the rate
//                                      as a fraction of the ceiling, without and with the view
//
// Run headless: QT_QPA_PLATFORM=offscreen.

#include "PatternCenter.h"

#include "../src/record/RecordReader.h"
#include "../src/sessionview/SessionModel.h"
#include "../src/sessionview/SessionSearch.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTextBlock>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Takes the first line that begins with field and turns its kB figure into bytes: "VmRSS:   2048
// kB" is cut to "2048 kB", split at the space, and 2048 * 1024 comes back. Returns 0 where the
// file cannot be opened or no line matches, so a printed 0 means no reading.
qint64 memoryField(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toLongLong() * 1024;
    return 0;
}

QByteArray bytesOf(int size, int seed)
{
    static const QByteArray pool("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-"
                                 "\xD6\xD0\xCE\xC4\xCA\xFD\xBE\xDD\r\n");
    QByteArray b(size, ' ');
    for (int i = 0; i < size; ++i)
        b[i] = pool[(i * 7 + seed) % pool.size()];
    return b;
}

// A session of about total received bytes: chunks of `chunk` bytes, 10 ms
// apart, and a 3-byte reply sent after every 16th.
void fill(SessionRecord &record, qint64 total, int chunk)
{
    const QByteArray data = bytesOf(chunk, 1);
    qint64 time = 1'800'000'000'000;
    RecordEntry received;
    received.kind = RecordEntry::Kind::Text;
    received.connection = 1;
    received.bytes = data;
    RecordEntry sent;
    sent.kind = RecordEntry::Kind::Sent;
    sent.connection = 1;
    sent.bytes = QByteArray("\x7E\x01\x01");
    sent.origin = QStringLiteral("应答更新成功");
    for (qint64 done = 0, n = 0; done < total; done += chunk, ++n) {
        received.msecsSinceEpoch = time += 10;
        record.append(received);
        // The first reply follows the 16th chunk, n being 15. With 64-byte chunks 1 MiB makes
        // 16384 chunks and 1024 replies.
        if (n % 16 == 15) {
            sent.msecsSinceEpoch = time += 2;
            record.append(sent);
        }
    }
}

// Wall time of one synchronous call. Work left to the event loop counts only if the callable runs
// that loop itself.
double msOf(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// Takes a copy because sorting reorders it. v must not be empty; seven values give v[3], an even
// number gives the upper of the two middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct ViewFigures
{
    double open, jump, hex, filter;
};

// The four steps build on each other: the jump needs the open view, and the switches to hex and to
// one direction happen where the jump left the table. Each round takes a fresh view, because a
// combo box reports only a change of index and index 1 would already be set on a used one.
ViewFigures measureView(const SessionRecord &record)
{
    std::vector<double> open, jump, hex, filter;
    for (int i = 0; i < 7; ++i) {
        SessionView *view = nullptr;
        // Handling events and repainting inside the timing makes the first screen part of the
        // cost. repaint() paints at once, where update() would only schedule it.
        open.push_back(msOf([&] {
            view = new SessionView(record, nullptr);
            view->resize(900, 600);
            view->show();
            QCoreApplication::processEvents();
            view->table()->viewport()->repaint();
        }));
        SessionTable *table = view->table();
        jump.push_back(msOf([&] {
            table->setFollowing(false);
            // Every round lands 977 rows further on. The last one is 5862 rows past the middle, so
            // the model needs more than 11724 rows for the target to exist.
            table->setCurrentRow(table->model()->rowCount() / 2 + i * 977);
            table->viewport()->repaint();
        }));
        hex.push_back(msOf([&] {
            view->formBox()->setCurrentIndex(1);
            table->viewport()->repaint();
        }));
        filter.push_back(msOf([&] {
            view->filterBox()->setCurrentIndex(1);
            table->viewport()->repaint();
        }));
        delete view;
    }
    return {median(open), median(jump), median(hex), median(filter)};
}

// A ratio near 1 means that the step costs the same however long the session is; 2.00 ms against
// 3.00 ms prints 1.50.
int viewBench(qint64 large)
{
    SessionRecord small;
    fill(small, MiB, 64);
    const ViewFigures s = measureView(small);
    SessionRecord big;
    QElapsedTimer clock;
    clock.start();
    fill(big, large, 64);
    std::printf("a session of %lld MiB in 64-byte chunks recorded in %.1f s (%lld rows, %lld MiB spilled)\n",
                large / MiB, clock.nsecsElapsed() / 1e9, big.snapshot().rows[0], big.spilledBytes() / MiB);
    const ViewFigures b = measureView(big);
    std::printf("%-32s %10s %10s %8s\n", "median of 7", "1 MiB", "large", "ratio");
    const auto line = [](const char *what, double a, double c) {
        std::printf("%-32s %7.2f ms %7.2f ms %8.2f\n", what, a, c, c / a);
    };
    line("open the view (first screen)", s.open, b.open);
    line("jump to the middle", s.jump, b.jump);
    line("switch to hex", s.hex, b.hex);
    line("switch to received only", s.filter, b.filter);
    return 0;
}

int memoryBench(int chunk, qint64 total)
{
    TForm1 form;
    form.show();
    SessionView *view = form.openSessionView();
    QCoreApplication::processEvents();
    // Read after the window and the view have had their first events, so their own memory is in
    // the baseline and not in the growth.
    const qint64 before = memoryField("VmRSS:");
    ReceiveHistory &history = form.receiveHistory();
    const QByteArray data = bytesOf(chunk, 3);
    QElapsedTimer clock;
    clock.start();
    // Events run at byte 0 and then once per 8 MiB. Doing it for each chunk would make small
    // chunks measure the event loop instead of the record.
    qint64 nextEvents = 0;
    for (qint64 done = 0; done < total; done += chunk) {
        history.chunkTaken(data, false); // as the poll records each chunk it takes
        if (done >= nextEvents) {
            QCoreApplication::processEvents(); // the view takes in its rows meanwhile
            nextEvents = done + 8 * MiB;
        }
    }
    // Up to 8 MiB may have come in since events last ran, so the model is refreshed and the table
    // painted by hand before the figures are read.
    view->model()->refresh();
    view->table()->viewport()->repaint();
    const RecordSnapshot s = history.record().snapshot();
    // VmHWM is the peak of the whole process since it started, the time before the baseline
    // included. MB here is a million bytes, while MiB is 1048576. A stream of 105 bytes for 100
    // received prints 1.050.
    std::printf("%lld MiB received in %d-byte chunks (%.1f s): resident %.0f MB (%.0f MB before, "
                "peak %.0f MB); the record holds %.3f bytes per received byte, %lld MiB of it in memory; "
                "%lld rows in the view\n",
                total / MiB, chunk, clock.nsecsElapsed() / 1e9, memoryField("VmRSS:") / 1e6, before / 1e6,
                memoryField("VmHWM:") / 1e6, double(s.streamBytes) / double(s.receivedBytes),
                history.record().memoryUsed() / MiB, static_cast<long long>(view->model()->rowCount()));
    return 0;
}

// The snapshot is taken once and bounds the plain read and both searches, so all three cover the
// same entries.
int searchBench(qint64 total)
{
    SessionRecord record;
    fill(record, total, 4096);
    const RecordSnapshot upTo = record.snapshot();
    const auto plainRead = [&] {
        RecordReader reader(record, upTo);
        RecordEntry e;
        qint64 bytes = 0;
        while (reader.next(&e))
            bytes += e.bytes.size();
        return bytes;
    };
    plainRead(); // the spill file into the system's cache, for both alike
    QString error;
    // Neither pattern occurs in what fill() wrote, so no match can shorten the work. In the
    // received data 'n' is followed by 'u', seven places on in the pool, and the replies are 7E 01
    // 01, which has no 03.
    const auto text = SearchPattern::fromText(QStringLiteral("needle 中文"), true, &error);
    const auto hex = SearchPattern::fromHex(QStringLiteral("7E ?? 03"), &error);
    std::vector<double> read, searchText, searchHex;
    qint64 matches = 0;
    // The three measurements alternate within each round, so a slow spell of the machine does not
    // fall on just one of them.
    for (int i = 0; i < 3; ++i) {
        read.push_back(msOf([&] { plainRead(); }));
        searchText.push_back(msOf([&] { matches += searchRecord(record, upTo, *text, false).matches; }));
        searchHex.push_back(msOf([&] { matches += searchRecord(record, upTo, *hex, true).matches; }));
    }
    const double r = median(read);
    std::printf("%lld MiB in 4 KiB chunks (%lld MiB spilled), median of 3: one plain read %.0f ms; "
                "text search %.0f ms (%.2f of the read); hex search with a wildcard over what was sent "
                "%.0f ms (%.2f); %lld matches\n",
                total / MiB, record.spilledBytes() / MiB, r, median(searchText), median(searchText) / r,
                median(searchHex), median(searchHex) / r, matches);
    return 0;
}

double flood(qint64 total, bool withView)
{
    static const QByteArray pool("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-");
    // Whole copies of the 70-byte pool: 937 of them make 65590 bytes, the first total of at least
    // 64 KiB, and the end joins the start without a break in the pattern.
    QByteArray piece;
    while (piece.size() < 64 * 1024)
        piece += pool;
    const QByteArray end("#END#");
    PatternCenter center(piece, total, end);
    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.show();
    if (withView)
        form.openSessionView()->resize(900, 600);
    QElapsedTimer clock;
    // Started before the click, so setting up the link is part of the time; opening the window and
    // the view is not.
    clock.start();
    form.Button1->click();
    // Sleeps until there are events instead of spinning. The received count is the loop's exit, so
    // the center has to deliver at least total bytes.
    while (form.receiveHistory().record().receivedBytes() < total)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.nsecsElapsed() / 1e9;
    form.Button3->click();
    // The ceiling is 32768 bytes every 10 ms, or 3276800 bytes a second. 64 MiB needs 20.48 s at
    // that rate, which gives 1.00; 25.6 s gives 0.80.
    return total / seconds / (32768.0 / 0.010);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede the QApplication, which picks its platform plugin when constructed. A value
    // set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "view";
    // Arguments count in MiB, so "search 256" gives 268435456 bytes. In memory mode the size is
    // the third argument because the chunk comes second.
    const auto size = [&](int index, qint64 fallback) {
        return (argc > index ? std::atoll(argv[index]) : fallback) * MiB;
    };
    if (mode == "view")
        return viewBench(size(2, 1024));
    if (mode == "memory")
        return memoryBench(argc > 2 ? std::atoi(argv[2]) : 64, size(3, 1024));
    if (mode == "search")
        return searchBench(size(2, 1024));
    if (mode == "append") {
        // A smaller default than in the other modes, because a flood is held to the poll's pace
        // and there are two of them.
        const qint64 total = size(2, 64);
        const double without = flood(total, false);
        const double with = flood(total, true);
        std::printf("%lld MiB at the poll's ceiling: %.2f of the ceiling without the view, %.2f with "
                    "it open and following (%.2f of the rate without it)\n",
                    total / MiB, without, with, with / without);
        return 0;
    }
    std::fprintf(stderr, "usage: session_bench view|memory CHUNK|search|append [MiB]\n");
    return 2;
}
