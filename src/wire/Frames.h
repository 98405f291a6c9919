#pragma once

#include <QByteArray>
#include <optional>

// The three frames the terminal composes itself; everything else on the link
// is free data.
namespace Frames {

inline constexpr int kDeviceNumberLength = 11;

// FF 0D 09 01 followed by the device number, or nothing when the number,
// stripped of blanks and control characters at both ends, is not exactly 11
// bytes long. The stripped bytes are what goes out.
std::optional<QByteArray> loginFrame(const QByteArray &deviceNumber);

QByteArray updateSucceeded(); // 7E 01 01
QByteArray updateFailed();    // 7E 01 02

} // namespace Frames
