/*
 * Reads policy texts, finds their statements and reports failures with the errors callers hand in.
 * Both read functions use the same parser, but one gives none on failure and the other throws.
 * Lookups of "Statement" go through one helper, which treats a document that is no object like one
 * without the member.
 */
#include "services/policy/resource_policy.hpp"

#include "models/json/reader.hpp"
#include "services/policy/document.hpp"

namespace quoravin::services::policy::resource_policy {

namespace {

const nlohmann::json& statement_member(const nlohmann::json& document) {
    // Static because a reference to it is returned; a local null would be gone by then.
    static const nlohmann::json absent;
    if (!document.is_object()) return absent;
    const auto found = document.find("Statement");
    return found == document.end() ? absent : *found;
}

}  // namespace

std::optional<nlohmann::json> read(std::string_view text, std::size_t max_depth) {
    try {
        return models::json::parse(text, {.max_depth = max_depth});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

nlohmann::json read(std::string_view text,
                    const std::function<AwsError(std::string_view reason)>& refuse) {
    try {
        // Only a syntax error becomes the caller's error; other exceptions pass through unchanged.
        return models::json::parse(text);
    } catch (const models::json::SyntaxError& error) {
        throw refuse(error.what());
    }
}

bool lists_statements(const nlohmann::json& document) {
    return statement_member(document).is_array();
}

nlohmann::json statement_list(std::string_view text, const Checks& checks) {
    auto document = read(text);
    if (!document) throw checks.unreadable;
    if (text.size() > checks.most_bytes || !lists_statements(*document)) throw checks.invalid;
    return std::move(*document);
}

// The pointers lead into `document`, so it must outlive them and stay unmodified.
std::vector<const nlohmann::json*> statements(const nlohmann::json& document, Single single) {
    std::vector<const nlohmann::json*> out;
    const auto& listed = statement_member(document);
    if (listed.is_array()) {
        for (const auto& statement : listed) out.push_back(&statement);
    } else if (single == Single::any || listed.is_object()) {
        out.push_back(&listed);
    }
    return out;
}

void validate(std::string_view text) {
    // Called for its checks alone; the keys it collects are dropped.
    document::context_keys({PolicyDocument("", std::string(text))});
}

void validate(std::string_view text, std::size_t most_bytes, const AwsError& refused) {
    if (text.size() > most_bytes) throw refused;
    try {
        validate(text);
    } catch (const std::exception&) {
        throw refused;
    }
}

}  // namespace quoravin::services::policy::resource_policy
