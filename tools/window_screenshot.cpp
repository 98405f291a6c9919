// Shows the window connected to a center on loopback, with data received as
// text and then as hex, and saves a screen capture of it; with a second file,
// goes on talking to the center (replies, a drop and the reconnect) and saves
// the session's view of it all too, a search's matches marked.
//
//   xvfb-run -a build/release/tools/window_screenshot docs/window.png [docs/session-view.png]

#include "../tests/support/Center.h"
#include "../tests/support/Wait.h"

#include "../src/sessionview/SessionSearch.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/window/TForm1.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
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
    if (argc > 2) {
        // The rest of a short conversation: the terminal answers, the center
        // sends a status, drops the link, and the terminal logs in again.
        form.Button2->click(); // sends 7E 01 01 from the pane
        waitUntil([&] { return center.received(0).size() >= 18; });
        form.SpeedButton2->click();
        waitUntil([&] { return center.received(0).size() >= 21; });
        center.send(0, QByteArray("\x7E\x02\x10\x00\x01\x7E\x01\x05\x00\xFF\x0D", 11));
        settle(200);
        form.xschk->setChecked(false);
        center.send(0, QByteArray("\xB5\xE7\xD4\xB4\xD5\xFD\xB3\xA3 OK\r\n"));
        settle(150);
        center.close(0);
        waitUntil([&] { return center.connections() == 2 && center.received(1).size() >= 15; });
        center.send(1, QByteArray("\x7E\x02\x10\x00\x02\x7E\x01", 7));
        settle(150);
        form.SpeedButton1->click();
        settle(300);

        SessionView *view = form.openSessionView();
        view->resize(860, 420);
        view->move(form.frameGeometry().right() + 10, form.y());
        view->showSearchBar();
        view->searchKind()->setCurrentIndex(1);
        view->searchText()->setText(QStringLiteral("7E 01"));
        view->startSearch();
        waitUntil([&] { return !view->search()->running(); });
        view->table()->setFollowing(true);
        view->timeBox()->setCurrentIndex(2); // the center's answer time, since the last sent
        settle(500);
        const QRect viewFrame = view->frameGeometry();
        const QPixmap viewShot = view->screen()->grabWindow(0, viewFrame.x(), viewFrame.y(),
                                                            viewFrame.width(), viewFrame.height());
        if (!viewShot.save(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "cannot save %s\n", argv[2]);
            return 1;
        }
    }
    form.Button3->click();
    return 0;
}
