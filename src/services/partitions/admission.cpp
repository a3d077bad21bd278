/*
 * Takes the target service and region from a request's signed credential, asks caller_ where the
 * client works from, and puts both regions to the shared partition registry. Any step that finds
 * nothing to separate ends check with Admitted, so a request is blocked and counted only after
 * passing the whole chain. The names of exempt services are copied once at construction, so the
 * service registry isn't needed afterwards.
 */
#include "services/partitions/admission.hpp"

#include <algorithm>
#include <string_view>

#include "models/scope.hpp"

namespace quoravin::services::partitions::admission {

namespace {

constexpr std::string_view kCredential = "Credential=";

std::optional<std::string_view> first_query(const models::request::Pairs& query,
                                            std::string_view name) {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The access key of the credential: from the header's "Credential=" when it has one, else from
// the query credential; the part before the first "/".
std::optional<std::string_view> access_key(std::optional<std::string_view> authorization,
                                           std::optional<std::string_view> query_credential) {
    std::optional<std::string_view> credential = query_credential;
    if (authorization) {
        if (const auto at = authorization->find(kCredential); at != std::string_view::npos) {
            credential = authorization->substr(at + kCredential.size());
        }
    }
    if (!credential) return std::nullopt;
    // Without a "/" find gives npos and substr keeps the whole text;
    // "AKID/20260101/us-west-2/s3/aws4_request" gives "AKID". The result is a view, so the
    // request's text must outlive it.
    return credential->substr(0, credential->find('/'));
}

}  // namespace

ClientAdmission::ClientAdmission(caller::CallerRegion caller,
                                 std::shared_ptr<Partitions> partitions,
                                 const models::service::ServiceRegistry& services)
    : caller_(std::move(caller)), partitions_(std::move(partitions)) {
    for (const auto& descriptor : services.all()) {
        if (descriptor.global || descriptor.unpartitioned) {
            unpartitioned_.push_back(descriptor.name);
        }
    }
}

bool ClientAdmission::unpartitioned(std::string_view service) const {
    return std::find(unpartitioned_.begin(), unpartitioned_.end(), service) !=
           unpartitioned_.end();
}

Admission ClientAdmission::check(const models::raw_call::RawCall& call,
                                 const std::optional<models::ip_network::IpNetwork>& peer) const {
    const auto authorization = call.header("authorization");
    const auto query_credential = first_query(call.query, "X-Amz-Credential");
    if (!authorization && !query_credential) return Admission::Admitted;
    const auto scope = models::scope::CredentialScope::parse(authorization, query_credential);
    // This comes before the caller is resolved, so an unknown declared source region raises no
    // error for an exempt service.
    if (unpartitioned(scope.service)) return Admission::Admitted;
    const auto from =
        caller_.resolve(call.headers, peer, access_key(authorization, query_credential));
    if (!from) return Admission::Admitted;
    // The target isn't looked up in the configured regions: a name without a partition simply
    // comes back as Open.
    const Region target(scope.region);
    if (partitions_->admits(from->region, target) == Passage::Open) return Admission::Admitted;
    partitions_->note_blocked(RegionPair(from->region, target));
    return Admission::Blocked;
}

}  // namespace quoravin::services::partitions::admission
