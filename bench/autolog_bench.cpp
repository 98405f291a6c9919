// The automatic log's cost to the window: a center on loopback floods the
// real window with 64 MB (text, then hex), once without the log and once with
// it, in one run. Prints the receive rate against the poll's ceiling (32768
// bytes per 10 ms tick), the longest receive tick and the longest gap between
// ticks, each with the log beside without it, and how far the log fell behind
// the record during the flood (sampled every 20 ms).
//
//   autolog_bench [megabytes]   (run headless: QT_QPA_PLATFORM=offscreen)

#include "PatternCenter.h"
#include "TickWatch.h"

#include "../src/autolog/AutoLog.h"
#include "../src/record/SessionRecord.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/toolwindows/AutoLogControl.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

struct Run
{
    double ofCeiling = 0;
    double longestTickMs = 0;
    double longestGapMs = 0;
    double longestLagMs = 0; // with the log only
    qint64 logBytes = 0;
};

Run flood(bool hex, qint64 total, const QString *logFolder)
{
    const QByteArray end("#END#");
    const QString endShown = hex ? QStringLiteral("23 45 4E 44 23 ") : QStringLiteral("#END#");
    const qint64 body = (total - end.size()) / kTextPool.size() * kTextPool.size();
    PatternCenter center(textPiece(), body + end.size(), end);

    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.xschk->setChecked(hex);
    AutoLog &log = form.autoLog().log();
    if (logFolder) {
        AutoLogSettings s;
        s.enabled = true;
        s.folder = *logFolder;
        log.apply(s);
    }
    form.show();

    QElapsedTimer clock;
    TickWatch ticks(form, clock);
    // When the record reached each count of entries, to see how long ago it
    // held what the log holds now.
    std::deque<std::pair<qint64, qint64>> reached; // (ms, entries)
    Run run;
    QTimer sample;
    sample.setInterval(20);
    const SessionRecord &record = form.receiveHistory().record();
    QObject::connect(&sample, &QTimer::timeout, &form, [&] {
        const qint64 now = clock.elapsed();
        reached.emplace_back(now, record.snapshot().entries);
        const qint64 written = log.entriesWritten();
        while (reached.size() > 1 && reached[1].second <= written)
            reached.pop_front();
        if (reached.front().second > written)
            run.longestLagMs = std::max(run.longestLagMs, double(now - reached.front().first));
    });
    if (logFolder)
        sample.start();

    clock.start();
    form.Button1->click();
    const auto tail = [&] {
        const int count = form.RichEdit1->characterCount();
        return form.RichEdit1->textBetween(std::max(0, count - 64), count);
    };
    while (!tail().endsWith(endShown))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.nsecsElapsed() / 1e9;
    sample.stop();
    run.ofCeiling = total / seconds / (32768.0 / 0.010);
    run.longestTickMs = ticks.workMs.empty() ? 0 : *std::max_element(ticks.workMs.begin(), ticks.workMs.end());
    run.longestGapMs = ticks.longestGapMs;
    form.Button3->click();
    if (logFolder) {
        log.stop();
        for (const QFileInfo &file : QDir(*logFolder).entryInfoList(QDir::Files))
            run.logBytes += file.size();
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 total = (argc > 1 ? std::atoi(argv[1]) : 64) * qint64(1024 * 1024);
    for (const bool hex : {false, true}) {
        const Run without = flood(hex, total, nullptr);
        QTemporaryDir folder;
        const QString path = folder.path();
        const Run with = flood(hex, total, &path);
        std::printf("%-4s %lld MB: rate %.2f of the poll's ceiling with the log, %.2f without "
                    "(ratio %.2f); longest tick %.1f ms with, %.1f ms without; longest gap between "
                    "ticks %.1f ms with, %.1f ms without; the log %.0f ms behind the record at "
                    "most (%lld bytes of log)\n",
                    hex ? "hex" : "text", total / (1024 * 1024), with.ofCeiling, without.ofCeiling,
                    with.ofCeiling / without.ofCeiling, with.longestTickMs, without.longestTickMs,
                    with.longestGapMs, without.longestGapMs, with.longestLagMs,
                    static_cast<long long>(with.logBytes));
    }
    return 0;
}
