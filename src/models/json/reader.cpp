#include "models/json/reader.hpp"

#include <fmt/format.h>

namespace quoravin::models::json {

SyntaxError::SyntaxError(std::string message, std::size_t line, std::size_t column)
    : std::runtime_error(fmt::format("{} at line {} column {}", message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

// Interim implementation over nlohmann's parser; its messages and positions are not yet the
// system's own, and it always reads the whole text.
nlohmann::json parse(std::string_view text, const ReadOptions&) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw SyntaxError("expected value", 1, error.byte);
    }
}

}  // namespace quoravin::models::json
