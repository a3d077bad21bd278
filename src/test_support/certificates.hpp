// Certificates and keys made in memory for tests: EC P-256 keys and X.509 certificates with the
// names, validity window, basicConstraints and signature a case needs, written as PEM. For unit
// tests only; plain functions, safe from any thread.
#pragma once

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "services/iam/x509_handles.hpp"

namespace quoravin::test_support::certificates {

namespace x509 = services::iam::x509;

enum class CaFlag { Absent, True, False, Duplicated };

struct Spec {
    std::string subject = "leaf";
    std::string issuer = "";        // empty: self-issued
    EVP_PKEY* issuer_key = nullptr;  // null: self-signed with the certificate's own key
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
    CaFlag ca = CaFlag::Absent;
    bool corrupt_signature = false;
};

struct Made {
    x509::Pkey key;
    std::string pem;
    std::string key_pem;
    std::string der;
};

inline x509::Pkey ec_key() {
    x509::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

inline void must(int result, const char* step) {
    if (result != 1) throw std::runtime_error(step);
}

inline std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

inline void add_ca(X509* certificate, bool ca) {
    std::unique_ptr<BASIC_CONSTRAINTS, x509::Deleter<BASIC_CONSTRAINTS_free>> constraints(
        BASIC_CONSTRAINTS_new());
    constraints->ca = ca ? 0xff : 0;
    std::unique_ptr<X509_EXTENSION, x509::Deleter<X509_EXTENSION_free>> extension(
        X509V3_EXT_i2d(NID_basic_constraints, 1, constraints.get()));
    must(X509_add_ext(certificate, extension.get(), -1), "add basicConstraints");
}

inline Made make(const Spec& spec, x509::Pkey key = ec_key()) {
    x509::Certificate certificate(X509_new());
    must(X509_set_version(certificate.get(), 2), "version");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(spec.not_before));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(spec.not_after));
    auto name = [](const std::string& common) {
        X509_NAME* out = X509_NAME_new();
        X509_NAME_add_entry_by_txt(out, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1,
                                   0);
        return out;
    };
    X509_NAME* subject = name(spec.subject);
    X509_NAME* issuer = name(spec.issuer.empty() ? spec.subject : spec.issuer);
    X509_set_subject_name(certificate.get(), subject);
    X509_set_issuer_name(certificate.get(), issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    must(X509_set_pubkey(certificate.get(), key.get()), "public key");
    switch (spec.ca) {
        case CaFlag::Absent:
            break;
        case CaFlag::True:
            add_ca(certificate.get(), true);
            break;
        case CaFlag::False:
            add_ca(certificate.get(), false);
            break;
        case CaFlag::Duplicated:
            add_ca(certificate.get(), true);
            add_ca(certificate.get(), true);
            break;
    }
    EVP_PKEY* signer = spec.issuer_key != nullptr ? spec.issuer_key : key.get();
    if (X509_sign(certificate.get(), signer, EVP_sha256()) <= 0) {
        throw std::runtime_error("sign");
    }
    if (spec.corrupt_signature) {
        ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(const_cast<const ASN1_BIT_STRING**>(&signature), nullptr,
                            certificate.get());
        signature->data[signature->length / 2] ^= 0x01;
    }
    Made out;
    unsigned char* der = nullptr;
    const int der_length = i2d_X509(certificate.get(), &der);
    out.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_length));
    OPENSSL_free(der);
    x509::Bio pem(BIO_new(BIO_s_mem()));
    must(PEM_write_bio_X509(pem.get(), certificate.get()), "certificate PEM");
    out.pem = bio_text(pem.get());
    x509::Bio key_pem(BIO_new(BIO_s_mem()));
    must(PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
         "key PEM");
    out.key_pem = bio_text(key_pem.get());
    out.key = std::move(key);
    return out;
}

}  // namespace quoravin::test_support::certificates
