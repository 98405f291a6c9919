// Draws the README's picture of the session view in frames: a protocol file
// opened, frames of a center on loopback found across reads, named and
// checked, requests paired with their answers.
//
//   xvfb-run -a build/tools/tools/frames_screenshot docs/session-view-frames.png

#include "../src/framesview/FramesPanel.h"
#include "../src/framesview/ProtocolControl.h"
#include "../src/frames/FrameTemplate.h"
#include "../src/sessionview/SessionView.h"
#include "../src/window/TForm1.h"
#include "../tests/support/Center.h"
#include "../tests/support/Wait.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Fills a template with one counter. The length byte counts the bracketed part, so a status with
// counter 1 is 7E 03 10 00 01 and two CRC bytes, 7 in all.
QByteArray rendered(const char *frameTemplate, quint64 counter)
{
    return FrameTemplate::parse(QString::fromUtf8(frameTemplate))->render(TemplateContext{}, counter);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Settings of their own, thrown away at the end.
    const QTemporaryDir settings;
    // setPath() has no effect on the native format on Windows and macOS, so default settings are
    // switched to INI files to land in the temporary folder. This must come before the form is
    // built, or it could read the user's own.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QApplication::setOrganizationName(QStringLiteral("Velkor"));
    QApplication::setApplicationName(QStringLiteral("velkor-screenshot"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("frames.png");

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("led.yaml"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"(framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
messages:
  - name: status
    frame: "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}"
    every: 30s
    expect: {message: ack, within: 300ms, tie: {sent_at: 3, answer_at: 3, size: 2}}
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {crc16modbus:le}", answer: {message: update}}
)");
    // Closing flushes the text, which the form reads by path below.
    file.close();

    Center center;
    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.show();
    form.protocol()->open(path);
    form.Button1->click();
    // The terminal's login is in once 15 bytes have come; the conversation starts after it.
    waitUntil([&] { return center.connections() == 1 && center.received(0).size() >= 15; });

    const char *status = "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}";
    const char *ack = "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}";
    const char *update = "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}";
    form.fschk->setChecked(true);
    // Types a status frame into the send pane as spaced hex and clicks send. fschk must be checked
    // first, so that the text goes out as bytes. The pause lets the frame leave before the next
    // step.
    auto send = [&](quint64 counter) {
        form.RichEdit2->setPlainText(QString::fromLatin1(rendered(status, counter).toHex(' ').toUpper()));
        form.Button2->click();
        settle(30);
    };
    send(1);
    const QByteArray a1 = rendered(ack, 1);
    // Cut after 7E 03 90, before the counter. The rest follows 150 ms later, about 180 ms after
    // the status, so this answer still falls within the 300 ms allowed.
    center.send(0, a1.left(3)); // one frame in two reads
    settle(150);
    center.send(0, a1.mid(3));
    settle(50);
    center.send(0, QByteArray("OK\r\n") + rendered(update, 0x1234)); // a text line, then an update
    settle(50);
    send(2);
    // With the 30 ms inside send() this makes about 430 ms, past the 300 ms limit, so the ack for
    // counter 2 counts as late.
    settle(400);
    center.send(0, rendered(ack, 2)); // late
    send(3);                          // never answered
    QByteArray wrong = rendered(update, 0x1235);
    // XOR with a nonzero value changes the last CRC byte whatever it was. The length still fits,
    // so the frame is found whole but fails its check.
    wrong[wrong.size() - 1] = char(wrong.back() ^ 0x5A);
    center.send(0, wrong);
    // Longer than 300 ms, so the wait for an answer to status 3 has run out before the picture is
    // taken.
    settle(800);

    SessionView *view = form.openSessionView();
    view->resize(1100, 560);
    view->move(10, 10);
    view->frames()->framesToggle()->click();
    settle(300);
    view->frames()->table()->resizeColumnsToContents();
    settle(300);
    const QRect frame = view->frameGeometry();
    // Grabs the screen area under the window, title bar included, so the view has to be on screen
    // and uncovered by then.
    const QPixmap shot = view->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!shot.save(out)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
        return 1;
    }
    QSettings().clear();
    form.Button3->click();
    return 0;
}
