#include "services/iam/server_certificates/material.hpp"

#include <fmt/format.h>
#include <openssl/x509v3.h>

#include "models/error.hpp"
#include "models/pem.hpp"
#include "models/utf8.hpp"
#include "services/iam/x509_handles.hpp"

namespace quoravin::services::iam::server_certificates {

namespace {

constexpr std::string_view begin_prefix = "-----BEGIN ";
constexpr std::string_view dashes = "-----";

AwsError malformed() {
    return AwsError("MalformedCertificate",
                    "Certificate material is malformed, invalid, or out of date", 400);
}

AwsError mismatch() {
    return AwsError("KeyPairMismatch",
                    "Certificate and private key do not match or the private key is invalid", 400);
}

std::optional<SectionKind> kind_of(std::string_view label, Wanted wanted) {
    if (wanted == Wanted::Certificates) {
        if (label == "CERTIFICATE") return SectionKind::Certificate;
        return std::nullopt;
    }
    if (label == "PRIVATE KEY") return SectionKind::Pkcs8PrivateKey;
    if (label == "EC PRIVATE KEY") return SectionKind::EcPrivateKey;
    if (label == "RSA PRIVATE KEY") return SectionKind::RsaPrivateKey;
    return std::nullopt;
}

// The sections' texts, walking the boundaries of the trimmed text: each must begin right where
// the previous ended (white space aside) and carry a wanted label.
std::vector<std::string_view> walk_sections(std::string_view text, Wanted wanted) {
    text = models::utf8::trim_white_space(text);
    std::vector<std::string_view> out;
    while (!text.empty()) {
        if (!text.starts_with(begin_prefix)) throw malformed();
        const auto label_end = text.find(dashes, begin_prefix.size());
        if (label_end == std::string_view::npos) throw malformed();
        const auto label = text.substr(begin_prefix.size(), label_end - begin_prefix.size());
        if (!kind_of(label, wanted)) throw malformed();
        const auto end_marker = "-----END " + std::string(label) + "-----";
        const auto end = text.find(end_marker);
        if (end == std::string_view::npos) throw malformed();
        out.push_back(text.substr(0, end + end_marker.size()));
        text = models::utf8::trim_white_space(text.substr(end + end_marker.size()));
    }
    return out;
}

x509::Pkey load_key(const PemSection& section) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(section.der.data());
    const auto length = static_cast<long>(section.der.size());
    switch (section.kind) {
        case SectionKind::RsaPrivateKey:
            return x509::Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &bytes, length));
        case SectionKind::EcPrivateKey:
            return x509::Pkey(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &bytes, length));
        case SectionKind::Pkcs8PrivateKey: {
            std::unique_ptr<PKCS8_PRIV_KEY_INFO, x509::Deleter<PKCS8_PRIV_KEY_INFO_free>> info(
                d2i_PKCS8_PRIV_KEY_INFO(nullptr, &bytes, length));
            if (!info) return nullptr;
            return x509::Pkey(EVP_PKCS82PKEY(info.get()));
        }
        case SectionKind::Certificate:
            break;
    }
    return nullptr;
}

bool signing_key(const EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
        case EVP_PKEY_EC:
        case EVP_PKEY_ED25519:
            return true;
        default:
            return false;
    }
}

// The end-entity certificate and the private key must hold the same public key.
void check_pair(const PemSection& leaf, const PemSection& key_section) {
    const auto key = load_key(key_section);
    const auto certificate = x509::decode_certificate(leaf.der);
    if (!key || !signing_key(key.get()) || !certificate) throw mismatch();
    const EVP_PKEY* public_key = X509_get0_pubkey(certificate.get());
    if (public_key == nullptr) throw mismatch();
    const int same = EVP_PKEY_eq(public_key, key.get());
    if (same == -2) {
        // The provider cannot compare these keys: their consistency cannot be told.
        throw AwsError("KeyPairMismatch", "Certificate and private key do not match", 400);
    }
    if (same != 1) throw mismatch();
}

bool same_name(const X509_NAME* a, const X509_NAME* b) { return X509_NAME_cmp(a, b) == 0; }

bool is_ca(X509* certificate) {
    int critical = 0;
    std::unique_ptr<BASIC_CONSTRAINTS, x509::Deleter<BASIC_CONSTRAINTS_free>> constraints(
        static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(certificate, NID_basic_constraints, &critical, nullptr)));
    // A missing extension leaves `critical` at -1, a duplicated one at -2: both refuse.
    return constraints && constraints->ca != 0;
}

bool signed_by(X509* certificate, X509* issuer) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    return key != nullptr && X509_verify(certificate, key) == 1;
}

void check_material(std::string_view body, std::string_view private_key,
                    const std::optional<std::string>& chain, std::int64_t now,
                    std::string& expiration) {
    auto sections = parse_pem(body, Wanted::Certificates);
    if (sections.size() != 1) throw malformed();
    if (chain) {
        for (auto& section : parse_pem(*chain, Wanted::Certificates)) {
            sections.push_back(std::move(section));
        }
    }
    const auto keys = parse_pem(private_key, Wanted::PrivateKeys);
    if (keys.size() != 1) throw malformed();
    check_pair(sections.front(), keys.front());

    std::vector<x509::Certificate> certificates;
    certificates.reserve(sections.size());
    for (const auto& section : sections) {
        auto certificate = x509::decode_certificate(section.der);
        if (!certificate) throw malformed();
        const auto not_before = x509::seconds(X509_get0_notBefore(certificate.get()));
        const auto not_after = x509::seconds(X509_get0_notAfter(certificate.get()));
        if (!not_before || !not_after || now < *not_before || now >= *not_after) {
            throw malformed();
        }
        certificates.push_back(std::move(certificate));
    }
    for (std::size_t i = 0; i + 1 < certificates.size(); ++i) {
        X509* subject = certificates[i].get();
        X509* issuer = certificates[i + 1].get();
        if (!same_name(X509_get_issuer_name(subject), X509_get_subject_name(issuer)) ||
            !is_ca(issuer) || !signed_by(subject, issuer)) {
            throw malformed();
        }
    }
    X509* last = certificates.back().get();
    if (same_name(X509_get_issuer_name(last), X509_get_subject_name(last)) &&
        !signed_by(last, last)) {
        throw malformed();
    }
    const auto not_after = x509::seconds(X509_get0_notAfter(certificates.front().get()));
    const auto text = expiration_text(*not_after);
    if (!text) throw malformed();
    expiration = *text;
}

}  // namespace

std::vector<PemSection> parse_pem(std::string_view text, Wanted wanted) {
    // The decoder skips text outside sections, so it reads each walked section on its own: one
    // that it does not read as exactly one section (a whole section on one line, say) fails.
    const auto texts = walk_sections(text, wanted);
    if (texts.empty()) throw malformed();
    std::vector<PemSection> out;
    out.reserve(texts.size());
    for (const auto section_text : texts) {
        const auto decoded = models::pem::sections(std::string(section_text) + "\n");
        if (!decoded || decoded->size() != 1) throw malformed();
        const auto kind = kind_of(decoded->front().label, wanted);
        if (!kind) throw malformed();
        out.push_back({*kind, decoded->front().der});
    }
    return out;
}

std::string validate_material(std::string_view body, std::string_view private_key,
                              const std::optional<std::string>& chain, std::int64_t now_seconds) {
    const x509::ClearErrors clear;
    std::string expiration;
    check_material(body, private_key, chain, now_seconds, expiration);
    return expiration;
}

std::optional<std::string> expiration_text(std::int64_t seconds) {
    // Civil date from days since the epoch (proleptic Gregorian).
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t of_day = seconds - days * 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", year, month, day,
                       of_day / 3600, of_day % 3600 / 60, of_day % 60);
}

}  // namespace quoravin::services::iam::server_certificates
