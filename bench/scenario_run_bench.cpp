// What the scenario run costs the window per exchange: a message sent and its
// answer found by the framing and credited by the accounting, early in a long
// run against late in it (the ratio shows the cost does not grow with what
// the run has seen), and drawing a row's p50 and p99 with the most samples a
// message keeps.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/scenario_run_bench [exchanges]

#include "../src/scenariorun/ScenarioRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

const char *kFile = R"(framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
messages:
  - name: status
    frame: "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}"
    every: 1h
    expect: {message: ack, within: 1h, tie: {sent_at: 3, answer_at: 3, size: 2}}
)";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.yaml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(kFile) < 0)
        return 1;
    f.close();

    const FrameTemplate ack = FrameTemplate::parse(QStringLiteral("7E {len:1} [90 {cnt:2be}] {crc16modbus:le}")).value();
    SendPort port;
    port.send = [](const QByteArray &, const QString &) { return true; };
    port.context = [] { return TemplateContext{}; };
    ScenarioRunner runner(port, [] { return true; });
    if (runner.load(path) || !runner.start())
        return 1;

    const int slice = std::max(1, exchanges / 10);
    double firstNs = 0, lastNs = 0;
    QElapsedTimer t;
    for (int i = 0; i < exchanges; ++i) {
        if (i % slice == 0)
            t.start();
        runner.sendNow(0);
        // The answer cut in two reads, as a slow line brings it.
        const QByteArray answer = ack.render(TemplateContext{}, quint64(i));
        runner.feed(answer.left(3));
        runner.feed(answer.mid(3));
        if (i % slice == slice - 1) {
            const double ns = double(t.nsecsElapsed()) / slice;
            if (i < slice)
                firstNs = ns;
            lastNs = ns;
        }
    }
    const MessageFigures &m = runner.figures(0);
    t.start();
    const auto p50 = m.percentile(50);
    const auto p99 = m.percentile(99);
    const double percentileUs = double(t.nsecsElapsed()) / 1000.0;
    std::printf("scenario run: %d exchanges, %llu answered\n", exchanges,
                static_cast<unsigned long long>(m.answered));
    std::printf("  per exchange (send, two reads, credit): first tenth %.0f ns, last tenth %.0f ns, last/first %.2f\n",
                firstNs, lastNs, firstNs > 0 ? lastNs / firstNs : 0.0);
    std::printf("  a row's p50 and p99 (%.3f ms, %.3f ms) from its samples: %.0f us\n", p50.value_or(0),
                p99.value_or(0), percentileUs);
    runner.stop();
    return m.answered == quint64(exchanges) ? 0 : 2;
}
