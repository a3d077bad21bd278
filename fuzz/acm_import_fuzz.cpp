// Feeds arbitrary bytes to the decoding an ImportCertificate body goes through before openssl
// sees anything: the body is read as JSON, its "Tags" as a tag list, its "Certificate",
// "PrivateKey" and "CertificateChain" as strict Base64 of UTF-8 text, then the size limits and
// the form of the key and the split of the certificate and chain texts into PEM blocks. Each
// decoded member must encode back to the text it came from and be valid UTF-8; every refusal must
// be a 400. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/certificates/certificates.hpp"
#include "clients/certificates/checks.hpp"
#include "clients/certificates/facts.hpp"
#include "models/acm/requests.hpp"
#include "models/base64.hpp"
#include "models/utf8.hpp"
#include "refusal_allowed.hpp"
#include "routes/acm/blobs.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"

namespace {

namespace certificates = quoravin::clients::certificates;
using quoravin::routes::json_input::JsonInput;

std::string decoded_member(const JsonInput& input, std::string_view name) {
    const auto bytes = quoravin::routes::acm::optional_blob(input, name);
    if (!bytes) return {};
    if (!quoravin::models::utf8::valid(*bytes)) std::abort();
    if (quoravin::models::base64::encode(*bytes) != *input.text(name)) std::abort();
    return *bytes;
}

void check_import(std::string_view body) {
    const auto input = JsonInput::parse(body);
    if (const auto tags = input.value("Tags")) {
        quoravin::routes::protocol::catalog_json::decode_value<quoravin::models::acm::TagList>(
            *tags);
    }
    input.text("CertificateArn");
    const auto certificate = decoded_member(input, "Certificate");
    const auto key = decoded_member(input, "PrivateKey");
    const auto chain = decoded_member(input, "CertificateChain");
    certificates::Certificates::check_import_sizes(certificate, key, chain);
    if (certificate.size() > certificates::Certificates::certificate_limit ||
        key.size() > certificates::Certificates::private_key_limit ||
        chain.size() > certificates::Certificates::chain_limit) {
        std::abort();
    }
    quoravin::fuzz::refusal_allowed([&] { certificates::check_key_text(key); });
    certificates::certificate_blocks(certificate);
    if (!chain.empty()) certificates::certificate_blocks(chain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    quoravin::fuzz::refusal_allowed([&] { check_import(input); });
    return 0;
}
