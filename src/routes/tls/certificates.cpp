#include "routes/tls/certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#include "models/pem.hpp"
#include "routes/tls/certified_key.hpp"

namespace quoravin::routes::tls {

namespace {

using PemSection = models::pem::Section;

EVP_PKEY* decode_key(const PemSection& section) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(section.der.data());
    auto length = static_cast<long>(section.der.size());
    if (section.label == "RSA PRIVATE KEY")
        return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &bytes, length);
    if (section.label == "EC PRIVATE KEY")
        return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &bytes, length);
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &bytes, length);
    if (info == nullptr) return nullptr;
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

// The signing keys a TLS server presents here: RSA, ECDSA on P-256 or P-384, Ed25519.
bool supported(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
        case EVP_PKEY_ED25519:
            return true;
        case EVP_PKEY_EC: {
            char group[64] = {};
            std::size_t length = 0;
            if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
            return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "secp384r1") == 0;
        }
        default:
            return false;
    }
}

}  // namespace

CertifiedKeyParts::~CertifiedKeyParts() {
    X509_free(leaf);
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
}

CertifiedKey::CertifiedKey(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
CertifiedKey::~CertifiedKey() = default;

std::shared_ptr<const CertifiedKey> certified_key(const CertificateMaterial& material) {
    auto parts = std::make_unique<CertifiedKey::Parts>();
    parts->chain = sk_X509_new_null();
    if (parts->chain == nullptr) throw CertificateError("Invalid certificate PEM");

    auto certificates = models::pem::sections(material.certificate + "\n" + material.chain);
    if (!certificates) throw CertificateError("Invalid certificate PEM");
    for (const auto& section : *certificates) {
        if (section.label != "CERTIFICATE") continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(section.der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(section.der.size()));
        if (certificate == nullptr) throw CertificateError("Invalid certificate PEM");
        if (parts->leaf == nullptr) {
            parts->leaf = certificate;
        } else if (sk_X509_push(parts->chain, certificate) == 0) {
            X509_free(certificate);
            throw CertificateError("Invalid certificate PEM");
        }
    }

    auto keys = models::pem::sections(material.private_key);
    if (!keys) throw CertificateError("Invalid private key PEM");
    const PemSection* key_section = nullptr;
    for (const auto& section : *keys) {
        if (section.label == "RSA PRIVATE KEY" || section.label == "PRIVATE KEY" ||
            section.label == "EC PRIVATE KEY") {
            key_section = &section;
            break;
        }
    }
    if (key_section == nullptr) throw CertificateError("Missing private key");
    parts->key = decode_key(*key_section);
    ERR_clear_error();
    if (parts->key == nullptr || !supported(parts->key)) {
        throw CertificateError("Unsupported TLS signing key");
    }

    if (parts->leaf == nullptr || X509_check_private_key(parts->leaf, parts->key) != 1) {
        ERR_clear_error();
        throw CertificateError("TLS certificate does not match its key");
    }
    return std::make_shared<const CertifiedKey>(std::move(parts));
}

std::shared_ptr<const CertifiedKey> CertificateMaterials::certified(const std::string& region,
                                                                    const std::string& arn) const {
    return certified_key(tls_material(region, arn));
}

Certificates::Certificates(std::vector<std::shared_ptr<const HostCertificates>> hosts,
                           std::shared_ptr<const CertificateMaterials> materials)
    : hosts_(std::move(hosts)), materials_(std::move(materials)) {}

std::shared_ptr<const CertifiedKey> Certificates::resolve(std::string_view server_name) const {
    if (server_name.empty() || materials_ == nullptr) return nullptr;
    try {
        std::optional<CertificateReference> reference;
        for (const auto& hosts : hosts_) {
            if (hosts != nullptr) reference = hosts->tls_certificate(server_name);
            if (reference) break;
        }
        if (!reference) return nullptr;
        return materials_->certified(reference->region, reference->arn);
    } catch (...) {
        // Any failure only makes this handshake fail.
        return nullptr;
    }
}

}  // namespace quoravin::routes::tls
