#pragma once

#include <asio/ip/address.hpp>

#include <optional>
#include <string>
#include <vector>

namespace fleet {

// Why the fleet cannot connect from one of these local addresses (the first
// such, by a test bind of each), or nullopt when it can from all. Nothing is
// sent: a bind to port 0 reaches no one.
std::optional<std::string> unusableSource(const std::vector<asio::ip::address> &sources);

} // namespace fleet
