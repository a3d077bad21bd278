/*
 * Writes sequence numbers and event ids as fixed-width text, and cuts a record's shared item down
 * to its key attributes when the schema is known.
 */
#include "models/dynamodb/streams.hpp"

#include <fmt/format.h>

namespace quoravin::models::dynamodb::streams {

void sequence_text(std::uint64_t value, std::array<char, sequence_digits>& out) {
    // Filled from the last digit back, so 42 becomes nineteen zeros and "42"; a 64-bit value has
    // at most 20 digits, so 21 places hold it whole.
    for (auto digit = out.rbegin(); digit != out.rend(); ++digit) {
        *digit = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::string sequence_text(std::uint64_t value) {
    std::array<char, sequence_digits> digits;
    sequence_text(value, digits);
    return std::string(digits.data(), digits.size());
}

std::string sequence_text(const SequenceNumber& value) {
    auto digits = value.to_string();
    if (digits.size() < sequence_digits) digits.insert(0, sequence_digits - digits.size(), '0');
    return digits;
}

Item StreamRecord::key_attributes() const {
    if (!keys) return {};
    return key_schema ? value::key_attributes(keys->item, *key_schema) : keys->item;
}

std::string StreamRecord::event_id_text() const {
    return fmt::format("{:016x}{:016x}", event_id[0], event_id[1]);
}

}  // namespace quoravin::models::dynamodb::streams
