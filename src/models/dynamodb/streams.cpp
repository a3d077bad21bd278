#include "models/dynamodb/streams.hpp"

#include <fmt/format.h>

namespace quoravin::models::dynamodb::streams {

namespace {
constexpr std::size_t sequence_digits = 21;
}

std::string sequence_text(std::uint64_t value) { return fmt::format("{:021}", value); }

std::string sequence_text(const SequenceNumber& value) {
    auto digits = value.to_string();
    if (digits.size() < sequence_digits) digits.insert(0, sequence_digits - digits.size(), '0');
    return digits;
}

std::string StreamRecord::event_id_text() const {
    return fmt::format("{:016x}{:016x}", event_id[0], event_id[1]);
}

}  // namespace quoravin::models::dynamodb::streams
