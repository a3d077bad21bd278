// What a TLS listener needs of an issued certificate: its PEM texts, its validity and the
// domains it covers. A plain value; safe to copy and to share read-only between threads.
#pragma once

#include <string>
#include <vector>

#include "models/date_time.hpp"

namespace quoravin::models::acm {

struct CertificateMaterial {
    std::string certificate_pem;  // the leaf certificate
    std::string chain_pem;        // the intermediate certificates; empty when there are none
    std::string private_key_pem;
    date_time::Instant not_before;
    date_time::Instant not_after;
    // The names the certificate covers (its subject alternative names, in certificate order),
    // each as written there, a wildcard such as "*.example.com" included.
    std::vector<std::string> domains;

    bool operator==(const CertificateMaterial&) const = default;
};

}  // namespace quoravin::models::acm
