// Route 53 record sets as tests write them: a name, a type, its values and a TTL, every other
// field empty. Plain values; stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/route53/records.hpp"

namespace quoravin::test_support {

// The set `kind` of `name` holding `values` for `ttl` seconds (none: no TTL, as an alias set).
inline models::route53::RecordSet record_set(const std::string& name, const std::string& kind,
                                             std::vector<std::string> values,
                                             std::optional<std::int64_t> ttl = 300) {
    models::route53::RecordSet record;
    record.name = models::route53::DnsName::parse(name);
    record.kind = models::route53::RecordType::parse(kind);
    record.ttl = ttl;
    record.values = std::move(values);
    return record;
}

}  // namespace quoravin::test_support
