#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scenario {

// Device numbers and the values their frames use, one row per terminal, as
// read from a CSV file whose first row names the columns: `device` first,
// then one column per value.
struct Devices
{
    std::vector<std::string> columns; // the values' names, `device` not among them
    std::vector<std::uint64_t> numbers;
    std::vector<std::vector<std::string>> values; // per row, in the order of columns

    std::size_t size() const { return numbers.size(); }
};

// False and "line N: reason" when the text is not such a file: a device
// number that is not up to 11 digits, or twice; a row of another width.
bool parseDevicesCsv(const std::string &text, Devices &out, std::string *error);

// Rows [from, from + count) of `devices`.
Devices devicesSlice(const Devices &devices, std::uint64_t from, std::uint64_t count);

} // namespace scenario
