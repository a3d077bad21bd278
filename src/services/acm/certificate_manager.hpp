// CertificateManager: the certificate manager of the account. It keeps the certificates, the
// remembered request tokens and the local issuing authority durable on the logged-state engine
// over the sealed "acm" catalog, takes requests for certificates with their DNS validation
// records, and issues a certificate through the local authority once every validation record
// stands as a CNAME in the public Route 53 zone that owns its name: on demand inside every read
// that shows the certificate, and in `reconcile`. A read whose certificates that check cannot
// change is answered from the snapshot the last change published, without the engine's lock,
// which only requests, issuance and renewal take. Built once at assembly and shared; safe for
// concurrent calls. Its lock comes before the Route 53 state's, which it takes only through the
// public records' snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/acm/certificate.hpp"
#include "models/acm/requests.hpp"
#include "services/acm/book.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/invocation/certificate_source.hpp"
#include "services/invocation/public_records.hpp"

namespace quoravin::clients::certificates {
class Certificates;
}

namespace quoravin::services::acm {

using models::acm::CertificateOptions;
using models::acm::RemoveCertificateTag;
using models::acm::RequestCertificate;
using models::acm::ValidationRecord;

// The domain every validation record's value ends in.
inline constexpr std::string_view validation_target = "acm-validations.aws";

// "ResourceNotFoundException" (400) "Certificate does not exist in this region".
AwsError no_such_certificate();

// The certificate `arn` of `state` when it belongs to `region`; else no_such_certificate().
const Certificate& found_in(const AcmState& state, const std::string& region,
                            const std::string& arn);

// The DNS validation record of `domain` for `account`: its CNAME name and value depend only on
// the account and the name without its wildcard.
ValidationRecord validation_record(std::string_view account, const std::string& domain);

// The status of `certificate` at `now` (seconds): "PENDING_VALIDATION", "VALIDATION_TIMED_OUT",
// "ISSUED" or "EXPIRED".
std::string status_at(const Certificate& certificate, std::int64_t now);

// Throws "ValidationException" "Invalid certificate options" unless each given option is
// "ENABLED" or "DISABLED".
void validate_options(const CertificateOptions& options);

// What a TLS handshake is given for an issued certificate: its revision, which moves with every
// new material, and a copy of the material unless the caller holds that revision already.
struct TlsPresentation {
    std::uint64_t revision = 0;
    std::optional<models::acm::CertificateMaterial> material;
};

class CertificateManager final : public invocation::CertificateSource {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/acm"); `zones` answers the
    // public records that validate a certificate.
    CertificateManager(std::string account, clock::ClockHandle clock,
                       std::shared_ptr<const invocation::PublicRecords> zones,
                       std::shared_ptr<const clients::certificates::Certificates> backend,
                       std::string name_space);

    // Refuses a store that is not sealed ("InternalFailure" "ACM requires an encrypted snapshot
    // store"), then loads the document and replays the log on a thread of its own after `pause`,
    // calls waiting for the load; `finished` hears how it ended. Load balancers and custom
    // domain names live in memory, so no reference they recorded in an earlier run stands: the
    // load drops them (`reconcile_gateway_references({})`, durable) before any call sees the
    // state, so a reference recorded just after the load is never dropped with them. Once,
    // before it is shared.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});

    // RequestCertificate in `region`: {"CertificateArn": ...}, the same ARN for a token that
    // repeats an equal request within the hour. Throws the request's refusals.
    nlohmann::json request(const std::string& region, const RequestCertificate& input);
    // DescribeCertificate's and GetCertificate's replies, after the issuance check.
    nlohmann::json describe(const std::string& region, const std::string& arn);
    nlohmann::json get(const std::string& region, const std::string& arn);
    // Every summary of ListCertificates in order, after the issuance check of the region's
    // certificates. Throws the filters' refusals before anything is read.
    std::vector<nlohmann::json> list(const std::string& region,
                                     const std::vector<std::string>& statuses,
                                     const std::optional<nlohmann::json>& includes,
                                     const std::optional<std::string>& sort_by,
                                     const std::optional<std::string>& sort_order);
    // RenewCertificate: new material for an issued certificate that is exportable or in use,
    // at any time, once all its validation records stand; the authority must exist.
    void renew(const std::string& region, const std::string& arn);
    // DeleteCertificate: removes a certificate nothing refers to ("ResourceInUseException").
    void delete_certificate(const std::string& region, const std::string& arn);
    // ListTagsForCertificate's reply {"Tags": [{"Key", "Value"}, ...]} in key order.
    nlohmann::json tags(const std::string& region, const std::string& arn);
    // AddTagsToCertificate and RemoveTagsFromCertificate: the removals, then the additions;
    // both lists are checked before anything is read.
    void change_tags(const std::string& region, const std::string& arn,
                     const std::vector<models::tag::Tag>& additions,
                     const std::vector<RemoveCertificateTag>& removals);
    // UpdateCertificateOptions: the transparency preference of a requested certificate; its
    // export option may only be repeated.
    void options(const std::string& region, const std::string& arn,
                 const CertificateOptions& options);
    // ImportCertificate: {"CertificateArn": ...} of a new imported certificate, or of `arn`
    // reimported in place. The texts are inspected before the lock is taken.
    nlohmann::json import(const std::string& region, const std::optional<std::string>& arn,
                          const std::string& certificate, const std::string& private_key,
                          const std::string& chain, const std::vector<models::tag::Tag>& tags);
    // ExportCertificate: {"Certificate", "CertificateChain", "PrivateKey"} of an exportable
    // requested certificate, its key encrypted afresh under `passphrase`; marks it exported.
    nlohmann::json export_certificate(const std::string& region, const std::string& arn,
                                      const std::string& passphrase);

    // One pass of the issuance check over every certificate, committed as one change: the first
    // failure ends the pass with nothing kept.
    void reconcile();

    // The material of the currently issued certificate `certificate_arn`, after its issuance
    // check: "ResourceNotFoundException" when absent or of another region,
    // "InvalidStateException" "TLS requires a currently issued certificate" when not issued.
    models::acm::CertificateMaterial tls_material(const models::region::Region& region,
                                                  std::string_view certificate_arn) const override;
    // As `tls_material`, without copying the material when its revision is `known`. Answered
    // from the published snapshot when the issuance check cannot change the certificate.
    TlsPresentation tls_presentation(const models::region::Region& region,
                                     std::string_view certificate_arn,
                                     std::optional<std::uint64_t> known) const;
    // Records `resource_arn` (which must begin with "arn:") among the certificate's references,
    // once the certificate is found issued; that check commits on its own first.
    void attach(const models::region::Region& region, std::string_view certificate_arn,
                std::string_view resource_arn) override;
    // Removes `resource_arn` from the certificate's references, whatever its status.
    void detach(const models::region::Region& region, std::string_view certificate_arn,
                std::string_view resource_arn) override;
    // Drops every load-balancer and API Gateway reference not in `live`; keeps all others.
    void reconcile_gateway_references(const std::vector<std::string>& live);
    // The PEM certificate of the local issuing authority, made and kept on first use.
    std::string trust_root();

    // The status of `certificate` now.
    std::string status(const Certificate& certificate) const;
    // Whether `record` stands as a CNAME of its value in the public zone owning its name.
    bool observed(const ValidationRecord& record) const;

    // Runs `change` on the state in one change of the engine: kept and durable when it returns,
    // taken back when it throws.
    template <class Result>
    Result transaction(const std::function<Result(Book::Change& change)>& change) {
        std::optional<Result> result;
        state_.commit(
            [&](Book&, Book::Change& staged, std::int64_t) { result.emplace(change(staged)); },
            engine::Settle::record_or_reads);
        return std::move(*result);
    }

    // The state the last change published (tests).
    Snapshot published() const { return shelf_->published(); }

  private:
    std::int64_t now() const;
    // Brings the certificate `arn` of the change's state up to date: issues it once its
    // records are published, renews it in its last 45 days while it is in use or exported.
    void ensure_issued(Book::Change& change, const std::string& arn) const;
    // Stages `certificate` with new material from the state's authority (which must exist),
    // issued now, one revision on; a renewal (`renewed`) records its "SUCCESS".
    void reissue(Book::Change& change, Certificate certificate, bool renewed) const;
    // Whether `ensure_issued` could change `certificate` at `now`.
    bool may_change(const Certificate& certificate, std::int64_t now) const;
    bool all_observed(const Certificate& certificate) const;
    // The published snapshot once it is durable; none while loading or after a failed flush.
    Snapshot settled_snapshot() const;

    std::string account_;
    clock::ClockHandle clock_;
    std::shared_ptr<const invocation::PublicRecords> zones_;
    std::shared_ptr<const clients::certificates::Certificates> backend_;
    std::shared_ptr<Shelf> shelf_;
    // Mutable: a TLS lookup may issue or renew what it presents.
    mutable engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::acm
