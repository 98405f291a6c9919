// Cost of appending one received chunk to the receive pane, as the pane
// grows, against a plain QPlainTextEdit append; of appending form feeds
// against ordinary text; of a change of the pane's width at 16 MB; and of
// pasting 1 MiB of hex digits into the send pane. Prints figures; asserts nothing.
//
// With --view, only: the time until the lines in view fit after a change of
// width at 16 MB and 256 MB, the longest pass of the event loop while the
// rest is wrapped (with the CPU time it took, user and kernel, and how often
// the kernel gave the core to another process meanwhile), and a keystroke at
// the front against one at the end.
//
//   pane_bench [--no-baseline | --view]     (run headless: QT_QPA_PLATFORM=offscreen)

#include "../src/platform/StreamDecoder936.h"
#include "../src/widgets/CuttingTextEdit.h"
#include "../src/widgets/ReceivePane.h"
#include "../src/wire/Hex.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextLayout>
#include <QPlainTextEdit>
#ifdef __linux__
#include <sys/resource.h>
#endif
#include <QTextCursor>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr qint64 MB = 1024 * 1024;

QByteArray sampleBytes(int size, int seed)
{
    // Letters, digits, punctuation and Chinese, no line breaks.
    static const QByteArray pool =
        QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;=+-") +
        QByteArray("\xD6\xD0\xCE\xC4\xCA\xFD\xBE\xDD");
    QByteArray bytes;
    bytes.reserve(size);
    quint32 state = 2463534242u + static_cast<quint32>(seed);
    while (bytes.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int i = static_cast<int>(state % pool.size());
        if (static_cast<unsigned char>(pool[i]) >= 0x80) {
            if (bytes.size() + 2 > size)
                continue;
            const int even = i - ((i - 70) % 2);
            bytes.append(pool[even]).append(pool[even + 1]);
        } else {
            bytes.append(pool[i]);
        }
    }
    return bytes;
}

struct Mode
{
    const char *name;
    bool hex;
    int chunk;
};

// Turns received bytes into what the pane is given, as the receive poll does.
class Feeder
{
public:
    explicit Feeder(bool hex) : hex_(hex) {}
    QString convert(const QByteArray &bytes)
    {
        return hex_ ? QString::fromLatin1(BytesToHex(bytes)) : decoder_.decode(bytes);
    }

private:
    bool hex_;
    StreamDecoder936 decoder_;
};

double msPerAppend(const std::function<void(const QString &)> &append, Feeder &feeder,
                   const std::vector<QByteArray> &chunks, int count)
{
    QElapsedTimer clock;
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        clock.start();
        append(feeder.convert(chunks[i % chunks.size()]));
        QCoreApplication::processEvents(); // the pane paints between ticks
        total += clock.nsecsElapsed();
    }
    return total / 1e6 / count;
}

void fillPane(ReceivePane &pane, Feeder &feeder, qint64 &held, qint64 target)
{
    const QByteArray block = sampleBytes(32768, 99);
    while (held < target) {
        pane.appendText(feeder.convert(block));
        held += block.size();
    }
    QCoreApplication::processEvents();
}

const std::vector<qint64> kSizes = {64 * 1024, 1 * MB, 16 * MB, 64 * MB};

std::vector<QByteArray> chunksFor(const Mode &mode)
{
    std::vector<QByteArray> chunks;
    for (int i = 0; i < 16; ++i)
        chunks.push_back(sampleBytes(mode.chunk, i));
    return chunks;
}

int appendsFor(const Mode &mode)
{
    return mode.chunk <= 64 ? 400 : 60;
}

void printRow(const char *label, const std::vector<double> &ms)
{
    std::printf("  %-40s", label);
    for (const double v : ms) {
        if (v < 0)
            std::printf(" %10s", "-");
        else
            std::printf(" %10.3f", v);
    }
}

std::vector<double> benchPane(const Mode &mode)
{
    ReceivePane pane;
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane.resize(562, 165);
    pane.show();
    Feeder feeder(mode.hex);
    const std::vector<QByteArray> chunks = chunksFor(mode);
    qint64 held = 0;
    std::vector<double> ms;
    for (const qint64 size : kSizes) {
        fillPane(pane, feeder, held, size);
        ms.push_back(msPerAppend([&](const QString &t) { pane.appendText(t); }, feeder, chunks,
                                 appendsFor(mode)));
        held += static_cast<qint64>(appendsFor(mode)) * mode.chunk;
    }
    return ms;
}

// A plain QPlainTextEdit given the same text, appended at its end; stops at
// the first size where one append takes longer than a second.
std::vector<double> benchPlain(const Mode &mode)
{
    std::vector<double> ms;
    bool gaveUp = false;
    const std::vector<QByteArray> chunks = chunksFor(mode);
    for (const qint64 size : kSizes) {
        if (gaveUp) {
            ms.push_back(-1);
            continue;
        }
        QPlainTextEdit edit;
        edit.document()->setUndoRedoEnabled(false);
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit.resize(562, 165);
        edit.show();
        Feeder feeder(mode.hex);
        QString fill;
        const QByteArray block = sampleBytes(32768, 99);
        for (qint64 held = 0; held < size; held += block.size())
            fill += feeder.convert(block);
        edit.setPlainText(fill);
        QCoreApplication::processEvents();
        QTextCursor end(edit.document());
        const int count = 5;
        const double v = msPerAppend(
            [&](const QString &t) {
                end.movePosition(QTextCursor::End);
                end.insertText(t);
            },
            feeder, chunks, count);
        ms.push_back(v);
        gaveUp = v > 1000;
    }
    return ms;
}

// Characters without width against ordinary text: a pane holding about
// 1.3 MB of either, then 32 KB appends of the same.
void benchFormFeeds()
{
    const auto msPerChunk = [](const QString &chunk) {
        ReceivePane pane;
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane.resize(562, 165);
        pane.show();
        for (int i = 0; i < 40; ++i)
            pane.appendText(chunk);
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        const int count = 20;
        for (int i = 0; i < count; ++i) {
            pane.appendText(chunk);
            QCoreApplication::processEvents();
        }
        return clock.nsecsElapsed() / 1e6 / count;
    };
    StreamDecoder936 decoder;
    const double text = msPerChunk(decoder.decode(sampleBytes(32768, 5)));
    const double feeds = msPerChunk(QString(32768, QChar(0x0C)));
    std::printf("\nMilliseconds per 32 KB chunk appended to a pane holding 1.3 MB of the same\n");
    std::printf("  %-40s %10.3f\n", "ordinary text", text);
    std::printf("  %-40s %10.3f   form feeds/text %.2f\n", "form feeds (no width)", feeds,
                feeds / text);
}

// Pasting 1 MiB of hex digits into the send pane until the window is idle
// again, without blanks (one endless line) and with a blank after each byte.
double msToPaste(QPlainTextEdit &edit, const QString &text)
{
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.resize(562, 80);
    edit.show();
    QCoreApplication::processEvents();
    QApplication::clipboard()->setText(text);
    QElapsedTimer clock;
    clock.start();
    edit.paste();
    QCoreApplication::processEvents(); // lays out and paints
    return clock.nsecsElapsed() / 1e6;
}

void benchPaste(bool baseline)
{
    static const char digits[] = "0123456789ABCDEF";
    QString bare;
    QString spaced;
    quint32 state = 12345;
    while (bare.size() < 1024 * 1024) {
        state = state * 1664525u + 1013904223u;
        bare += QLatin1Char(digits[state >> 28]);
    }
    for (qsizetype i = 0; i < bare.size(); i += 2)
        spaced += bare.mid(i, 2) + QLatin1Char(' ');
    spaced.truncate(bare.size());
    CuttingTextEdit noBlanks;
    CuttingTextEdit blanks;
    const double bareMs = msToPaste(noBlanks, bare);
    const double spacedMs = msToPaste(blanks, spaced);
    std::printf("\nMilliseconds to paste 1 MiB of hex digits into the send pane\n");
    std::printf("  %-40s %10.1f\n", "send pane, with blanks", spacedMs);
    std::printf("  %-40s %10.1f   without/with %.2f\n", "send pane, without blanks", bareMs,
                bareMs / spacedMs);
    if (baseline) {
        QPlainTextEdit plain;
        std::printf("  %-40s %10.1f\n", "QPlainTextEdit, with blanks", msToPaste(plain, spaced));
    }
    // A screen reader following the caret asks for the line and the word there.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&blanks);
    if (QAccessibleTextInterface *t = a ? a->textInterface() : nullptr) {
        QElapsedTimer clock;
        clock.start();
        int start = 0, end = 0;
        const int caret = t->cursorPosition();
        const qsizetype seen = t->textAtOffset(caret, QAccessible::LineBoundary, &start, &end).size() +
                               t->textAtOffset(caret - 1, QAccessible::WordBoundary, &start, &end).size();
        std::printf("  %-40s %10.1f   (%lld characters)\n", "then a screen reader's line and word",
                    clock.nsecsElapsed() / 1e6, static_cast<long long>(seen));
    }
    std::fflush(stdout);
}

// A change of width with the pane holding 16 MB received as hex (about 48 M
// characters): the longest the window's thread is held at a time while the
// pane wraps its text again, and how long until all of it is wrapped.
void benchResize()
{
    ReceivePane pane;
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane.resize(562, 165);
    pane.show();
    Feeder feeder(true);
    qint64 held = 0;
    fillPane(pane, feeder, held, 16 * MB);
    while (pane.wrapPending())
        QCoreApplication::processEvents();
    std::printf("\nA change of width with the pane holding 16 MB as hex (%d characters)\n",
                pane.characterCount());
    for (const int width : {400, 562}) {
        QElapsedTimer clock;
        clock.start();
        pane.resize(width, 165);
        QCoreApplication::processEvents();
        qint64 longest = clock.nsecsElapsed();
        while (pane.wrapPending()) {
            const qint64 start = clock.nsecsElapsed();
            QCoreApplication::processEvents();
            longest = std::max(longest, clock.nsecsElapsed() - start);
        }
        std::printf("  to %4d pixels: all wrapped again after %8.1f ms; longest pass of the event "
                    "loop %6.2f ms\n",
                    width, clock.nsecsElapsed() / 1e6, longest / 1e6);
    }
    std::fflush(stdout);
}

// What this thread has used so far: CPU time in its own code and in the
// kernel's (page faults, reclaim), and the times the kernel took the core
// from it. A pass of the event loop that took long on the clock but not in
// CPU time waited for a core, not for the pane.
struct ThreadUse
{
    qint64 userNs = 0;
    qint64 systemNs = 0;
    long preempted = 0;
    long faults = 0;

    static ThreadUse now() // zero but on Linux
    {
#ifdef __linux__
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        const auto ns = [](const timeval &t) {
            return static_cast<qint64>(t.tv_sec) * 1000000000 + static_cast<qint64>(t.tv_usec) * 1000;
        };
        return {ns(u.ru_utime), ns(u.ru_stime), u.ru_nivcsw, u.ru_minflt + u.ru_majflt};
#else
        return {};
#endif
    }
    ThreadUse operator-(const ThreadUse &o) const
    {
        return {userNs - o.userNs, systemNs - o.systemNs, preempted - o.preempted, faults - o.faults};
    }
};

// Whether every line drawn in the pane fits its text area.
bool linesInViewFit(const ReceivePane &pane)
{
    QFont font = pane.font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    const qreal room = pane.viewport()->width() - 8;
    const int step = QFontMetrics(font).height();
    for (int y = 5; y < pane.viewport()->height(); y += step) {
        QString text = pane.lineTextAt(QPoint(10, y));
        // The blank a line was wrapped after hangs past the edge, as in a text box.
        while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\t')))
            text.chop(1);
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e9);
        layout.endLayout();
        if (line.naturalTextWidth() > room)
            return false;
    }
    return true;
}

// A change of width with the pane holding 16 MB and 256 MB received as hex:
// how long until the lines in view fit (the resize event itself), and the
// longest the window's thread is held at a time while the rest is wrapped.
void benchViewAfterResize()
{
    std::printf("\nA change of width, the pane holding hex and following its end\n");
    std::printf("  %-22s %12s %16s %18s %14s %14s %6s %6s %12s %8s\n", "held", "characters",
                "view fits (ms)", "longest pass (ms)", "all (ms)", "its user/sys", "preem", "faults",
                "most CPU", ">50/all");
    for (const qint64 size : {16 * MB, 256 * MB}) {
        QWidget holder; // a child's resize is handled at once, as in the window
        holder.resize(1000, 400);
        auto *pane = new ReceivePane(&holder);
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setGeometry(0, 0, 562, 165);
        holder.show();
        Feeder feeder(true);
        qint64 held = 0;
        fillPane(*pane, feeder, held, size);
        while (pane->wrapPending())
            QCoreApplication::processEvents();
        for (const int width : {400, 562}) {
            QElapsedTimer clock;
            clock.start();
            pane->resize(width, 165);
            const qint64 fitted = clock.nsecsElapsed();
            const bool fits = linesInViewFit(*pane);
            // The longest pass, what it spent, and the most CPU any pass took.
            qint64 longest = 0;
            ThreadUse ofLongest;
            qint64 mostCpu = 0;
            int passes = 0;
            int over50 = 0;
            clock.restart();
            while (pane->wrapPending()) {
                const qint64 start = clock.nsecsElapsed();
                const ThreadUse before = ThreadUse::now();
                QCoreApplication::processEvents();
                const qint64 wall = clock.nsecsElapsed() - start;
                const ThreadUse used = ThreadUse::now() - before;
                ++passes;
                over50 += wall > 50000000;
                if (wall > longest) {
                    longest = wall;
                    ofLongest = used;
                }
                mostCpu = std::max(mostCpu, used.userNs + used.systemNs);
            }
            const std::string label = std::to_string(size / MB) + " MB, to " + std::to_string(width) + " px";
            std::printf("  %-22s %12d %16.2f%s %18.2f %14.1f %12.1f/%.1f %6ld %6ld %12.1f %6d/%d\n",
                        label.c_str(), pane->characterCount(), fitted / 1e6, fits ? "" : " (NOT FITTING)",
                        longest / 1e6, clock.nsecsElapsed() / 1e6, ofLongest.userNs / 1e6,
                        ofLongest.systemNs / 1e6, ofLongest.preempted, ofLongest.faults, mostCpu / 1e6,
                        over50, passes);
            std::fflush(stdout);
        }
    }
}

// A keystroke (a character typed, then Backspace) at the front and at the
// end of a pane holding 16 MB as hex; the ratio should be near 1.
void benchKeystroke()
{
    ReceivePane pane;
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane.resize(562, 165);
    pane.show();
    pane.setFocus();
    Feeder feeder(true);
    qint64 held = 0;
    fillPane(pane, feeder, held, 16 * MB);
    while (pane.wrapPending())
        QCoreApplication::processEvents();
    const auto msPerKey = [&pane](int offset) {
        constexpr int kKeys = 200;
        QElapsedTimer clock;
        qint64 total = 0;
        for (int i = 0; i < kKeys; ++i) {
            pane.setCursorPosition(offset);
            QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            clock.start();
            QApplication::sendEvent(&pane, &typed);
            QApplication::sendEvent(&pane, &back);
            QCoreApplication::processEvents();
            total += clock.nsecsElapsed();
        }
        return total / 1e6 / (2 * kKeys);
    };
    const double front = msPerKey(3);
    const double end = msPerKey(pane.characterCount() - 3);
    std::printf("\nMilliseconds per keystroke in a pane holding 16 MB as hex (%d characters)\n",
                pane.characterCount());
    std::printf("  %-40s %10.3f\n", "at the front", front);
    std::printf("  %-40s %10.3f   front/end %.2f\n", "at the end", end, front / end);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool baseline = !(argc > 1 && std::strcmp(argv[1], "--no-baseline") == 0);
    if (argc > 1 && std::strcmp(argv[1], "--view") == 0) {
        benchViewAfterResize();
        benchKeystroke();
        return 0;
    }
    const std::vector<Mode> modes = {
        {"hex, 20-byte chunks", true, 20},
        {"text, 20-byte chunks, no breaks", false, 20},
        {"text, 32768-byte chunks", false, 32768},
        {"hex, 32768-byte chunks", true, 32768},
    };
    std::printf("Milliseconds per appended chunk when the pane already holds (received bytes)\n");
    std::printf("  %-40s %10s %10s %10s %10s\n", "", "64 KB", "1 MB", "16 MB", "64 MB");
    for (const Mode &mode : modes) {
        const std::vector<double> pane = benchPane(mode);
        printRow((std::string("receive pane, ") + mode.name).c_str(), pane);
        std::printf("   64MB/1MB %.2f\n", pane[3] / pane[1]);
        if (!baseline)
            continue;
        const std::vector<double> plain = benchPlain(mode);
        printRow((std::string("QPlainTextEdit, ") + mode.name).c_str(), plain);
        if (plain[1] > 0)
            std::printf("   1MB/64KB %.1f\n", plain[1] / plain[0]);
        else
            std::printf("\n");
        std::fflush(stdout);
    }
    benchFormFeeds();
    benchResize();
    benchPaste(baseline);
    return 0;
}
