// Shows the window connected to a center on loopback, with data received as
// text and then as hex, and saves a screen capture of it.
//
//   xvfb-run -a build/release/tools/window_screenshot docs/window.png

#include "../tests/support/Center.h"
#include "../tests/support/Wait.h"

#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkor  Test"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("window.png");

    Center center;
    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1")); // loopback only
    form.Edit2->setText(QString::number(center.port()));
    form.dxchk->setChecked(true);
    form.show();
    form.Button1->click();
    waitUntil([&] { return center.connections() == 1 && center.received(0).size() >= 15; });

    // "亮度 80 温度 23.5℃\r\n" and a status line, in code page 936.
    center.send(0, QByteArray("\xC1\xC1\xB6\xC8 80 \xCE\xC2\xB6\xC8 23.5\xA1\xE6\r\n"
                              "\xB5\xE7\xD4\xB4\xD5\xFD\xB3\xA3 OK\r\n"));
    waitUntil([&] { return form.RichEdit1->text().endsWith(QStringLiteral("OK\n")); });
    form.xschk->setChecked(true);
    center.send(
        0,
        QByteArray(
            "\x7E\x02\x10\x00\x31\x32\x33\x34\x35\x36\x37\x38\x39\x31\x30\x7E\x01\x05\x00\xFF\x0D",
            21));
    waitUntil([&] { return form.RichEdit1->text().endsWith(QStringLiteral("FF 0D ")); });
    form.RichEdit2->setPlainText(QStringLiteral("7E 01 01"));
    form.fschk->setChecked(true);
    settle(500);

    const QRect frame = form.frameGeometry();
    const QPixmap shot =
        form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!shot.save(out)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
        return 1;
    }
    form.Button3->click();
    return 0;
}
