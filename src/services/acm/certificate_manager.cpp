/*
 * Answers requests to create, describe, fetch and list certificates, and issues or renews them
 * along the way. Status is worked out from the clock and the stored material, and issuance happens
 * when a call looks at a certificate whose DNS records are in place. Reads first try the published
 * snapshot, and `may_change` decides whether it is enough; if a certificate could move on, the
 * call goes through a transaction in which `ensure_issued` stages the new value. Changes are made
 * on a `Book::Change`, so what a call alters is recorded together. Input is checked before a
 * transaction begins.
 */
#include "services/acm/certificate_manager.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "clients/certificates/certificates.hpp"
#include "clients/certificates/checks.hpp"
#include "models/acm/arns.hpp"
#include "models/acm/document.hpp"
#include "models/aws/idempotency.hpp"
#include "models/digest.hpp"
#include "models/request.hpp"
#include "services/ids/id_source.hpp"
#include "services/resource_tags/resource_tags.hpp"

namespace quoravin::services::acm {

namespace {

namespace idempotency = models::aws::idempotency;
using models::acm::CertificateMaterial;
using nlohmann::json;

// A token holds for an hour after the request that first used it.
constexpr auto token_lifetime = idempotency::Lifetime::of(3600);
// Shared by `status_at` and `may_change`, so a certificate stops being issuable in the same second
// it starts to read as timed out.
constexpr std::int64_t last_pending_second = 259'199;  // 72 hours after `created`, less one
constexpr std::int64_t renewal_window = 3'888'000;     // the last 45 days
// Serves twice: as the limit on names in a request, and as the number of names a list entry shows.
constexpr std::size_t most_alternative_names = 100;
constexpr std::size_t longest_first_name = 64;  // the subject's CN
// One text for three uses: a certificate's status, the status of one of its domains, and the state
// of a renewal.
constexpr const char* pending_validation = "PENDING_VALIDATION";

AwsError validation(std::string message) {
    return AwsError::client("ValidationException", std::move(message));
}

std::int64_t seconds_of(models::date_time::Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

// Strips repeated prefixes too: `*.example.com` and `*.*.example.com` both give `example.com`.
std::string without_wildcards(std::string name) {
    while (name.starts_with("*.")) name.erase(0, 2);
    return name;
}

// DNS names may be written with or without the root dot; dropping it lets both spellings compare
// equal.
std::string without_trailing_dots(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Accepts 1 to 32 ASCII letters, digits or underscores. A colon is refused, so the `region:token`
// key built in `request` can be split in only one way.
bool valid_token(const std::string& token) {
    if (token.empty() || token.size() > 32) return false;
    return std::all_of(token.begin(), token.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// --- replies

std::string export_option(const Certificate& certificate) {
    return certificate.exportable ? "ENABLED" : "DISABLED";
}

json validation_options(const Certificate& certificate, const std::string& status) {
    // Each domain's status follows from the certificate's, not from a DNS lookup here. An expired
    // certificate was validated once, so it still shows success; a timed-out one shows its domains
    // as pending.
    const bool validated = status == "ISSUED" || status == "EXPIRED";
    json out = json::array();
    for (const auto& record : certificate.records) {
        out.push_back({{"DomainName", record.domain},
                       {"ValidationDomain", without_wildcards(record.domain)},
                       {"ValidationStatus", validated ? "SUCCESS" : pending_validation},
                       {"ValidationMethod", "DNS"},
                       {"ResourceRecord",
                        {{"Name", record.name}, {"Type", "CNAME"}, {"Value", record.value}}}});
    }
    return out;
}

json description(const Certificate& certificate, std::int64_t now) {
    const auto status = status_at(certificate, now);
    // A certificate counts as eligible when it was issued here and is either in use or exportable;
    // an imported one never does.
    const bool eligible = certificate.kind == models::acm::amazon_issued &&
                          (!certificate.references.empty() || certificate.exportable);
    json out = {{"CertificateArn", certificate.arn},
                {"DomainName", certificate.domain},
                {"SubjectAlternativeNames", certificate.domains},
                {"Status", status},
                {"Type", certificate.kind},
                {"CreatedAt", certificate.created},
                {"KeyAlgorithm", certificate.algorithm},
                {"InUseBy", certificate.references},
                {"RenewalEligibility", eligible ? "ELIGIBLE" : "INELIGIBLE"},
                {"Options",
                 {{"CertificateTransparencyLoggingPreference", certificate.transparency},
                  {"Export", export_option(certificate)}}}};
    // Built once because the reply may hold it twice, at the top level and in the renewal summary.
    const auto options = validation_options(certificate, status);
    if (!certificate.records.empty()) out["DomainValidationOptions"] = options;
    // A certificate without material simply lacks these fields; they are not sent as null.
    if (const auto& material = certificate.material) {
        out["NotBefore"] = seconds_of(material->not_before);
        out["NotAfter"] = seconds_of(material->not_after);
        out["Serial"] = material->serial;
        out["Subject"] = material->subject;
        out["Issuer"] = material->issuer;
        out["SignatureAlgorithm"] = material->signature_algorithm;
        json usages = json::array();
        // Each usage is wrapped in an object with a `Name` here, while `summary` gives the plain
        // strings.
        for (const auto& usage : material->key_usages) usages.push_back({{"Name", usage}});
        out["KeyUsages"] = std::move(usages);
        json extended = json::array();
        for (const auto& usage : material->extended_key_usages) {
            extended.push_back({{"Name", usage}});
        }
        out["ExtendedKeyUsages"] = std::move(extended);
    }
    if (certificate.issued) out["IssuedAt"] = *certificate.issued;
    if (certificate.imported) out["ImportedAt"] = *certificate.imported;
    if (certificate.renewal_status) {
        // The summary appears only after a renewal has been tried, so a certificate on its first
        // issue has none.
        out["RenewalSummary"] = {
            {"RenewalStatus", *certificate.renewal_status},
            {"UpdatedAt",
             certificate.renewal_updated ? json(*certificate.renewal_updated) : json(nullptr)},
            {"DomainValidationOptions", options}};
    }
    return {{"Certificate", std::move(out)}};
}

json pem_reply(const Certificate& certificate) {
    // What counts is the material, not the status: a request that timed out gets this same
    // refusal, while an expired certificate is still returned.
    if (!certificate.material) {
        throw AwsError::client("RequestInProgressException", "Certificate has not been issued");
    }
    json out = {{"Certificate", certificate.material->certificate_pem}};
    if (!certificate.material->chain_pem.empty()) {
        out["CertificateChain"] = certificate.material->chain_pem;
    }
    return out;
}

json summary(const Certificate& certificate, std::int64_t now) {
    const auto& names = certificate.domains;
    // With 130 names the first 100 are shown and the flag for additional names is true; with
    // exactly 100 all are shown and it is false.
    const auto shown = std::min(names.size(), most_alternative_names);
    json out = {{"CertificateArn", certificate.arn},
                {"DomainName", certificate.domain},
                {"SubjectAlternativeNameSummaries",
                 std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(shown))},
                {"HasAdditionalSubjectAlternativeNames", names.size() > most_alternative_names},
                {"Status", status_at(certificate, now)},
                {"Type", certificate.kind},
                {"KeyAlgorithm", certificate.algorithm},
                {"InUse", !certificate.references.empty()},
                {"Exported", certificate.exported},
                {"ExportOption", export_option(certificate)},
                {"CreatedAt", certificate.created}};
    if (const auto& material = certificate.material) {
        out["NotBefore"] = seconds_of(material->not_before);
        out["NotAfter"] = seconds_of(material->not_after);
        out["KeyUsages"] = material->key_usages;
        out["ExtendedKeyUsages"] = material->extended_key_usages;
    }
    if (certificate.issued) out["IssuedAt"] = *certificate.issued;
    if (certificate.imported) out["ImportedAt"] = *certificate.imported;
    return out;
}

// --- ListCertificates' filters

struct Filters {
    // An empty list means that the filter is not applied.
    std::vector<std::string> statuses;
    // A caller who gives no key types sees only RSA_2048 certificates, so an elliptic-curve one
    // stays out of the list until its type is named. An empty `keyTypes` array replaces this
    // default and lets every type through.
    std::vector<std::string> key_types{"RSA_2048"};
    std::vector<std::string> key_usages;
    std::vector<std::string> extended_key_usages;
    std::optional<std::string> export_option;
    std::optional<std::string> managed_by;
    // Ordering by creation and reversing are independent: a descending order without a sort field
    // reverses the map's own order.
    bool by_creation = false;
    bool descending = false;
};

// Returns the strings as given, repeats included. The first item that is not a string or not in
// `names` decides the error, and an empty array gives an empty list, which switches the filter
// off.
std::vector<std::string> filter_list(const json& value,
                                     std::initializer_list<std::string_view> names,
                                     const char* invalid) {
    if (!value.is_array()) throw validation("Expected a filter array");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw validation("Expected a string filter");
        const auto& name = item.get_ref<const std::string&>();
        if (!one_of(name, names)) throw validation(invalid);
        out.push_back(name);
    }
    return out;
}

// Turns the raw list options into one value and throws at the first bad one, in the order
// statuses, sort options, then includes. It reads no state, so `list` can refuse bad input before
// it does any lookup.
Filters filters_of(const std::vector<std::string>& statuses, const std::optional<json>& includes,
                   const std::optional<std::string>& sort_by,
                   const std::optional<std::string>& sort_order) {
    Filters out;
    for (const auto& status : statuses) {
        // Some accepted names can match nothing: `status_at` yields only `PENDING_VALIDATION`,
        // `VALIDATION_TIMED_OUT`, `ISSUED` and `EXPIRED`, so filtering by `REVOKED` alone gives an
        // empty list.
        if (!one_of(status, {"ISSUED", "FAILED", "EXPIRED", "REVOKED", "INACTIVE",
                             pending_validation, "VALIDATION_TIMED_OUT"})) {
            throw validation("Invalid certificate status");
        }
    }
    out.statuses = statuses;
    if ((sort_by && *sort_by != "CREATED_AT") ||
        (sort_order && *sort_order != "ASCENDING" && *sort_order != "DESCENDING")) {
        throw validation("Invalid certificate sort option");
    }
    // Presence is enough, since the check above lets only one sort field through.
    out.by_creation = sort_by.has_value();
    // An absent order compares unequal, which leaves the list ascending.
    out.descending = sort_order == "DESCENDING";
    if (!includes) return out;
    if (!includes->is_object()) throw validation("Includes must be an object");
    // Members in ascending order of name (the object's own order), the first failure deciding.
    for (const auto& [name, value] : includes->items()) {
        if (name == "keyTypes") {
            // Replaces the default and does not add to it: a filter of `EC_prime256v1` alone
            // leaves RSA_2048 out.
            out.key_types = filter_list(value,
                                        {"RSA_1024", "RSA_2048", "RSA_3072", "RSA_4096",
                                         "EC_prime256v1", "EC_secp384r1", "EC_secp521r1"},
                                        "Invalid key filter");
        } else if (name == "keyUsage") {
            out.key_usages =
                filter_list(value,
                            {"ANY", "DIGITAL_SIGNATURE", "NON_REPUDIATION", "KEY_ENCIPHERMENT",
                             "DATA_ENCIPHERMENT", "KEY_AGREEMENT", "CERTIFICATE_SIGNING",
                             "CRL_SIGNING", "ENCIPHER_ONLY", "DECIPHER_ONLY"},
                            "Invalid key usage filter");
        } else if (name == "extendedKeyUsage") {
            out.extended_key_usages = filter_list(
                value,
                {"ANY", "NONE", "CUSTOM", "TLS_WEB_SERVER_AUTHENTICATION",
                 "TLS_WEB_CLIENT_AUTHENTICATION", "CODE_SIGNING", "EMAIL_PROTECTION",
                 "TIME_STAMPING", "OCSP_SIGNING", "IPSEC_END_SYSTEM", "IPSEC_TUNNEL", "IPSEC_USER"},
                "Invalid extended key usage filter");
        } else if (name == "exportOption") {
            // The type test must come first, because `get_ref` throws its own exception on a value
            // that is not a string.
            if (!value.is_string() ||
                !one_of(value.get_ref<const std::string&>(), {"ENABLED", "DISABLED"})) {
                throw validation("Invalid export filter");
            }
            out.export_option = value.get<std::string>();
        } else if (name == "managedBy") {
            // A JSON value of another type is unequal to the string, so this one comparison
            // refuses wrong types as well.
            if (value != "CLOUDFRONT") throw validation("Invalid managedBy filter");
            out.managed_by = value.get<std::string>();
        } else {
            throw validation("Unknown Includes filter");
        }
    }
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether a usage list passes a filter: an empty filter passes all; "ANY" passes a certificate
// with usages, or (`bare`) one without.
bool usages_pass(const std::vector<std::string>& filter, const std::vector<std::string>* usages,
                 bool none_counts) {
    if (filter.empty()) return true;
    if (usages != nullptr && !usages->empty()) {
        // One matching entry is enough. With the filter `CODE_SIGNING`, `OCSP_SIGNING`, a
        // certificate that has only the second passes.
        return std::any_of(filter.begin(), filter.end(), [&](const std::string& entry) {
            return entry == "ANY" || contains(*usages, entry);
        });
    }
    return contains(filter, "ANY") || (none_counts && contains(filter, "NONE"));
}

// Every filter given must pass, while within one filter a single match will do. Status is computed
// for `now`, so a certificate can move from one status filter to another without being written.
bool selected(const Filters& filters, const Certificate& certificate, std::int64_t now) {
    if (!filters.statuses.empty() && !contains(filters.statuses, status_at(certificate, now))) {
        return false;
    }
    if (!filters.key_types.empty() && !contains(filters.key_types, certificate.algorithm)) {
        return false;
    }
    if (filters.export_option && *filters.export_option != export_option(certificate)) {
        return false;
    }
    // `checked` refuses requests for managed certificates, so a list narrowed to managed ones is
    // empty.
    if (filters.managed_by) return false;
    const auto& material = certificate.material;
    if (!usages_pass(filters.key_usages, material ? &material->key_usages : nullptr, false)) {
        return false;
    }
    // "NONE" matches issued material without extended usages, never a pending certificate.
    return usages_pass(filters.extended_key_usages,
                       material ? &material->extended_key_usages : nullptr, material.has_value());
}

std::vector<json> summaries(const AcmState& state, const std::string& region,
                            const Filters& filters, std::int64_t now) {
    // Pointers avoid copying each certificate while sorting. They point into `state`, which must
    // not change until the summaries are built.
    std::vector<const Certificate*> chosen;
    state.certificates.for_each([&](const std::string&, const Certificate& certificate) {
        if (certificate.region == region && selected(filters, certificate, now)) {
            chosen.push_back(&certificate);
        }
    });
    if (filters.by_creation) {
        // Stable, so certificates created in the same second keep the map's order. With a at 5, b
        // at 3 and c at 5 the result is b, a, c.
        std::stable_sort(chosen.begin(), chosen.end(),
                         [](const auto* a, const auto* b) { return a->created < b->created; });
    }
    // Reverses the finished order, ties included: b, a, c becomes c, a, b.
    if (filters.descending) std::reverse(chosen.begin(), chosen.end());
    std::vector<json> out;
    out.reserve(chosen.size());
    for (const auto* certificate : chosen) out.push_back(summary(*certificate, now));
    return out;
}

// --- RequestCertificate

struct Checked {
    // Lower-cased and without repeats, the main name first; `requested` relies on there being at
    // least one.
    std::vector<std::string> domains;
    std::string algorithm;
    CertificateOptions options;
    std::map<std::string, std::string> tags;
    // Tells a true repeat of a request from another request that reuses its token.
    std::string fingerprint;
};

// Checks and normalises a request without looking at any state, so whatever is refused here never
// reaches a transaction. The first failing check decides the error.
Checked checked(const RequestCertificate& input) {
    namespace checks = clients::certificates;
    checks::validate_domain(input.domain_name);
    // Only the main name has this limit; alternative names need only pass the domain check.
    if (input.domain_name.size() > longest_first_name) {
        throw validation("The first domain name must be at most 64 octets");
    }
    if (input.validation_method && *input.validation_method != "DNS") {
        throw AwsError::client(
            "UnsupportedOperation",
            "Only DNS validation is implemented; email validation requires an SES approval "
            "backend");
    }
    if (input.certificate_authority_arn || input.domain_validation_options || input.managed_by) {
        throw AwsError::client("UnsupportedOperation",
                               "Private CA, email validation options and managed certificates "
                               "require a separate backend");
    }
    Checked out;
    out.algorithm = input.key_algorithm.value_or("RSA_2048");
    if (!one_of(out.algorithm, {"RSA_2048", "EC_prime256v1", "EC_secp384r1"})) {
        throw validation("Request supports RSA_2048, EC_prime256v1 and EC_secp384r1");
    }
    // The main name takes one of the 100 places, so at most 99 alternatives pass. They are counted
    // as sent, before repeats are dropped.
    if (input.subject_alternative_names.size() >= most_alternative_names) {
        throw validation("At most 100 domain names are supported");
    }
    out.domains.push_back(models::request::ascii_lower(input.domain_name));
    for (const auto& name : input.subject_alternative_names) {
        checks::validate_domain(name);
        auto lowered = models::request::ascii_lower(name);
        // A linear search keeps the caller's order. Main name `Example.com` with alternative
        // `example.com` leaves one name; `*.example.com` would be kept as a second.
        if (!contains(out.domains, lowered)) out.domains.push_back(std::move(lowered));
    }
    out.options = input.options.value_or(CertificateOptions{});
    validate_options(out.options);
    out.tags = resource_tags::validated_tags(input.tags);
    if (input.idempotency_token && !valid_token(*input.idempotency_token)) {
        throw validation("Invalid idempotency token");
    }
    // Hashes the normalised values, so leaving out the algorithm matches naming RSA_2048, and
    // letter case and tag order make no difference. The order of the alternative names does:
    // swapping two gives another fingerprint.
    const json text =
        json::array({out.domains, out.algorithm, out.tags, models::acm::to_json(out.options)});
    out.fingerprint = models::digest::sha256_hex(text.dump());
    return out;
}

// Builds a certificate without material, which `status_at` reads as pending. Issuing is left to a
// later `ensure_issued`.
Certificate requested(const std::string& account, const std::string& region, Checked request,
                      std::int64_t now) {
    Certificate out;
    out.arn = models::acm::certificate_arn(region, account, ids::RandomIds{}.uuid());
    out.region = region;
    out.domain = request.domains.front();
    // The records are made before the names are moved out below; after the move there would be
    // nothing left to loop over.
    for (const auto& domain : request.domains) {
        out.records.push_back(validation_record(account, domain));
    }
    out.domains = std::move(request.domains);
    out.kind = models::acm::amazon_issued;
    out.algorithm = request.algorithm;
    out.created = now;
    out.tags = std::move(request.tags);
    out.transparency = request.options.transparency.value_or("ENABLED");
    // An option left out compares unequal, so a certificate is exportable only on explicit
    // request.
    out.exportable = request.options.export_option == "ENABLED";
    return out;
}

}  // namespace

AwsError no_such_certificate() {
    return AwsError::client("ResourceNotFoundException",
                            "Certificate does not exist in this region");
}

// An ARN held in another region is answered as if it did not exist. The reference points into
// `state`, so it has to be looked up again once the certificate has been put anew.
const Certificate& found_in(const AcmState& state, const std::string& region,
                            const std::string& arn) {
    const auto* certificate = state.certificates.find(arn);
    if (certificate == nullptr || certificate->region != region) throw no_such_certificate();
    return *certificate;
}

// The record depends only on the account and the name without its wildcard, so it is the same each
// time and one CNAME serves both `example.com` and `*.example.com`. The 64 hex digits of the hash
// are split: the first 32 go into the record's name, the other 32 into its value.
ValidationRecord validation_record(std::string_view account, const std::string& domain) {
    const auto base = without_wildcards(domain);
    const auto hash = models::digest::sha256_hex(std::string(account) + ":" + base);
    return {domain, "_" + hash.substr(0, 32) + "." + base + ".",
            "_" + hash.substr(32, 32) + "." + std::string(validation_target) + "."};
}

std::string status_at(const Certificate& certificate, std::int64_t now) {
    if (!certificate.material) {
        // Created at 1000, a certificate is pending up to and including 260199 and timed out from
        // 260200 on.
        return now - certificate.created > last_pending_second ? "VALIDATION_TIMED_OUT"
                                                               : pending_validation;
    }
    // The second named by `not_after` already counts as expired.
    return seconds_of(certificate.material->not_after) > now ? "ISSUED" : "EXPIRED";
}

// Options left out pass; their defaults are filled in by `requested`.
void validate_options(const CertificateOptions& options) {
    for (const auto& option : {options.transparency, options.export_option}) {
        if (option && *option != "ENABLED" && *option != "DISABLED") {
            throw validation("Invalid certificate options");
        }
    }
}

// `shelf_` and `clock_` are used to build `state_`, so they have to be declared before it. The
// book and the first state get the same shelf, the one `settled_snapshot` reads from.
CertificateManager::CertificateManager(
    std::string account, clock::ClockHandle clock,
    std::shared_ptr<const invocation::PublicRecords> zones,
    std::shared_ptr<const clients::certificates::Certificates> backend, std::string name_space)
    : account_(std::move(account)),
      clock_(std::move(clock)),
      zones_(std::move(zones)),
      backend_(std::move(backend)),
      shelf_(std::make_shared<Shelf>()),
      state_(clock_, Book(shelf_), {"ACM", std::move(name_space), 48},
             AcmState{{}, {}, std::nullopt, shelf_.get()}) {}

void CertificateManager::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                       std::shared_ptr<clients::catalog::ChangeLog> log,
                                       std::function<void(std::exception_ptr)> finished,
                                       std::chrono::milliseconds pause) {
    // Tested before the store is handed over, so a refusal leaves loading unstarted. The callback
    // below holds `this`, so the manager must outlive the load.
    if (!store->encrypted()) throw AwsError::internal("ACM requires an encrypted snapshot store");
    // Its commit passes the load's gate, which opens only after it.
    state_.start_loading(std::move(store), std::move(log), std::move(finished), pause,
                         [this] { reconcile_gateway_references({}); });
}

std::int64_t CertificateManager::now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_->now()).time_since_epoch().count();
}

std::string CertificateManager::status(const Certificate& certificate) const {
    return status_at(certificate, now());
}

// Tells whether the zones now hold the record that proves control of a domain. Case and trailing
// dots are ignored in the value, so `_AB.Example.` matches `_ab.example`.
bool CertificateManager::observed(const ValidationRecord& record) const {
    std::optional<std::vector<invocation::PublicRecord>> sets;
    try {
        sets = zones_->public_records_checked(models::request::ascii_lower(record.name));
    } catch (const AwsError&) {
        // A failed lookup reads as "not there yet": the certificate stays as it is and a later
        // call asks again, instead of the error reaching a caller who only wanted to read.
        return false;
    }
    if (!sets) return false;
    const auto wanted = models::request::ascii_lower(without_trailing_dots(record.value));
    for (const auto& set : *sets) {
        // An alias or a record of another type never counts, whatever its values are.
        if (set.type != "CNAME" || set.alias) continue;
        for (const auto& value : set.values) {
            if (models::request::ascii_lower(without_trailing_dots(value)) == wanted) return true;
        }
    }
    return false;
}

// Stops at the first record that is missing. True for a certificate with no records, so callers
// must first rule out kinds that have none.
bool CertificateManager::all_observed(const Certificate& certificate) const {
    return std::all_of(certificate.records.begin(), certificate.records.end(),
                       [&](const ValidationRecord& record) { return observed(record); });
}

// Says whether `ensure_issued` would have anything to do, without changing anything, so readers
// can stay on the snapshot. The tests on the clock and the fields come first, which spares most
// certificates the DNS lookups.
bool CertificateManager::may_change(const Certificate& certificate, std::int64_t at) const {
    if (certificate.kind != models::acm::amazon_issued) return false;
    if (!certificate.material) {
        return at - certificate.created <= last_pending_second && all_observed(certificate);
    }
    const auto remaining = seconds_of(certificate.material->not_after) - at;
    // With `not_after` at 5000000 the window opens at 1112000, when exactly 3888000 seconds
    // remain; one second earlier it is still closed. A certificate that has expired is not
    // renewed.
    if (remaining <= 0 || remaining > renewal_window) return false;
    // A certificate that is neither in use nor exported is left to expire.
    if (certificate.references.empty() && !certificate.exported) return false;
    // Either the records are there and it can be renewed, or they are missing and that has not
    // been noted yet. Once the renewal is marked pending, missing records give false, which stops
    // each read from writing the same mark again.
    return all_observed(certificate) || certificate.renewal_status != pending_validation;
}

// Moves one certificate on as far as it can go: issues it, renews it, or marks the renewal as
// waiting. It looks the ARN up in any region, so callers that serve one region check that first.
void CertificateManager::ensure_issued(Book::Change& change, const std::string& arn) const {
    const auto* held = change.state().certificates.find(arn);
    if (held == nullptr) throw no_such_certificate();
    const auto at = now();
    if (!may_change(*held, at)) return;
    // Works on a copy, since the state is to be changed through `put_certificate`, which compares
    // the new value with the held one and records it.
    auto certificate = *held;
    const bool renewal = certificate.material.has_value();
    if (!all_observed(certificate)) {
        // A renewal waiting for its records.
        certificate.renewal_status = pending_validation;
        certificate.renewal_updated = at;
        change.put_certificate(certificate);
        return;
    }
    // The authority is made when the first certificate needs it and then kept in the state. It is
    // staged in the same change as that certificate and must be there before `reissue`, which
    // reads it without a test.
    if (!change.state().authority) change.put_authority(backend_->authority(clock_->now()));
    reissue(change, std::move(certificate), renewal);
}

// Puts new material into a certificate that keeps its ARN, names and creation time, so references
// to it stay good across a renewal. The caller makes sure an authority exists.
void CertificateManager::reissue(Book::Change& change, Certificate certificate,
                                 bool renewed) const {
    certificate.material = backend_->issue(*change.state().authority, certificate.domains,
                                           certificate.algorithm, clock_->now());
    certificate.issued = now();
    ++certificate.revision;
    // A first issue leaves the renewal fields empty, and so `description` shows no renewal summary
    // for it.
    if (renewed) {
        certificate.renewal_status = "SUCCESS";
        certificate.renewal_updated = certificate.issued;
    }
    change.put_certificate(certificate);
}

// Gives the published state once the record that made it is durable, or null when the caller must
// take the transaction path. Waiting keeps a reply from showing a change that could still be lost.
Snapshot CertificateManager::settled_snapshot() const {
    if (!state_.loaded()) return nullptr;
    auto snapshot = shelf_->published();
    try {
        state_.wait_durable(snapshot->sequence);
    } catch (const AwsError&) {
        // The failure is not reported from here; the transaction that follows gives the caller its
        // answer.
        return nullptr;
    }
    return snapshot;
}

json CertificateManager::request(const std::string& region, const RequestCertificate& input) {
    auto request = checked(input);
    // The region is part of the key, so the same token used in two regions stands for two separate
    // requests.
    const auto key = input.idempotency_token
                         ? std::optional(region + ":" + *input.idempotency_token)
                         : std::nullopt;
    return transaction<json>([&](Book::Change& change) -> json {
        const auto at = now();
        const auto& state = change.state();
        if (key) {
            const auto* token = state.tokens.find(*key);
            // A token past its hour is treated as absent, even if it has not been swept from the
            // state yet.
            if (token != nullptr && !token_lifetime.holds(token->created, at)) token = nullptr;
            if (const auto* earlier = idempotency::replayed(
                    token, request.fingerprint,
                    validation("Idempotency token was already used with a different request"));
                earlier != nullptr && state.certificates.contains(earlier->result)) {
                // Reached only while the earlier certificate still exists. If it has been deleted,
                // the repeat goes on and makes a new one in place of returning a dead ARN.
                return {{"CertificateArn", earlier->result}};
            }
        }
        const auto fingerprint = request.fingerprint;
        // `request` is copied and not moved, so the lambda leaves what it captured intact.
        const auto certificate = requested(account_, region, request, at);
        // A full region throws here, before any token is written, so the refused request does not
        // use up its token.
        change.put_certificate(certificate);
        // Old tokens are cleared out whenever a certificate is created, which keeps the map from
        // growing without end. An expired token under the same key is removed here and written
        // anew below.
        for (const auto& name : idempotency::expired_keys(state.tokens, at, token_lifetime)) {
            change.put_token(name, std::nullopt);
        }
        if (key) {
            change.put_token(
                *key,
                RequestToken{.fingerprint = fingerprint, .result = certificate.arn, .created = at});
        }
        return {{"CertificateArn", certificate.arn}};
    });
}

json CertificateManager::describe(const std::string& region, const std::string& arn) {
    if (const auto snapshot = settled_snapshot()) {
        const auto& certificate = found_in(snapshot->state, region, arn);
        const auto at = now();
        // Nothing is due for this certificate, so the snapshot's answer is final and no
        // transaction is needed.
        if (!may_change(certificate, at)) return description(certificate, at);
    }
    return transaction<json>([&](Book::Change& change) {
        // Checked before issuing, so asking in the wrong region cannot set off an issue.
        found_in(change.state(), region, arn);
        ensure_issued(change, arn);
        // Looked up again because `ensure_issued` may have put a new value in its place.
        return description(found_in(change.state(), region, arn), now());
    });
}

json CertificateManager::get(const std::string& region, const std::string& arn) {
    if (const auto snapshot = settled_snapshot()) {
        const auto& certificate = found_in(snapshot->state, region, arn);
        // The refusal for missing material can be thrown straight away here, as there is no staged
        // change it could disturb.
        if (!may_change(certificate, now())) return pem_reply(certificate);
    }
    // The reply (or its refusal) is made once the issuance check is kept.
    auto certificate = transaction<Certificate>([&](Book::Change& change) {
        found_in(change.state(), region, arn);
        ensure_issued(change, arn);
        // Leaves the transaction as a copy, so the reply does not read the state after the lock is
        // gone.
        return found_in(change.state(), region, arn);
    });
    return pem_reply(certificate);
}

std::vector<json> CertificateManager::list(const std::string& region,
                                           const std::vector<std::string>& statuses,
                                           const std::optional<json>& includes,
                                           const std::optional<std::string>& sort_by,
                                           const std::optional<std::string>& sort_order) {
    // Comes first, so a bad filter is refused before any state is read or DNS is asked.
    const auto filters = filters_of(statuses, includes, sort_by, sort_order);
    if (const auto snapshot = settled_snapshot()) {
        const auto at = now();
        bool settled = true;
        snapshot->state.certificates.for_each([&](const std::string&, const Certificate& held) {
            // The walk cannot be cut short, but once one certificate is due the `settled` test
            // spares the others their lookups.
            if (settled && held.region == region && may_change(held, at)) settled = false;
        });
        if (settled) return summaries(snapshot->state, region, filters, at);
    }
    return transaction<std::vector<json>>([&](Book::Change& change) {
        // The ARNs are collected before anything is issued, because `ensure_issued` changes the
        // map being walked.
        std::vector<std::string> arns;
        change.state().certificates.for_each([&](const std::string& arn, const Certificate& held) {
            if (held.region == region) arns.push_back(arn);
        });
        // Runs for the whole region and not just for what the filters select, since issuing can
        // change what they match: a pending certificate issued here belongs in a list of `ISSUED`
        // ones.
        for (const auto& arn : arns) ensure_issued(change, arn);
        return summaries(change.state(), region, filters, now());
    });
}

// Brings the certificates of every region up to date without giving a reply. It repeats the check
// that `list` makes, so with nothing due it ends without a transaction.
void CertificateManager::reconcile() {
    if (const auto snapshot = settled_snapshot()) {
        const auto at = now();
        bool settled = true;
        snapshot->state.certificates.for_each([&](const std::string&, const Certificate& held) {
            if (settled && may_change(held, at)) settled = false;
        });
        if (settled) return;
    }
    transaction<bool>([&](Book::Change& change) {
        std::vector<std::string> arns;
        change.state().certificates.for_each(
            [&](const std::string& arn, const Certificate&) { arns.push_back(arn); });
        // One change covers all certificates, so if one of them throws, the call ends before the
        // rest are tried.
        for (const auto& arn : arns) ensure_issued(change, arn);
        // The value has no meaning; `transaction` is used here in its form that returns one.
        return true;
    });
}

}  // namespace quoravin::services::acm
