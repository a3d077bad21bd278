// Uploading, listing, renaming and tagging server certificates. An upload checks and seals its
// material before the transaction, which only tests the name and the account limit and inserts.
#include "services/iam/server_certificates/server_certificates.hpp"

#include <chrono>

#include "clients/catalog/protection.hpp"
#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/server_certificates/component.hpp"
#include "services/iam/server_certificates/material.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace server_certificates {

nlohmann::json public_view(const nlohmann::json& record) {
    auto out = record;
    if (out.is_object()) out.erase("secret");
    return out;
}

}  // namespace server_certificates

namespace directory {

namespace {

namespace certs = server_certificates;
using nlohmann::json;

constexpr std::size_t max_material = 16384;
constexpr std::size_t max_chain = 2097152;

bool is_certificate(const json& record) {
    const auto found = record.find("kind");
    return found != record.end() && found->is_string() && *found == certs::kind;
}

// Calls `visit(record)` for each server certificate record, in name order.
template <class Visit>
void each_certificate(const catalog::IamState& state, Visit&& visit) {
    for (auto at = state.account_settings.lower_bound(certs::key_prefix);
         at != state.account_settings.end() && at->first.starts_with(certs::key_prefix); ++at) {
        if (is_certificate(*at->second)) visit(*at->second);
    }
}

// Refuses `target` when a certificate other than the one named `except` has it, ignoring
// ASCII case.
void refuse_taken(const catalog::IamState& state, std::string_view target,
                  std::optional<std::string_view> except) {
    each_certificate(state, [&](const json& record) {
        const auto found = record.find("name");
        if (found == record.end() || !found->is_string()) return;
        const auto& name = found->get_ref<const std::string&>();
        if (except && name == *except) return;
        if (principals::same_name(name, target)) throw entity_exists("server certificate", target);
    });
}

void check_sizes(std::string_view body, std::string_view private_key,
                 const std::optional<std::string>& chain) {
    const auto fits = [](std::size_t size, std::size_t most) { return size >= 1 && size <= most; };
    if (!fits(body.size(), max_material) || !fits(private_key.size(), max_material) ||
        (chain && !fits(chain->size(), max_chain))) {
        throw AwsError("InvalidInput", "Certificate material exceeds IAM size limits", 400);
    }
}

}  // namespace

std::string ServerCertificates::server_certificate_arn(std::string_view path, std::string_view name) const {
    return models::iam::entity_arn(state_.account(), "server-certificate", path, name);
}

json ServerCertificates::upload_server_certificate(std::string_view name, std::string_view path,
                                    std::string_view body, std::string_view private_key,
                                    const std::optional<std::string>& chain,
                                    const std::vector<models::tag::Tag>& tags) {
    validation::validate_name(name, 128);
    const validation::IamPath checked_path(path);
    validation::validate_tags(tags);
    check_sizes(body, private_key, chain);
    const auto now = std::chrono::floor<std::chrono::seconds>(state_.clock()->now());
    const auto expiration = certs::validate_material(body, private_key, chain,
                                                     now.time_since_epoch().count());
    const auto id = validation::entity_id(*state_.ids(), "ASCA");
    auto sealed = state_.protector()->protect(private_key, std::string(certs::label) + id);

    json record = json::object();
    record["kind"] = certs::kind;
    record["name"] = name;
    record["id"] = id;
    record["path"] = path;
    record["arn"] = server_certificate_arn(path, name);
    record["created"] =
        models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
    record["expiration"] = expiration;
    record["body"] = body;
    record["chain"] = chain ? json(*chain) : json(nullptr);
    record["secret"] = std::move(sealed);
    record["tags"] = mfa::sorted_tags(tags);

    state_.catalog().transact([&](catalog::IamState& state) {
        refuse_taken(state, name, std::nullopt);
        std::size_t count = 0;
        each_certificate(state, [&](const json&) { ++count; });
        if (count >= certs::account_limit) {
            throw AwsError("LimitExceeded", "Server certificate account limit exceeded", 409);
        }
        state.account_settings.put(certs::key(name), record);
    });
    return certs::public_view(record);
}

std::vector<json> ServerCertificates::server_certificates(std::string_view path_prefix) const {
    const validation::IamPath prefix(path_prefix);
    return state_.catalog().read([&](const catalog::IamState& state) {
        std::vector<json> out;
        each_certificate(state, [&](const json& record) {
            const auto path = record.find("path");
            if (path != record.end() && path->is_string() &&
                path->get_ref<const std::string&>().starts_with(prefix.text())) {
                out.push_back(certs::public_view(record));
            }
        });
        return out;
    });
}

void ServerCertificates::update_server_certificate(std::string_view name,
                                    const std::optional<std::string>& new_name,
                                    const std::optional<std::string>& new_path) {
    validation::validate_name(name, 128);
    if (new_name) validation::validate_name(*new_name, 128);
    if (new_path) validation::IamPath{*new_path};
    state_.catalog().transact([&](catalog::IamState& state) {
        const auto* stored = state.account_settings.find(certs::key(name));
        if (stored == nullptr) throw no_such("server certificate", name);
        const std::string target_name = new_name ? *new_name : std::string(name);
        const auto stored_path = stored->find("path");
        const bool has_path = stored_path != stored->end() && stored_path->is_string();
        const std::string target_path =
            new_path ? *new_path : has_path ? stored_path->get<std::string>() : std::string("/");
        refuse_taken(state, target_name, name);
        auto changed = *stored;
        changed["name"] = target_name;
        changed["path"] = target_path;
        changed["arn"] = server_certificate_arn(target_path, target_name);
        state.account_settings.erase(certs::key(name));
        state.account_settings.put(certs::key(target_name), std::move(changed));
    });
}

void ServerCertificates::tag_server_certificate(std::string_view name, const std::vector<models::tag::Tag>& tags) {
    validation::validate_name(name, 128);
    validation::validate_tags(tags);
    if (tags.empty()) throw AwsError("InvalidInput", "Tags cannot be empty", 400);
    state_.catalog().transact([&](catalog::IamState& state) {
        auto* record = state.account_settings.edit(certs::key(name));
        if (record == nullptr) throw no_such("server certificate", name);
        const auto current = record->contains("tags") ? (*record)["tags"] : json(nullptr);
        (*record)["tags"] = mfa::merge_tags(current, tags);
    });
}

nlohmann::json ServerCertificates::server_certificate(std::string_view name) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        const auto* record = state.account_settings.find(server_certificates::key(name));
        if (record == nullptr) throw no_such("server certificate", name);
        return server_certificates::public_view(*record);
    });
}

void ServerCertificates::untag_server_certificate(std::string_view name,
                                                  const std::vector<std::string>& keys) {
    state_.catalog().transact([&](catalog::IamState& state) {
        auto* record = state.account_settings.edit(server_certificates::key(name));
        if (record == nullptr || !record->is_object()) throw no_such("server certificate", name);
        const auto current =
            record->contains("tags") ? (*record)["tags"] : nlohmann::json(nullptr);
        (*record)["tags"] = mfa::remove_tags(current, keys);
    });
}

void ServerCertificates::delete_server_certificate(std::string_view name) {
    state_.catalog().transact([&](catalog::IamState& state) {
        if (!state.account_settings.erase(server_certificates::key(name))) {
            throw no_such("server certificate", name);
        }
    });
}

}  // namespace directory

}  // namespace quoravin::services::iam
