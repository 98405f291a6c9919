#pragma once

#include "Fleet.h"

#include <cstdio>
#include <string>

namespace fleet {

// The live line: redrawn in place on a terminal, one plain line a second otherwise.
class StatusLine
{
public:
    explicit StatusLine(std::FILE *out);
    void show(const Status &status);
    void finish(); // ends a redrawn line before the summary

    static std::string format(const Status &status);

private:
    std::FILE *out_;
    bool inPlace_;
    bool drawn_ = false;
};

} // namespace fleet
