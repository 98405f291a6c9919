// Memory over a long session: the real window, its session view open, takes
// in GiB (4) received in CHUNK-byte (64) reads, recorded as the poll records
// each one; resident memory printed against bytes received at 256 MiB, 1 GiB,
// 4 GiB (and every doubling past that). Prints figures; asserts nothing.
//
//   flat_memory_bench [GiB] [CHUNK]
//
// Run headless: QT_QPA_PLATFORM=offscreen. Measure a Release build: the
// sanitizers' own memory would be most of the figure.

#include "../src/platform/ResidentMemory.h"
#include "../src/record/SessionRecord.h"
#include "../src/sessionview/SessionModel.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Text with Chinese in it, as a center sends, long enough that reads cut its
// characters at every place: about one read in five ends with a first byte.
QByteArray stream()
{
    static const QByteArray pool(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-"
        "\xD6\xD0\xCE\xC4\xCA\xFD\xBE\xDD\r\n");
    QByteArray b(64 * 1021, ' ');
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = pool[(i * 7 + 3) % pool.size()];
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 total = (argc > 1 ? std::atoll(argv[1]) : 4) * 1024 * MiB;
    const int chunk = argc > 2 ? std::atoi(argv[2]) : 64;
    if (total <= 0 || chunk <= 0) {
        std::fprintf(stderr, "usage: flat_memory_bench [GiB] [CHUNK]\n");
        return 2;
    }

    TForm1 form;
    form.show();
    SessionView *view = form.openSessionView();
    QCoreApplication::processEvents();
    ReceiveHistory &history = form.receiveHistory();
    const SessionRecord &record = history.record();
    const qint64 budget = record.memoryBudget();
    const qint64 ceiling = budget + 64'000'000;
    const qint64 start = ResidentMemory::bytes();
    std::printf("%d-byte reads, the view open; record budget %lld MiB, so at most %.0f MB "
                "resident; %.0f MB resident at the start\n",
                chunk, budget / MiB, ceiling / 1e6, start / 1e6);
    std::printf("  %10s %12s %12s %12s %12s %12s %12s %8s\n", "received", "resident MB",
                "since start", "pages MB", "index MB", "spilled MB", "rows", "MB/s");
    std::fflush(stdout);

    const QByteArray text = stream();
    QElapsedTimer clock;
    clock.start();
    qint64 at = 0;
    qint64 nextEvents = 0;
    qint64 mark = 256 * MiB;
    qint64 highest = 0;
    double lastSeconds = 0;
    qint64 lastDone = 0;
    for (qint64 done = 0; done < total;) {
        if (at + chunk > text.size())
            at = 0;
        history.chunkTaken(text.mid(at, chunk), false); // as the poll records each read
        at += chunk;
        done += chunk;
        if (done >= nextEvents) {
            // The view takes in its rows meanwhile and shows the newest.
            QCoreApplication::processEvents();
            nextEvents = done + 8 * MiB;
        }
        if (done >= mark || done >= total) {
            view->model()->refresh();
            view->table()->viewport()->repaint();
            const qint64 rss = ResidentMemory::bytes();
            highest = std::max(highest, rss);
            const double seconds = clock.nsecsElapsed() / 1e9;
            const QString size = done >= 1024 * MiB
                                     ? QStringLiteral("%1 GiB").arg(double(done) / (1024 * MiB))
                                     : QStringLiteral("%1 MiB").arg(done / MiB);
            std::printf("  %10s %12.1f %12.1f %12.1f %12.2f %12.1f %12d %8.0f\n", qPrintable(size),
                        rss / 1e6, (rss - start) / 1e6, record.memoryUsed() / 1e6,
                        record.indexMemoryUsed() / 1e6, record.spilledBytes() / 1e6,
                        view->model()->rowCount(),
                        (done - lastDone) / 1e6 / (seconds - lastSeconds));
            std::fflush(stdout);
            lastSeconds = seconds;
            lastDone = done;
            mark = mark < 1024 * MiB ? 1024 * MiB : mark * (mark < 4096 * MiB ? 4 : 2);
        }
    }
    std::printf("%.1f GiB in %d-byte reads in %.0f s: highest resident %.1f MB against at most "
                "%.0f MB (the budget and 64 MB): %s\n",
                double(total) / (1024 * MiB), chunk, clock.nsecsElapsed() / 1e9, highest / 1e6,
                ceiling / 1e6, highest <= ceiling ? "within" : "OVER");
    return 0;
}
