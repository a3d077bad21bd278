/*
 * Turns an IAM state into the text of the credential report and converts the report record to and
 * from JSON. credential_csv writes the header and the root row, groups the credentials by user,
 * then builds one row per user with the column helpers and hands it to write_row for quoting. Rows
 * carry no column names, so the header, the root row and the helpers must agree on the same 22
 * columns in the same order. A missing value becomes a filler cell instead of being dropped, which
 * keeps the later columns in place.
 */
#include "services/iam/authentication/reports.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "models/date_time.hpp"
#include "models/iam/arns.hpp"

namespace quoravin::services::iam::authentication::reports {

namespace {

using models::iam::Credential;
using nlohmann::json;

// 22 names: 8 about the user, then 5 for each of two access keys and 2 for each of two
// certificates (8 + 5 + 5 + 2 + 2). Adding or moving one means changing the root row and the user
// rows too.
constexpr std::string_view header =
    "user,arn,user_creation_time,password_enabled,password_last_used,password_last_changed,"
    "password_next_rotation,mfa_active,access_key_1_active,access_key_1_last_rotated,"
    "access_key_1_last_used_date,access_key_1_last_used_region,access_key_1_last_used_service,"
    "access_key_2_active,access_key_2_last_rotated,access_key_2_last_used_date,"
    "access_key_2_last_used_region,access_key_2_last_used_service,cert_1_active,"
    "cert_1_last_rotated,cert_2_active,cert_2_last_rotated";

// Besides filling cells, this text is the sort key of access keys without a creation time in
// credential_csv, so changing it can change which key comes first.
const std::string not_available = "N/A";

// Commas and line breaks inside a value stay in its cell because of the quotes: the value a"b,c is
// written as "a""b,c".
void write_row(std::string& out, const std::vector<std::string>& values) {
    bool first = true;
    for (const auto& value : values) {
        if (!first) out += ',';
        first = false;
        out += '"';
        for (const char c : value) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += '\n';
}

// Accepts null so that callers can pass the result of a settings lookup unchecked. An empty stored
// text is returned as it is, not replaced by the filler.
std::string text_member(const json* object, const char* name) {
    if (object == nullptr || !object->is_object()) return not_available;
    const auto found = object->find(name);
    return found != object->end() && found->is_string() ? found->get<std::string>() : not_available;
}

// The next rotation of a password changed at `changed` under the stored password policy.
std::string next_rotation(const catalog::IamState& state, const Credential* login) {
    if (login == nullptr || !login->password_changed) return not_available;
    const auto* policy = state.account_settings.find("password_policy");
    if (policy == nullptr || !policy->is_object()) return not_available;
    const auto age = policy->find("MaxPasswordAge");
    if (age == policy->end() || !age->is_number_integer()) return not_available;
    // JSON integers may be unsigned and exceed the signed range; such a value is refused before
    // the conversion below, which could not represent it.
    if (age->is_number_unsigned() && age->get<std::uint64_t>() > INT64_MAX) return not_available;
    const auto days = age->get<std::int64_t>();
    if (days <= 0) return not_available;
    auto time = models::date_time::parse_rfc3339_offset(*login->password_changed);
    if (!time) return not_available;
    // Only the UTC seconds move, so the offset of the stored time is kept. With a maximum age of
    // 90 days, a password changed on 2024-01-01 gets 90 * 86400 = 7776000 seconds more, which is
    // 2024-03-31.
    time->utc.seconds += days * 86400;
    return models::date_time::rfc3339_offset(*time);
}

// Appends exactly five cells whether or not there is a key, since the next key's cells follow
// directly. The "last rotated" cell holds the key's creation time.
void key_columns(std::vector<std::string>& row, const Credential* key) {
    if (key == nullptr) {
        row.insert(row.end(),
                   {"false", not_available, not_available, not_available, not_available});
        return;
    }
    row.push_back(key->status == "Active" ? "true" : "false");
    row.push_back(key->created.value_or(not_available));
    const auto& used = key->last_used;
    // The date is optional even within a last-use record, so it is tested separately; region and
    // service are copied as stored.
    row.push_back(used && used->date ? *used->date : not_available);
    row.push_back(used ? used->region : not_available);
    row.push_back(used ? used->service_name : not_available);
}

// Appends exactly two cells in both cases, for the same reason as key_columns.
void certificate_columns(std::vector<std::string>& row, const Credential* certificate) {
    if (certificate == nullptr) {
        row.insert(row.end(), {"false", not_available});
        return;
    }
    row.push_back(certificate->status == "Active" ? "true" : "false");
    row.push_back(certificate->created.value_or(not_available));
}

}  // namespace

json to_json(const CredentialReport& report) {
    return {{"content", report.content}, {"generated", report.generated}, {"state", report.state}};
}

std::optional<CredentialReport> read_report(const json& stored) {
    if (stored.is_array()) {
        // The size is checked first, so the three indexed reads below stay in bounds, and the type
        // check keeps get from throwing.
        if (stored.size() != 3 || !std::all_of(stored.begin(), stored.end(),
                                               [](const json& v) { return v.is_string(); })) {
            return std::nullopt;
        }
        return CredentialReport{stored[0].get<std::string>(), stored[1].get<std::string>(),
                                stored[2].get<std::string>()};
    }
    if (!stored.is_object()) return std::nullopt;
    CredentialReport out;
    for (const auto& [name, slot] :
         {std::pair{"state", &out.state}, std::pair{"generated", &out.generated},
          std::pair{"content", &out.content}}) {
        // Members are looked up by name, so their order is irrelevant and others are ignored. The
        // state text itself is not checked against the known values.
        const auto found = stored.find(name);
        if (found == stored.end() || !found->is_string()) return std::nullopt;
        *slot = found->get<std::string>();
    }
    return out;
}

std::string credential_csv(const catalog::IamState& state, std::string_view account,
                           bool root_configured) {
    std::string out(header);
    out += '\n';
    const auto* root_use = state.account_settings.find(activity::root_last_used_key);
    // The root row is written out by hand: only the first key's active flag and last use vary, and
    // all cells of the second key and the certificates are fixed.
    write_row(out, {"<root_account>",
                    models::iam::root_arn(account),
                    not_available,
                    "not_supported",
                    not_available,
                    not_available,
                    not_available,
                    "false",
                    root_configured ? "true" : "false",
                    not_available,
                    text_member(root_use, "LastUsedDate"),
                    text_member(root_use, "Region"),
                    text_member(root_use, "ServiceName"),
                    "false",
                    not_available,
                    not_available,
                    not_available,
                    not_available,
                    "false",
                    not_available,
                    "false",
                    not_available});
    // Each user's credentials, gathered in one pass in the key order of the section.
    std::map<std::string_view, std::vector<const Credential*>> by_user;
    // Grouping first avoids scanning all credentials again for each user. The map borrows the user
    // ids and credential pointers from the state, so it must not outlive it.
    for (const auto& entry : state.credentials) {
        by_user[entry.second->user_id].push_back(entry.second.get());
    }
    for (const auto& entry : state.users) {
        const auto& user = *entry.second;
        const Credential* login = nullptr;
        bool mfa = false;
        std::vector<const Credential*> keys;
        std::vector<const Credential*> certificates;
        if (const auto found = by_user.find(user.id); found != by_user.end()) {
            for (const auto* credential : found->second) {
                // The first login in section order wins; later ones are ignored.
                if (credential->kind == "login" && login == nullptr) login = credential;
                // One enabled device is enough, and a device without an enabled flag counts as
                // disabled.
                if (credential->kind == "mfa" && credential->enabled.value_or(false)) mfa = true;
                if (credential->kind == "access") keys.push_back(credential);
                if (credential->kind == "certificate") certificates.push_back(credential);
            }
        }
        // Oldest key first, compared as text: a key created 2023-01-10 takes the first slot before
        // one created 2024-05-01. An undated key sorts as "N/A", after any date that starts with a
        // digit, and ties keep the section order.
        std::stable_sort(keys.begin(), keys.end(), [](const Credential* a, const Credential* b) {
            return a->created.value_or(not_available) < b->created.value_or(not_available);
        });
        // The first eight columns, in header order; the helpers below append the other fourteen.
        std::vector<std::string> row{
            user.name,
            user.arn,
            user.created,
            login ? "true" : "false",
            "no_information",
            login ? login->password_changed.value_or(not_available) : not_available,
            next_rotation(state, login),
            mfa ? "true" : "false"};
        // The report has room for two keys and two certificates, so further ones are left out.
        // Certificates are not sorted and appear in section order.
        key_columns(row, keys.size() > 0 ? keys[0] : nullptr);
        key_columns(row, keys.size() > 1 ? keys[1] : nullptr);
        certificate_columns(row, certificates.size() > 0 ? certificates[0] : nullptr);
        certificate_columns(row, certificates.size() > 1 ? certificates[1] : nullptr);
        write_row(out, row);
    }
    return out;
}

}  // namespace quoravin::services::iam::authentication::reports
