// The reports state of one bucket (`State`): its report configurations, metadata configuration,
// projection targets, metadata journal and sequence, and the receipts and errors of the report
// worker, kept as compact JSON in the bucket's setting "x-quoravin-reports" and committed with
// the bucket. Free functions over bucket values the caller owns: no locks, no I/O, safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

// The bucket setting that holds the state.
inline constexpr std::string_view setting_name = "x-quoravin-reports";
// The longest JSON form `save` stores (16 MiB).
inline constexpr std::size_t max_state_bytes = 16777216;
// The prefix of the objects the report worker writes into a source bucket; reports and the
// journal never show them.
inline constexpr std::string_view reports_prefix = "_quoravin/reports/";

struct State {
    // kind ("inventory", "analytics", "metrics", "tiering") → id → configuration document.
    std::map<std::string, std::map<std::string, nlohmann::json>> configs;
    nlohmann::json metadata;  // null: no metadata configuration
    std::vector<nlohmann::json> targets;
    std::vector<nlohmann::json> journal;
    std::uint64_t sequence = 0;
    std::map<std::string, std::string> receipts;  // work key → digest
    std::map<std::string, std::string> errors;    // work key → error code
    // "kind/id" → a token new with every put of that configuration, so that a put (even of the
    // same document) asks for the period's report again.
    std::map<std::string, std::string> generations;

    bool operator==(const State&) const = default;
};

// The JSON form: the members in declaration order ("generations" only when there is one, so that
// a state without it reads as before), no white space, every object's members in byte order. Throws "InternalFailure" "Reports state encoding failed" (500) for text that
// is not UTF-8.
std::string encode(const State& state);
// Reads a JSON form: every member optional, unknown members ignored. Throws "InternalFailure"
// "Invalid reports state" (500) for a repeated member, a value of the wrong type or anything but
// white space after the document.
State decode(std::string_view text);

// The state of the bucket: the empty state without the setting. Throws as `decode`.
State state(const models::s3::Bucket& bucket);
// Writes the state's JSON form into the bucket's setting. Throws "ServiceQuotaExceeded"
// "Reporting state exceeds 16 MiB" (400) past `max_state_bytes`, or as `encode`; the bucket is
// unchanged then.
void save(models::s3::Bucket& bucket, const State& state);

// The generation of configuration `id` of `kind`: empty when none is recorded (a state written
// before generations were kept).
std::string generation(const State& state, std::string_view kind, std::string_view id);

// Lower-case hexadecimal SHA-256 of the value's compact JSON text (members in byte order).
std::string digest(const nlohmann::json& value);

}  // namespace quoravin::services::s3::reports
