// Feeds arbitrary bytes to the certificate manager's readers of outside text: the first byte
// picks the reader, the rest is its input. A request (its target up to the first line feed, its
// body after it) is admitted and decoded or refused with a 400; PEM certificate text splits into
// blocks that each
// run from a begin marker to an end marker; an accepted domain name keeps to its alphabet and
// length; a strict Base64 text that decodes encodes back to itself; the readers of openssl's
// printed output never fail but with a 400. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/certificates/checks.hpp"
#include "clients/certificates/facts.hpp"
#include "models/acm/requests.hpp"
#include "models/base64.hpp"
#include "models/request.hpp"
#include "refusal_allowed.hpp"
#include "routes/acm/acm_endpoint.hpp"
#include "routes/protocol/catalog_json.hpp"

namespace {

namespace certificates = quoravin::clients::certificates;

constexpr std::string_view begin_marker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view end_marker = "-----END CERTIFICATE-----";

namespace catalog_json = quoravin::routes::protocol::catalog_json;

void check_request(std::string_view input) {
    const auto line_end = input.find('\n');
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("acm");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = std::string(input.substr(0, line_end));
    const auto body =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    request.body = std::string(body);
    const auto admitted = catalog_json::json_request(request, quoravin::routes::acm::target_prefix);
    admitted.strings("CertificateStatuses");
    admitted.value("Includes");
    const auto decoded = catalog_json::decode<quoravin::models::acm::RequestCertificate>(body);
    certificates::validate_domain(decoded.domain_name);
    for (const auto& name : decoded.subject_alternative_names) certificates::validate_domain(name);
}

void check_blocks(std::string_view text) {
    const auto blocks = certificates::certificate_blocks(text);
    if (blocks.empty()) std::abort();
    for (const auto& block : blocks) {
        if (!block.starts_with(begin_marker) || !block.ends_with(end_marker)) std::abort();
        if (text.find(block) == std::string_view::npos) std::abort();
    }
}

void check_domain(std::string_view name) {
    certificates::validate_domain(name);
    if (name.size() < 3 || name.size() > 253) std::abort();
    auto rest = name.starts_with("*.") ? name.substr(2) : name;
    if (rest.find('.') == std::string_view::npos) std::abort();
    for (const char c : rest) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed) std::abort();
    }
}

void check_base64(std::string_view text) {
    const auto bytes = quoravin::models::base64::decode(text);
    if (bytes && quoravin::models::base64::encode(*bytes) != text) std::abort();
}

void read_printed(std::string_view text) {
    certificates::value_after(text, "serial=");
    certificates::extension(text, "X509v3 Key Usage:");
    certificates::field(text, "Signature Algorithm: ");
    certificates::certificate_time(text);
    for (const auto& name : certificates::dns_names(text))
        if (name.empty()) std::abort();
    certificates::key_usage_names(text);
    certificates::extended_key_usage_names(text);
    certificates::key_algorithm(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::fuzz::refusal_allowed([&] {
        switch (data[0] % 5) {
            case 4:
                check_request(input);
                break;
            case 0:
                check_blocks(input);
                break;
            case 1:
                check_domain(input);
                break;
            case 2:
                check_base64(input);
                break;
            default:
                read_printed(input);
                break;
        }
    });
    return 0;
}
