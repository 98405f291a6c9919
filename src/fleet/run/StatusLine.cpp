#include "StatusLine.h"

#ifdef _WIN32
#include <io.h>
#define VELKOR_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define VELKOR_ISATTY(f) isatty(fileno(f))
#endif

namespace fleet {

namespace {

// Units are decimal and change at five digits: 9999 stays 9999 B/s, 10000 becomes 10.0 kB/s and
// 10000000 becomes 10.0 MB/s.
std::string rate(std::uint64_t bytesPerSecond)
{
    char text[32];
    if (bytesPerSecond >= 10'000'000)
        std::snprintf(text, sizeof text, "%.1f MB/s", static_cast<double>(bytesPerSecond) / 1e6);
    else if (bytesPerSecond >= 10'000)
        std::snprintf(text, sizeof text, "%.1f kB/s", static_cast<double>(bytesPerSecond) / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu B/s",
                      static_cast<unsigned long long>(bytesPerSecond));
    return text;
}

} // namespace

StatusLine::StatusLine(std::FILE *out) : out_(out), inPlace_(VELKOR_ISATTY(out) != 0) {}

std::string StatusLine::format(const Status &s)
{
    char p99[32] = "-";
    if (s.connectsLastSecond > 0)
        std::snprintf(p99, sizeof p99, "%.2f ms", static_cast<double>(s.connectP99Micros) / 1000.0);
    char line[256];
    std::snprintf(
        line, sizeof line,
        "logged in %llu | connecting %llu | waiting to retry %llu | drops %llu | reconnects %llu | "
        "in %s | out %s | connect p99 %s",
        static_cast<unsigned long long>(s.loggedIn), static_cast<unsigned long long>(s.connecting),
        static_cast<unsigned long long>(s.waiting), static_cast<unsigned long long>(s.drops),
        static_cast<unsigned long long>(s.reconnects), rate(s.bytesInPerSecond).c_str(),
        rate(s.bytesOutPerSecond).c_str(), p99);
    std::string text = line;
    // Only once an answer was awaited: a run without messages keeps its line.
    if (s.answered + s.late + s.timedOut > 0)
        text += " | answered " + std::to_string(s.answered) + " | late " + std::to_string(s.late) +
                " | timed out " + std::to_string(s.timedOut);
    // Only once a center has stopped reading: the usual line stays as it was.
    if (s.notSent > 0)
        text += " | not sent " + std::to_string(s.notSent);
    return text;
}

void StatusLine::show(const Status &status)
{
    const std::string line = format(status);
    // The carriage return goes back to the line's start and the escape sequence clears what a
    // longer previous line left behind.
    if (inPlace_)
        std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    else
        std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void StatusLine::finish()
{
    if (inPlace_ && drawn_)
        std::fprintf(out_, "\n");
    std::fflush(out_);
}

} // namespace fleet
