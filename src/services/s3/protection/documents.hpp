// The three Object Lock documents: the bucket's ObjectLockConfiguration (checked), a version's
// Retention and its LegalHold (read). One strict rule set, one refusal for every breach.
// Stateless functions over parsed documents; safe from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::protection {

// A version's retention: "GOVERNANCE" or "COMPLIANCE" until an instant.
struct Retention {
    std::string mode;
    models::date_time::Instant until;
};

// "InvalidRequest" "Invalid Object Lock configuration or retention" (400).
models::error::AwsError invalid();

// The element's child elements in document order; each local name must be one of `allowed` and
// appear once. Throws `invalid()`.
std::vector<pugi::xml_node> children(const pugi::xml_node& element,
                                     std::initializer_list<std::string_view> allowed);
// The text of the first child element named `name`, nothing when there is none or it has none.
std::optional<std::string_view> text(const pugi::xml_node& element, std::string_view name);
// An RFC 3339 date-time in UTC. Throws `invalid()`.
models::date_time::Instant parse_date(std::string_view text);
// Digits with an optional leading "+", within 32 bits unsigned; nothing otherwise.
std::optional<std::uint32_t> unsigned_decimal(std::string_view text);

// Checks an ObjectLockConfiguration whose root name the caller checked. Throws `invalid()`.
void validate_configuration(const pugi::xml_document& document);
// A Retention document: nothing for one without children, else its mode and date.
std::optional<Retention> parse_retention(const pugi::xml_document& document);
// A LegalHold document: true for "ON", false for "OFF".
bool parse_hold(const pugi::xml_document& document);

}  // namespace quoravin::services::s3::protection
