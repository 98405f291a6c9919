// The baseline for the fleet's ramp: one QTcpSocket per terminal on one Qt
// event loop, each logging in once. Prints its ramp and CPU time as JSON.
#include "../src/wire/Frames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: fleet_baseline HOST PORT FIRST COUNT\n");
        return 2;
    }
    const QString host = QString::fromLatin1(argv[1]);
    const auto port = static_cast<quint16>(std::atoi(argv[2]));
    const qulonglong first = std::strtoull(argv[3], nullptr, 10);
    const int count = std::atoi(argv[4]);

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int loggedIn = 0;
    int failed = 0;
    QElapsedTimer elapsed;
    // CPU time of the whole process, taken beside the wall clock to tell work from waiting.
    const std::clock_t cpuStart = std::clock();
    // Each terminal is meant to end in one of the two counts: with 5 terminals, 3 logins and 2
    // errors end the run.
    auto finishIfDone = [&] {
        if (loggedIn + failed == count)
            app.quit();
    };
    elapsed.start();
    for (int k = 0; k < count; ++k) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        // Padded with zeros to the 11 digits of a device number: first 42 and k 1 give
        // "00000000043".
        const QByteArray number =
            QByteArray::number(first + static_cast<qulonglong>(k)).rightJustified(11, '0');
        QObject::connect(s, &QTcpSocket::connected, s,
                         [s, number] { s->write(*Frames::loginFrame(number)); });
        // A login counts once its bytes have been written to the socket; no answer from the center
        // is awaited.
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [&] {
            ++loggedIn;
            finishIfDone();
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [&] {
            ++failed;
            finishIfDone();
        });
        // Only starts the connect. The login follows from the connected signal in the event loop,
        // so the ramps of all terminals overlap.
        s->connectToHost(host, port);
        sockets.push_back(std::move(socket));
    }
    QTimer::singleShot(60000, &app, &QCoreApplication::quit); // bounded, whatever happens
    app.exec();
    const double ramp = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("{\"terminals\": %d, \"logged_in\": %d, \"failed\": %d, \"ramp_seconds\": %.6f, "
                "\"ramp_cpu_seconds\": %.6f}\n",
                count, loggedIn, failed, ramp, cpu);
    // Scripts can tell from the exit status whether every terminal got in; after a timeout some
    // are in neither count.
    return loggedIn == count ? 0 : 1;
}
