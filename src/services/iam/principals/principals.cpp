/*
 * Checks kinds and names, opens user and group records for change by exact name, and compares and
 * sorts names. Lookups respect case, while same_name ignores it for ASCII letters.
 */
#include "services/iam/principals/principals.hpp"

#include <algorithm>

#include "services/iam/errors.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::principals {

void validate(std::string_view kind, std::string_view name) {
    if (kind != "user" && kind != "group") {
        throw AwsError("ValidationError", "Invalid IAM principal type", 400);
    }
    validation::validate_name(name, kind == "user" ? 64 : 128);
}

models::iam::User& require_user(catalog::IamState& state, std::string_view name) {
    // The edit gives null for an absent name, which becomes the NoSuchEntity error here, so
    // callers always get a record.
    auto* record = state.users.edit(name);
    if (record == nullptr) throw directory::no_such("user", name);
    return *record;
}

models::iam::Group& require_group(catalog::IamState& state, std::string_view name) {
    auto* record = state.groups.edit(name);
    if (record == nullptr) throw directory::no_such("group", name);
    return *record;
}

bool same_name(std::string_view left, std::string_view right) {
    // Only A to Z are mapped, whatever the locale: "Alice" equals "ALICE", while bytes outside
    // ASCII must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

void sort_names(std::vector<std::string>& names) { std::sort(names.begin(), names.end()); }

}  // namespace quoravin::services::iam::principals
