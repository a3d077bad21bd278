/*
 * Checks the text of a table's policy and numbers its revisions. Reading requires JSON with an
 * object at its root, then hands the text to the IAM policy reader and turns that reader's
 * refusals into ValidationException. Numbering makes an id from the write time, moved past the id
 * in force when the clock has not passed it.
 */
#include "services/dynamodb/policies/policies.hpp"

#include <charconv>
#include <cstdint>

#include "models/json/reader.hpp"
#include "services/policy/document.hpp"

namespace quoravin::services::dynamodb::policies {

namespace {

constexpr std::size_t policy_depth = 32;

AwsError invalid_document(std::string_view reason) {
    return AwsError("ValidationException", "Invalid policy document: " + std::string(reason), 400);
}

}  // namespace

std::shared_ptr<const services::policy::document::CompiledPolicy> read(std::string_view text) {
    bool object = false;
    try {
        models::json::ReadOptions options;
        options.max_depth = policy_depth;
        object = models::json::parse(text, options).is_object();
    } catch (const models::json::SyntaxError&) {
    }
    if (!object) throw invalid_document("the policy must be a JSON object");
    auto reading = services::policy::document::CompiledPolicy::compile(std::string(text));
    try {
        // Called for its errors alone: the result is dropped.
        reading->statements();
    } catch (const AwsError& error) {
        throw invalid_document(error.message);
    }
    return reading;
}

std::string revision(std::int64_t millis, const std::optional<std::string>& current) {
    if (current) {
        std::int64_t held = 0;
        const auto* end = current->data() + current->size();
        const auto [at, failed] = std::from_chars(current->data(), end, held);
        // The whole id must be a number, so "12x" counts as no clash. Held 1700 at time 1700 gives
        // "1701".
        if (failed == std::errc() && at == end && held >= millis) return std::to_string(held + 1);
    }
    return std::to_string(millis);
}

}  // namespace quoravin::services::dynamodb::policies
