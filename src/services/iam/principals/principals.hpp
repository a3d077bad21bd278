// The checks and state helpers shared by the user and group operations of the IAM directory
// object. The state functions run on the working state of a transaction, under the catalog's
// lock. Stateless functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::principals {

// The kind must be "user" or "group" ("ValidationError" (400) "Invalid IAM principal type"), the
// name a valid entity name of at most 64 (user) or 128 (group) bytes.
void validate(std::string_view kind, std::string_view name);

// The user or group under exactly this name, open for change; NoSuchEntity for the kind and
// the name when absent.
models::iam::User& require_user(catalog::IamState& state, std::string_view name);
models::iam::Group& require_group(catalog::IamState& state, std::string_view name);

// Calls `change(record)` on the group (kind "group") or user (any other kind) under exactly
// this name, open for change, and returns its result; NoSuchEntity when absent.
template <class Change>
decltype(auto) change_principal(catalog::IamState& state, std::string_view kind,
                                std::string_view name, Change&& change) {
    if (kind == "group") return change(require_group(state, name));
    return change(require_user(state, name));
}

// Names that are the same for creation and renaming: equal once ASCII letters are lower-cased.
bool same_name(std::string_view left, std::string_view right);
// Whether a key of `records` other than `except` is the same name as `name`. Follows only the
// case variants of `name` that some key begins with, so it reads a few entries, not all.
template <class T>
bool name_taken(const catalog::Section<T>& records, std::string_view name,
                std::string_view except) {
    std::string prefix;
    const auto begun = [&] {
        const auto found = records.lower_bound(prefix);
        return found != records.end() && found->first.starts_with(prefix);
    };
    const auto search = [&](const auto& self, std::size_t at) -> bool {
        if (at == name.size()) return prefix != except && records.contains(prefix);
        const char c = name[at];
        char variants[2] = {c, c};
        if (c >= 'a' && c <= 'z') variants[1] = char(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') variants[1] = char(c - 'A' + 'a');
        for (const char variant : std::string_view(variants, variants[1] == c ? 1 : 2)) {
            prefix.push_back(variant);
            if (begun() && self(self, at + 1)) return true;
            prefix.pop_back();
        }
        return false;
    };
    return search(search, 0);
}

// Sorts the names in byte order.
void sort_names(std::vector<std::string>& names);

}  // namespace quoravin::services::iam::principals
