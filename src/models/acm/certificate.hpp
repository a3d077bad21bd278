// The records of the certificate manager's state: a certificate (requested or imported) with its
// validation records and material, the local issuing authority, a remembered request token and
// the certificate options of a request. Times are whole seconds since the Unix epoch (UTC). The
// record keeps no status: the service derives it from the record and the clock. Plain values;
// safe to copy and to share read-only between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/acm/certificate_material.hpp"
#include "models/aws/idempotency.hpp"

namespace quoravin::models::acm {

inline constexpr const char* amazon_issued = "AMAZON_ISSUED";
inline constexpr const char* imported_kind = "IMPORTED";

// One DNS validation record of a requested certificate: the CNAME `name` → `value` that the
// owner publishes to prove control of `domain`.
struct ValidationRecord {
    std::string domain;
    std::string name;
    std::string value;

    bool operator==(const ValidationRecord&) const = default;
};

// The account's local certificate authority, both PEM texts (the key unencrypted; it is stored
// only in the sealed catalog).
struct Authority {
    std::string certificate;
    std::string private_key;

    bool operator==(const Authority&) const = default;
};

// One remembered RequestCertificate call: the certificate it made (`result`, its ARN), when,
// and the SHA-256 (64 lower-case hexadecimal digits) of its distinguishing members.
using RequestToken = aws::idempotency::Use;

// The options of RequestCertificate and UpdateCertificateOptions, members as the wire names them
// ("CertificateTransparencyLoggingPreference", "Export"); not stored as such.
struct CertificateOptions {
    std::optional<std::string> transparency;
    std::optional<std::string> export_option;

    bool operator==(const CertificateOptions&) const = default;
};

struct Certificate {
    std::string arn;
    std::string region;
    std::string domain;                // always an entry of `domains`
    std::vector<std::string> domains;  // in request (or certificate) order
    std::string kind;                  // amazon_issued or imported_kind
    std::string algorithm;
    std::int64_t created = 0;
    std::optional<std::int64_t> issued;
    std::optional<std::int64_t> imported;
    std::vector<ValidationRecord> records;  // one per entry of `domains`; empty when imported
    std::optional<CertificateMaterial> material;
    std::map<std::string, std::string> tags;
    std::string transparency = "ENABLED";
    bool exportable = false;
    bool exported = false;
    std::vector<std::string> references;  // sorted, unique, each beginning with "arn:"
    std::optional<std::string> renewal_status;
    std::optional<std::int64_t> renewal_updated;
    std::uint64_t revision = 0;

    bool operator==(const Certificate&) const = default;
};

}  // namespace quoravin::models::acm
