/*
 * Composes the login frame from a checked device number, and the two fixed update replies.
 */
#include "Frames.h"

namespace {

QByteArray stripped(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Without the unsigned cast, a byte such as D6 would be negative where char is signed and be
    // stripped as a blank.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

namespace Frames {

std::optional<QByteArray> loginFrame(const QByteArray &deviceNumber)
{
    const QByteArray number = stripped(deviceNumber);
    // Counts bytes, not characters: 中123456789 in code page 936 is 2 + 9 = 11 and passes.
    if (number.size() != kDeviceNumberLength)
        return std::nullopt;
    return QByteArray("\xFF\x0D\x09\x01", 4) + number;
}

QByteArray updateSucceeded()
{
    return QByteArray("\x7E\x01\x01", 3);
}

QByteArray updateFailed()
{
    return QByteArray("\x7E\x01\x02", 3);
}

} // namespace Frames
