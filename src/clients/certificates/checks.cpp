#include "clients/certificates/checks.hpp"

#include <arpa/inet.h>

#include "models/error.hpp"

namespace quoravin::clients::certificates {
namespace {

constexpr std::string_view begin_certificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view end_certificate = "-----END CERTIFICATE-----";

bool letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool good_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!letter_or_digit(c) && c != '-') return false;
    return true;
}

bool reads_as_address(std::string_view rest) {
    std::string text(rest);
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool pem_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed_pem(std::string_view text) {
    while (!text.empty() && pem_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && pem_space(text.back())) text.remove_suffix(1);
    return text;
}

AwsError malformed_chain() {
    return AwsError("ValidationException", "Malformed PEM certificate chain", 400);
}

}  // namespace

void validate_domain(std::string_view name) {
    auto refuse = [] {
        return AwsError("ValidationException",
                        "Domain must be a DNS name with an optional leftmost wildcard", 400);
    };
    std::string_view rest = name;
    if (name.size() >= 2) {
        if (name.size() > 253) throw refuse();
        if (name.starts_with("*.")) rest.remove_prefix(2);
    }
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        auto dot = rest.find('.', start);
        auto label = rest.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!good_label(label)) throw refuse();
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels < 2) throw refuse();
    if (reads_as_address(rest)) throw refuse();
}

std::vector<std::string> certificate_blocks(std::string_view text) {
    std::vector<std::string> blocks;
    auto rest = trimmed_pem(text);
    while (!rest.empty()) {
        if (!rest.starts_with(begin_certificate)) throw malformed_chain();
        auto end = rest.find(end_certificate);
        if (end == std::string_view::npos) throw malformed_chain();
        auto length = end + end_certificate.size();
        blocks.emplace_back(rest.substr(0, length));
        rest = trimmed_pem(rest.substr(length));
    }
    if (blocks.empty()) throw AwsError("ValidationException", "Empty PEM certificate", 400);
    return blocks;
}

}  // namespace quoravin::clients::certificates
