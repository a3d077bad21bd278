// The system's JSON reader: strict RFC 8259 text into nlohmann::json values, with error texts
// and positions of the form "EOF while parsing an object at line 1 column 1". Object members
// come out ordered by name; a repeated member keeps its last value unless a duplicate hook says
// otherwise. Stateless functions, safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quoravin::models::json {

// A syntax error: `message` is the bare reader message ("expected `,` or `}`"), `line` counts
// from 1, `column` from 1 at the first character of a line (0 before any character of it).
// what() is "{message} at line {line} column {column}".
class SyntaxError : public std::runtime_error {
public:
    SyntaxError(std::string message, std::size_t line, std::size_t column);
    const std::string& message() const { return message_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string message_;
    std::size_t line_;
    std::size_t column_;
};

struct ReadOptions {
    // Arrays and objects nested deeper than this fail with "recursion limit exceeded".
    std::size_t max_depth = 128;
    // When true, reading stops after the root value and what follows is not examined;
    // otherwise only white space may follow ("trailing characters").
    bool stop_after_root = false;
};

// Reads one JSON document. Throws SyntaxError.
nlohmann::json parse(std::string_view text, const ReadOptions& options = {});

}  // namespace quoravin::models::json
