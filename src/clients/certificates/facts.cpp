#include "clients/certificates/facts.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <memory>
#include <utility>

#include "clients/certificates/certificates.hpp"
#include "clients/certificates/checks.hpp"
#include "models/aws/text.hpp"
#include "models/error.hpp"

namespace quoravin::clients::certificates {
namespace {

// The lines of `text`, each without its "\n" and a "\r" before it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

AwsError invalid(const char* message) { return AwsError("ValidationException", message, 400); }

const re2::RE2& bits_pattern() {
    static const re2::RE2 pattern(R"(Public-Key: \((\d+) bit\))");
    return pattern;
}

using Name = std::pair<std::string_view, std::string_view>;

constexpr std::array<Name, 7> key_usage_table{{
    {"Digital Signature", "DIGITAL_SIGNATURE"},
    {"Key Encipherment", "KEY_ENCIPHERMENT"},
    {"Data Encipherment", "DATA_ENCIPHERMENT"},
    {"Key Agreement", "KEY_AGREEMENT"},
    {"Certificate Sign", "CERTIFICATE_SIGNING"},
    {"CRL Sign", "CRL_SIGNING"},
    {"Non Repudiation", "NON_REPUDIATION"},
}};

constexpr std::array<Name, 4> extended_key_usage_table{{
    {"TLS Web Server Authentication", "TLS_WEB_SERVER_AUTHENTICATION"},
    {"TLS Web Client Authentication", "TLS_WEB_CLIENT_AUTHENTICATION"},
    {"E-mail Protection", "EMAIL_PROTECTION"},
    {"Code Signing", "CODE_SIGNING"},
}};

template <std::size_t Size>
std::vector<std::string> usage_names(std::string_view line, const std::array<Name, Size>& table) {
    std::vector<std::string> out;
    while (true) {
        auto comma = line.find(',');
        auto entry = models::aws::trim(line.substr(0, comma));
        for (const auto& [printed, stored] : table)
            if (entry == printed) out.emplace_back(stored);
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return out;
}

constexpr std::array<std::string_view, 7> accepted_algorithms{
    "RSA_1024",      "RSA_2048",     "RSA_3072",    "RSA_4096",
    "EC_prime256v1", "EC_secp384r1", "EC_secp521r1"};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Whether the one PEM block is a certificate that OpenSSL reads.
bool readable_certificate(const std::string& block) {
    if (block.size() > static_cast<std::size_t>(INT_MAX)) return false;
    std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    if (!bio) return false;
    std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return certificate != nullptr;
}

// The label of the unencrypted key forms accepted, of the trimmed key text.
constexpr std::array<std::string_view, 3> key_labels{"PRIVATE KEY", "RSA PRIVATE KEY",
                                                     "EC PRIVATE KEY"};

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

void check_key_text(std::string_view private_key) {
    if (private_key.find("ENCRYPTED") != std::string_view::npos)
        throw invalid("Import requires an unencrypted PEM private key");
    auto key = models::aws::trim(private_key);
    for (auto label : key_labels) {
        auto begin = "-----BEGIN " + std::string(label) + "-----";
        if (!key.starts_with(begin)) continue;
        auto end = "-----END " + std::string(label) + "-----";
        if (!key.ends_with(end) || occurrences(key, "-----BEGIN ") != 1 ||
            occurrences(key, "-----END ") != 1)
            throw invalid("PrivateKey must contain exactly one PEM key without extra data");
        return;
    }
    throw invalid("PrivateKey must contain one unencrypted PEM key");
}

std::string value_after(std::string_view output, std::string_view prefix) {
    for (auto line : lines_of(output))
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    return {};
}

std::string extension(std::string_view text, std::string_view label) {
    auto lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto line = models::aws::trim(lines[i]);
        if (!line.starts_with(label)) continue;
        auto rest = line.substr(label.size());
        if (!rest.empty() && rest != " critical") continue;
        return i + 1 < lines.size() ? std::string(models::aws::trim(lines[i + 1])) : std::string();
    }
    return {};
}

std::string field(std::string_view text, std::string_view label) {
    for (auto line : lines_of(text)) {
        auto trimmed = models::aws::trim(line);
        if (trimmed.starts_with(label))
            return std::string(models::aws::trim(trimmed.substr(label.size())));
    }
    return {};
}

std::optional<std::int64_t> certificate_time(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "%b %e %H:%M:%S %Y GMT": the day is padded with a space to two places.
    if (text.size() != 24 || text.substr(3, 1) != " " || text.substr(6, 1) != " " ||
        text.substr(9, 1) != ":" || text.substr(12, 1) != ":" || text.substr(15, 1) != " " ||
        text.substr(20) != " GMT")
        return std::nullopt;
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (text.substr(0, 3) == months[static_cast<std::size_t>(i)]) month = i;
    auto number = [&](std::size_t at, std::size_t length, bool padded) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            char c = text[i];
            if (padded && i == at && c == ' ') continue;
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    int day = number(4, 2, true);
    int hour = number(7, 2, false);
    int minute = number(10, 2, false);
    int second = number(13, 2, false);
    int year = number(16, 4, false);
    if (month < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || year < 0)
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

std::vector<std::string> dns_names(std::string_view line) {
    // Each "DNS:" and the run of bytes after it up to a comma or white space, when not empty.
    auto stops = [](char c) {
        return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    std::vector<std::string> out;
    for (auto at = line.find("DNS:"); at != std::string_view::npos; at = line.find("DNS:", at)) {
        at += 4;
        auto end = at;
        while (end < line.size() && !stops(line[end])) ++end;
        if (end > at) out.push_back(models::aws::lower(line.substr(at, end - at)));
        at = end;
    }
    return out;
}

std::string key_algorithm(std::string_view text) {
    auto kind = field(text, "Public Key Algorithm:");
    std::string name;
    if (kind == "rsaEncryption") {
        name = "RSA_";
        std::string bits;
        if (re2::RE2::PartialMatch(std::string(text), bits_pattern(), &bits)) name += bits;
        if (std::find(accepted_algorithms.begin(), accepted_algorithms.end(), name) ==
            accepted_algorithms.end())
            throw invalid("Unsupported RSA key size");
        return name;
    }
    if (kind == "id-ecPublicKey") {
        auto curve = field(text, "ASN1 OID:");
        if (curve == "prime256v1" || curve == "secp384r1" || curve == "secp521r1")
            return "EC_" + curve;
    }
    throw invalid("Unsupported certificate key algorithm");
}

std::vector<std::string> key_usage_names(std::string_view line) {
    return usage_names(line, key_usage_table);
}

std::vector<std::string> extended_key_usage_names(std::string_view line) {
    return usage_names(line, extended_key_usage_table);
}

CertificateMaterial Certificates::inspect(const Scratch& scratch, std::string_view certificate,
                                          std::string_view private_key, std::string_view chain,
                                          std::int64_t now) const {
    if (certificate_blocks(certificate).size() != 1)
        throw invalid("Certificate must contain exactly one PEM certificate");
    if (!chain.empty()) certificate_blocks(chain);
    check_key_text(private_key);
    write_bytes(scratch, "leaf.pem", certificate);
    write_bytes(scratch, "leaf.key", private_key);

    if (run(scratch, {"x509", "-in", "leaf.pem", "-pubkey", "-noout"}) !=
        run(scratch, {"pkey", "-in", "leaf.key", "-pubout"}))
        throw invalid("Certificate and private key do not match");
    run(scratch, {"pkcs8", "-topk8", "-nocrypt", "-in", "leaf.key", "-out", "normalized.key"});
    CertificateMaterial material;
    material.private_key_pem = read(scratch, "normalized.key");

    auto text = run(scratch, {"x509", "-in", "leaf.pem", "-noout", "-text"});
    if (extension(text, "X509v3 Basic Constraints:").find("CA:TRUE") != std::string::npos)
        throw invalid("A CA certificate cannot be imported as a TLS leaf");

    auto facts = run(scratch, {"x509", "-in", "leaf.pem", "-noout", "-dates", "-serial", "-subject",
                               "-issuer", "-nameopt", "RFC2253"});
    auto not_before = certificate_time(value_after(facts, "notBefore="));
    auto not_after = certificate_time(value_after(facts, "notAfter="));
    if (!not_before || !not_after) throw invalid("Cannot read certificate dates");
    if (*not_before > now || now >= *not_after) throw invalid("Certificate is not currently valid");
    material.subject = value_after(facts, "subject=");
    material.issuer = value_after(facts, "issuer=");

    auto at = std::to_string(now);
    if (!chain.empty()) {
        write_bytes(scratch, "chain.pem", chain);
        for (const auto& block : certificate_blocks(chain))
            if (!readable_certificate(block)) throw rejected_by_openssl();
        run(scratch,
            {"verify", "-no-CAfile", "-no-CApath", "-no-CAstore", "-partial_chain", "-trusted",
             "chain.pem", "-untrusted", "chain.pem", "-attime", at, "leaf.pem"});
    } else {
        if (material.subject != material.issuer)
            throw invalid("A certificate chain is required for a non-self-signed certificate");
        run(scratch, {"verify", "-no-CAfile", "-no-CApath", "-no-CAstore", "-trusted", "leaf.pem",
                      "-check_ss_sig", "-attime", at, "leaf.pem"});
    }

    auto domains = dns_names(extension(text, "X509v3 Subject Alternative Name:"));
    if (domains.empty()) {
        std::string_view subject = material.subject;
        while (true) {
            auto comma = subject.find(',');
            auto part = subject.substr(0, comma);
            if (part.starts_with("CN=")) {
                domains.push_back(models::aws::lower(part.substr(3)));
                break;
            }
            if (comma == std::string_view::npos) break;
            subject.remove_prefix(comma + 1);
        }
    }
    if (domains.empty()) throw invalid("Certificate has no DNS identity");
    for (std::size_t i = 0; i < domains.size(); ++i)
        if (i == 0 || domains[i] != domains[i - 1]) material.domains.push_back(domains[i]);
    for (const auto& name : material.domains) validate_domain(name);

    material.algorithm = key_algorithm(text);
    material.signature_algorithm = field(text, "Signature Algorithm: ");
    material.key_usages = key_usage_names(extension(text, "X509v3 Key Usage:"));
    material.extended_key_usages =
        extended_key_usage_names(extension(text, "X509v3 Extended Key Usage:"));
    material.serial = value_after(facts, "serial=");
    material.certificate_pem = std::string(certificate);
    material.chain_pem = std::string(chain);
    material.not_before = models::date_time::Instant(std::chrono::seconds(*not_before));
    material.not_after = models::date_time::Instant(std::chrono::seconds(*not_after));
    return material;
}

}  // namespace quoravin::clients::certificates
