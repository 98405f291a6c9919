/*
 * Reads a device table from CSV text in one pass and cuts row ranges out of such a table. Records
 * are pulled one at a time, with the position and line number carried from call to call. The
 * header fixes how many fields each later row must have. Rows gather in a local table that
 * replaces the caller's only when the whole text has passed.
 */
#include "Devices.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace scenario {

namespace {

// One CSV record from `pos`: fields split at commas, "quoted" fields may hold
// commas, line breaks and "" for a quote. False on an unclosed quote.
bool record(const std::string &text, std::size_t &pos, std::vector<std::string> &fields, int &line)
{
    // Begins with one empty field, so even an empty record gives callers a fields[0] to read.
    fields.assign(1, std::string());
    bool quoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            if (c == '"') {
                // Inside quotes, a doubled quote is one literal quote: "a""b" gives a"b. A single
                // one ends the quoting.
                if (pos < text.size() && text[pos] == '"') {
                    fields.back() += '"';
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n')
                    ++line;
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            ++line;
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return !quoted;
}

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

bool parseDevicesCsv(const std::string &text, Devices &out, std::string *error)
{
    Devices d;
    std::size_t pos = 0;
    int line = 1;
    std::vector<std::string> fields;
    auto fail = [&](int at, const std::string &why) {
        if (error)
            *error = "line " + std::to_string(at) + ": " + why;
        return false;
    };
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) // a spreadsheet's byte-order mark
        pos = 3;
    // Remembers where the record starts, since a quoted line break moves the line count on while
    // it is read.
    int at = line;
    if (!record(text, pos, fields, line))
        return fail(at, "a quote is not closed");
    if (trimmed(fields[0]) != "device")
        return fail(at, "the first row names the columns, the first of them \"device\"");
    std::unordered_set<std::string> names;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string name = trimmed(fields[i]);
        // The insert is also the test for duplicates: it reports false when the name was there
        // already.
        if (name.empty() || name == "device" || !names.insert(name).second)
            return fail(at, "column " + std::to_string(i + 1) + " needs a name of its own");
        d.columns.push_back(name);
    }
    std::unordered_set<std::uint64_t> seen;
    while (pos < text.size()) {
        at = line;
        if (!record(text, pos, fields, line))
            return fail(at, "a quote is not closed");
        if (fields.size() == 1 && trimmed(fields[0]).empty())
            continue; // blank line
        if (fields.size() != d.columns.size() + 1)
            return fail(at, std::to_string(fields.size()) + " fields, the header has " +
                                std::to_string(d.columns.size() + 1));
        const std::string number = trimmed(fields[0]);
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
        // The digits are checked one by one as well as parsed, and the length limit applies to the
        // text, so leading zeros count towards the 11.
        if (number.empty() || number.size() > 11 || ec != std::errc() ||
            end != number.data() + number.size() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail(at, "\"" + number + "\" is not a device number of up to 11 digits");
        // Compared as numbers, so 007 and 7 are the same device.
        if (!seen.insert(n).second)
            return fail(at, "device " + number + " is in the file twice");
        d.numbers.push_back(n);
        d.values.emplace_back(fields.begin() + 1, fields.end());
    }
    if (d.numbers.empty())
        return fail(line, "no devices");
    out = std::move(d);
    return true;
}

Devices devicesSlice(const Devices &devices, std::uint64_t from, std::uint64_t count)
{
    Devices d;
    d.columns = devices.columns;
    // Both ends are clamped to the table: with 10 rows, from 8 and count 5 give rows 8 and 9, and
    // a start past the end gives none. The columns are kept either way.
    const auto b = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, devices.size()));
    const auto e = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from + count, devices.size()));
    d.numbers.assign(devices.numbers.begin() + b, devices.numbers.begin() + e);
    d.values.assign(devices.values.begin() + b, devices.values.begin() + e);
    return d;
}

} // namespace scenario
