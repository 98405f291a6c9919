#pragma once

#include <QString>
#include <utility>
#include <variant>

// Why a line the operator typed was refused: where (a character index into
// the line) and why, in the window's words and in the command line's. The
// frame engine serves both, so it says it both ways and each caller picks.
struct TemplateError
{
    int position = 0;
    QString reason;  // Chinese, as the window shows it
    QString english; // for the fleet's command line and its logs

    bool operator==(const TemplateError &) const = default;
};

// A parsed value or the error that stopped the parse.
template <typename T> class Parsed
{
public:
    Parsed(T value) : v_(std::move(value)) {}
    Parsed(TemplateError error) : v_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }

    const T &value() const { return std::get<T>(v_); }
    T &value() { return std::get<T>(v_); }
    const T *operator->() const { return &value(); }

    const TemplateError &error() const { return std::get<TemplateError>(v_); }

private:
    std::variant<T, TemplateError> v_;
};
