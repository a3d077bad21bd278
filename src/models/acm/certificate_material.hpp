// What the certificate backend reads out of a certificate, its key and its chain: the PEM texts
// and the facts of the leaf (validity, serial, names, algorithms, usages). TLS listeners use the
// PEM texts, the validity and the domains. A plain value; safe to copy and to share read-only
// between threads.
#pragma once

#include <string>
#include <vector>

#include "models/date_time.hpp"

namespace quoravin::models::acm {

struct CertificateMaterial {
    std::string certificate_pem;    // the leaf certificate, one PEM block, as received
    std::string chain_pem;          // the chain's certificates; empty when there are none
    std::string private_key_pem;    // unencrypted PKCS#8 "PRIVATE KEY"
    date_time::Instant not_before;  // whole seconds
    date_time::Instant not_after;   // whole seconds
    // The names the certificate covers (its subject alternative names, in certificate order, in
    // ASCII lower case), each as written there, a wildcard such as "*.example.com" included.
    std::vector<std::string> domains;
    std::string serial;               // as openssl prints it: upper-case hexadecimal
    std::string algorithm;            // a key algorithm name such as "RSA_2048" or "EC_prime256v1"
    std::string subject;              // RFC 2253 form
    std::string issuer;               // RFC 2253 form
    std::string signature_algorithm;  // e.g. "sha256WithRSAEncryption"; empty when none is found
    std::vector<std::string> key_usages;           // "DIGITAL_SIGNATURE", … in certificate order
    std::vector<std::string> extended_key_usages;  // "TLS_WEB_SERVER_AUTHENTICATION", …

    bool operator==(const CertificateMaterial&) const = default;
};

}  // namespace quoravin::models::acm
