#include "SourceCheck.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cerrno>

namespace fleet {

namespace {
// Asio names no error for it.
#ifdef _WIN32
constexpr int kNotLocalCode = WSAEADDRNOTAVAIL;
#else
constexpr int kNotLocalCode = EADDRNOTAVAIL;
#endif
const asio::error_code kNotLocal(kNotLocalCode, asio::error::get_system_category());
} // namespace

std::optional<std::string> unusableSource(const std::vector<asio::ip::address> &sources)
{
    asio::io_context io;
    for (const auto &address : sources) {
        asio::ip::tcp::socket socket(io);
        asio::error_code ec;
        socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
        // A failed open skips the bind and keeps its own error for the messages below.
        if (!ec)
            socket.bind({address, 0}, ec);
        if (ec == kNotLocal)
            return address.to_string() + " is not an address of this machine";
        if (ec)
            return "cannot connect from " + address.to_string() + ": " + ec.message();
    }
    return std::nullopt;
}

} // namespace fleet
