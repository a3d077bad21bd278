// Fuzzes SigV4 verification with requests made of fuzzer bytes: the first line is
// "METHOD PATH", then header lines "name: value" up to an empty line, then query lines
// "name=value" up to an empty line, then the body. The same bytes also feed the credential scope's
// readers, the chunk chain and the POST form check. Only AwsError refusals are expected; anything
// else is a fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/raw_call.hpp"
#include "models/scope.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/iam/authentication/signature/parameters.hpp"
#include "services/iam/authentication/signature/post.hpp"
#include "services/iam/authentication/signature/verify.hpp"

namespace sig = quoravin::services::iam::authentication::signature;

namespace {

std::string_view next_line(std::string_view& rest) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

template <typename Check>
void refused_or_passed(Check&& check) {
    try {
        check();
    } catch (const quoravin::AwsError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    quoravin::models::raw_call::RawCall call;
    auto request_line = next_line(rest);
    auto space = request_line.find(' ');
    call.method = request_line.substr(0, space);
    if (space != std::string_view::npos) call.path = request_line.substr(space + 1);
    for (auto line = next_line(rest); !line.empty(); line = next_line(rest)) {
        auto colon = line.find(':');
        call.add_header(line.substr(0, colon),
                        colon == std::string_view::npos ? "" : line.substr(colon + 1));
    }
    for (auto line = next_line(rest); !line.empty(); line = next_line(rest)) {
        auto equals = line.find('=');
        call.query.emplace_back(line.substr(0, equals),
                                equals == std::string_view::npos ? "" : line.substr(equals + 1));
    }
    call.body = std::string(rest);

    std::optional<std::string_view> credential;
    for (const auto& [name, value] : call.query) {
        if (name == "X-Amz-Credential") credential = value;
    }
    refused_or_passed([&] {
        quoravin::models::scope::CredentialScope::parse(call.header("authorization"), credential);
    });
    quoravin::models::scope::CredentialScope::named_service(call.header("authorization"),
                                                            credential);

    const auto now = sig::Instant(std::chrono::seconds(1773500966));
    refused_or_passed([&] { sig::access_key(call); });
    refused_or_passed([&] { sig::security_token(call); });
    refused_or_passed(
        [&] { sig::verify_digest(call, "secret", now, sig::hash(call.body.view())); });
    refused_or_passed([&] {
        auto declared = call.header("x-amz-content-sha256").value_or("");
        sig::verify_digest(call, "secret", now, declared);
    });
    refused_or_passed([&] {
        auto chain = sig::chunk_signature(call, "secret");
        auto body = call.body.view();
        // Chunks of the body, each "signature\n" followed by data up to the next newline.
        while (!body.empty()) {
            auto signature = next_line(body);
            auto chunk = next_line(body);
            chain.chunk(sig::hash(chunk), signature);
        }
        chain.trailer(call.body.view(), call.body.view().substr(0, 64));
    });
    refused_or_passed([&] {
        sig::FormFields fields(call.headers.begin(), call.headers.end());
        sig::post(fields, "secret", now);
    });
    for (const auto& [name, value] : call.query) {
        sig::encode(value, name.empty());
        sig::normalize(value);
    }
    return 0;
}
