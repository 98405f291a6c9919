// Draws the README's picture of a scenario run as one terminal: the real
// window and its "运行场景" panel, offscreen, against a center on loopback
// that acknowledges the status frames, sends two updates and leaves the
// version query unanswered. Settings go to a temporary folder.
//
//   QT_QPA_PLATFORM=offscreen build/tools/tools/scenario_screenshot docs

#include "../tests/support/Center.h"
#include "../tests/support/Wait.h"

#include "../src/frames/FrameDecoder.h"
#include "../src/frames/FrameTemplate.h"
#include "../src/scenariorun/ScenarioRunner.h"
#include "../src/toolwindows/ScenarioWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// One terminal's scenario. The center below acknowledges each status by its counter but never
// sends the 7E 03 A0 that version expects, so that expectation runs out after 500 ms. update-ok
// goes out only in answer to an update and copies its counter.
const char *kScenario = R"(framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
stages:
  - {duration: 10s, target: 1000}
messages:
  - name: status
    frame: "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}"
    every: 500ms
    jitter: 50ms
    expect: {message: ack, within: 1s, tie: {sent_at: 3, answer_at: 3, size: 2}}
  - {name: version, frame: "7E {len:1} [20 {cnt:2be}] {crc16modbus:le}", on: login, expect: {hex: "7E 03 A0", within: 500ms}}
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {crc16modbus:le}", answer: {message: update}, think: 20ms}
)";

// Renders a frame for the center to send: the ack template with 0x0102 gives 7E 03 90 01 02 and
// two CRC bytes.
QByteArray frame(const char *text, quint64 counter)
{
    return FrameTemplate::parse(QString::fromUtf8(text)).value().render(TemplateContext{}, counter);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkor"));
    QApplication::setApplicationName(QStringLiteral("velkor-screenshot"));
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Moves the standard data and settings locations to test folders. Together with the two paths
    // below, set for both formats, it keeps the run away from the user's own files, so all of it
    // comes before the form is built.
    QStandardPaths::setTestModeEnabled(true);
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    const QString file = settings.filePath(QStringLiteral("led.yaml"));
    {
        // The block closes the file at its end, which flushes the text before the panel opens it
        // by path.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(kScenario) < 0)
            return 1;
    }

    Center center;
    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.show();
    form.Button1->click();
    // The 15 bytes of the login must be in first: the scan below starts at offset 15, just behind
    // them.
    waitUntil([&] { return center.connections() == 1 && center.received(0).size() >= 15; });

    form.sendToolsMenu().scenarioAction()->trigger();
    ScenarioWindow *panel = form.sendToolsMenu().scenarioWindow();
    panel->open(file);
    form.scenarioRunner().start();
    // The center: each status acknowledged with its count, two updates on the way.
    qsizetype seen = 15;
    int statuses = 0;
    const FrameTemplate status = FrameTemplate::parse(QStringLiteral("7E {len:1} [10 {cnt:2be}] {crc16modbus:le}")).value();
    // The condition itself plays the center: each time it is checked, it answers the frames that
    // have come since. It ends after 8 statuses, about 4 seconds at one per 500 ms, or after 20
    // seconds with whatever has come.
    waitUntil(
        [&] {
            const QByteArray in = center.received(0);
            // The length byte may be read only once it has arrived, hence the first test. A frame
            // is that length plus 4 (the 7E, the length byte and two CRC bytes), so 7 for a
            // status. An incomplete frame stays for the next look.
            while (seen + 2 <= in.size() && seen + 4 + quint8(in[seen + 1]) <= in.size()) {
                const QByteArray one = in.mid(seen, 4 + quint8(in[seen + 1]));
                seen += one.size();
                // Each frame is stepped over, but only a status decodes against this template. The
                // version query and the answers to updates get no reply.
                const DecodedFrame d = FrameDecoder::decode(status, one);
                if (d.ok()) {
                    const QByteArray cnt = d.field(QStringLiteral("cnt"))->bytes;
                    // The counter is big-endian. The casts keep a byte such as 0xFF from turning
                    // negative before the shift.
                    center.send(0, frame("7E {len:1} [90 {cnt:2be}] {crc16modbus:le}",
                                         (quint8(cnt[0]) << 8) | quint8(cnt[1])));
                    // The increment runs once per status, and the second comparison sees the new
                    // value. Updates therefore go out at the second and fifth status, with
                    // counters 0x1202 and 0x1205.
                    if (++statuses == 2 || statuses == 5)
                        center.send(0, frame("7E {len:1} [02 {cnt:2be}] {crc16modbus:le}", 0x1200 + statuses));
                }
            }
            return statuses >= 8;
        },
        20000);
    // Time for the last ack, and for the terminal's answers to the updates, to arrive and be
    // counted.
    settle(300);
    panel->resize(980, 330);
    panel->table()->selectRow(0);
    panel->refreshNow();
    settle(300);
    // grab() renders the widget itself and needs no visible screen, so it works on the offscreen
    // platform. The result is kept until the scenario is stopped and the link closed, so both
    // happen even if saving failed.
    const bool ok = panel->grab().save(dir + QStringLiteral("/scenario-run.png"));
    form.scenarioRunner().stop();
    form.Button3->click();
    if (!ok) {
        std::fprintf(stderr, "cannot save into %s\n", qPrintable(dir));
        return 1;
    }
    return 0;
}
