#pragma once

#include "Devices.h"
#include "Scenario.h"
#include "Threshold.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

enum class Reply { None, Ok, Fail };

struct FleetOptions
{
    asio::ip::tcp::endpoint center;
    std::uint64_t first = 0; // this shard's first device number
    std::uint64_t count = 0; // this shard's terminals
    int shardIndex = 0;
    int shardCount = 1;
    double rate = 1000;             // new connects per second; 0: as fast as it goes
    // Without stages: seconds to hold once every terminal's first connect ended;
    // with stages: the whole run. None: until stopped.
    std::optional<double> duration;
    Reply reply = Reply::None;
    int quietGapMs = 50;
    std::string send; // bytes sent every `everyMs` after login; empty: none
    int everyMs = 0;
    int retryMs = 20000;
    // A link that dies within shortLinkMs of its login makes the next attempt
    // wait, from backoffFirstMs doubling up to retryMs; off: every drop at once.
    bool backoff = true;
    int shortLinkMs = 2000;
    int backoffFirstMs = 1000;
    std::vector<asio::ip::address> sources; // round-robin local addresses
    // The dice: each shard and I/O thread draws its own stream from the
    // seed and its index; the same seed and shard draw the same numbers.
    std::uint64_t seed = 0;
    std::string runId; // the same for every shard of one run; in the report
    std::string scenarioPath; // the files the run was given, for the report
    std::string devicesPath;
    int threads = 1;
    std::string jsonPath;
    std::string htmlPath; // the HTML report, written at the end
    std::optional<asio::ip::tcp::endpoint> metrics; // where to serve /metrics; port 0: any
    // What the terminals do, the settings above folded in; --send and
    // --every are its message "heartbeat". Never null after parseCommandLine.
    std::shared_ptr<const scenario::Scenario> scenario;
    // --devices: this shard's rows; terminal k is row k. Null: numbers from `first`.
    std::shared_ptr<const scenario::Devices> devices;
};

// The I-th of N equal slices of `count` terminals from `first`: (first, count).
std::pair<std::uint64_t, std::uint64_t> shardSlice(std::uint64_t first, std::uint64_t count,
                                                   int index, int shards);

} // namespace fleet
