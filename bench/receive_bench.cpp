// End to end: a center on loopback writes 64 MB as fast as the terminal takes
// it; the real window receives it through its poll. Prints the rate against
// the poll's ceiling (32768 bytes per 10 ms tick), the work per tick (the
// pane shows a tick's chunk after it), the longest gap between ticks, the
// peak memory per received byte and the window thread's CPU time per tick.
// With "accessible", a screen reader's questions are put to the pane once it
// holds its display limit, 100 ms after each other round, and the time each
// round takes is printed instead. With "protocol", a protocol file is in
// force (frames by header and length) and the session view shows its frames
// while the flood comes: the splitter, the decoder and the frame index run too.
//
//   receive_bench text|hex [megabytes] [accessible|protocol]   (run headless: QT_QPA_PLATFORM=offscreen)

#include "PatternCenter.h"
#include "TickWatch.h"

#include "../src/framesview/FramesPanel.h"
#include "../src/framesview/ProtocolControl.h"
#include "../src/platform/TcpClient.h"
#include "../src/sessionview/SessionView.h"
#include "../src/platform/Timer.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#ifdef __linux__
#include <time.h>
#endif

namespace {

// CPU time of the calling thread in seconds (Linux only; zero elsewhere): on
// a loaded machine the wall-clock rate also counts the time the window's
// thread waited for a core.
double threadCpuSeconds()
{
#ifdef __linux__
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
#else
    return 0;
#endif
}

// Resident and peak resident memory in bytes (Linux only; zero elsewhere).
qint64 memoryField(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .trimmed()
                       .split(' ')[0]
                       .toLongLong() *
                   1024;
    }
    return 0;
}

// What a screen reader asks of a text box it follows: how long the text is,
// where the caret is and what is around it, the line and the word there and
// at the end, the last characters and where the last one is drawn, and which
// character is under the middle of the box.
// Answers the milliseconds it took.
double askAsAScreenReader(QWidget *pane)
{
    QElapsedTimer clock;
    clock.start();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(pane);
    QAccessibleTextInterface *t = a ? a->textInterface() : nullptr;
    if (!t)
        return -1;
    const int count = t->characterCount();
    const int caret = t->cursorPosition();
    qsizetype seen = t->text(std::max(0, caret - 40), std::min(count, caret + 40)).size();
    seen += t->text(std::max(0, count - 80), count).size();
    // The line and the word at the caret and at the end, as a reader speaks them.
    int start = 0, end = 0;
    seen += t->textAtOffset(caret, QAccessible::LineBoundary, &start, &end).size();
    seen += t->textAtOffset(std::max(0, count - 1), QAccessible::LineBoundary, &start, &end).size();
    seen += t->textAtOffset(std::max(0, count - 1), QAccessible::WordBoundary, &start, &end).size();
    seen += t->textBeforeOffset(std::max(0, count - 1), QAccessible::LineBoundary, &start, &end).size();
    const QRect box = t->characterRect(std::max(0, count - 1));
    const int under = t->offsetAtPoint(pane->mapToGlobal(pane->rect().center()));
    const double ms = clock.nsecsElapsed() / 1e6;
    return seen >= 0 && box.width() >= 0 && under >= -1 ? ms : -1;
}

QString tailText(ReceivePane &pane)
{
    const int count = pane.characterCount();
    return pane.textBetween(std::max(0, count - 64), count);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool hex = argc > 1 && std::strcmp(argv[1], "hex") == 0;
    const qint64 total = (argc > 2 ? std::atoi(argv[2]) : 64) * qint64(1024 * 1024);
    const bool accessible = argc > 3 && std::strcmp(argv[3], "accessible") == 0;
    const bool withProtocol = argc > 3 && std::strcmp(argv[3], "protocol") == 0;

    const QByteArray end("#END#");
    const QString endShown = hex ? QStringLiteral("23 45 4E 44 23 ") : QStringLiteral("#END#");
    const qint64 body = (total - end.size()) / kTextPool.size() * kTextPool.size();
    PatternCenter center(textPiece(), body + end.size(), end);

    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.xschk->setChecked(hex);
    form.show();
    const QTemporaryDir protocolDir;
    if (withProtocol) {
        const QString path = protocolDir.filePath(QStringLiteral("bench.yaml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("framing: {header_length: \"7E {len:1} [...] ?? ??\"}\n"
                   "center:\n  - {name: ack, frame: \"7E {len:1} [90 {cnt:2be}] {crc16modbus:le}\"}\n");
        file.close();
        if (!form.protocol()->open(path)) {
            std::fprintf(stderr, "%s\n", qPrintable(form.protocol()->error()));
            return 1;
        }
        form.openSessionView()->frames()->framesToggle()->click();
    }

    QElapsedTimer clock;
    TickWatch ticks(form, clock);
    std::vector<double> &work = ticks.workMs;

    // Asked once the pane holds its display limit (older text has left it),
    // each round 100 ms after the last one ended, 30 rounds: slow answers must
    // not hold the window's thread for the whole flood.
    constexpr size_t kRounds = 30;
    std::vector<double> asked;
    QTimer reader;
    reader.setSingleShot(true);
    reader.setInterval(100);
    QObject::connect(&reader, &QTimer::timeout, &form, [&] {
        if (form.receiveHistory().hiddenBytes() > 0)
            asked.push_back(askAsAScreenReader(form.RichEdit1));
        if (asked.size() < kRounds)
            reader.start();
    });
    if (accessible)
        reader.start();

    const qint64 rssBefore = memoryField("VmRSS:");
    const double cpuBefore = threadCpuSeconds();
    clock.start();
    form.Button1->click();
    while (!tailText(*form.RichEdit1).endsWith(endShown))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    const qint64 peak = memoryField("VmHWM:");

    reader.stop();
    if (accessible) {
        std::sort(asked.begin(), asked.end());
        std::printf("%-4s %lld MB, a screen reader's questions to the pane: answered "
                    "in median %.1f ms, 90th percentile %.1f ms, longest %.1f ms over %zu rounds "
                    "(pane %d characters at the end)\n",
                    hex ? "hex" : "text", total / (1024 * 1024),
                    asked.empty() ? 0.0 : asked[asked.size() / 2],
                    asked.empty() ? 0.0 : asked[asked.size() * 9 / 10],
                    asked.empty() ? 0.0 : asked.back(), asked.size(),
                    form.RichEdit1->characterCount());
        form.Button3->click();
        return 0;
    }
    std::sort(work.begin(), work.end());
    double workSum = 0;
    for (const double w : work)
        workSum += w;
    const double meanWork = work.empty() ? 0.0 : workSum / work.size();
    const double p99 = work.empty() ? 0.0 : work[work.size() * 99 / 100];
    const double ceiling = 32768.0 / 0.010; // bytes per second
    const double rate = total / seconds;
    std::printf(
        "%-4s %s%lld MB in %.1f s: %.2f MB/s = %.2f of the poll's ceiling; "
        "work per tick: median %.2f ms, mean %.2f ms, 99th percentile %.2f ms over %zu ticks; "
        "longest gap between ticks %.1f ms; "
        "peak memory %.1f bytes per received byte; "
        "window thread CPU %.2f ms per tick (%.0f %% of the run)\n",
        hex ? "hex" : "text", withProtocol ? "with a protocol, " : "", total / (1024 * 1024), seconds,
        rate / 1e6, rate / ceiling,
        work.empty() ? 0.0 : work[work.size() / 2], meanWork, p99, work.size(), ticks.longestGapMs,
        double(peak - rssBefore) / double(total), work.empty() ? 0.0 : cpu * 1e3 / work.size(),
        100 * cpu / seconds);
    form.Button3->click();
    return 0;
}
