// Feeds arbitrary bytes to the ECR value readers: repository names, tags, digests, the settings
// words, encryption, requested images and image URIs, and as a request body to the readers of
// the request members, whose every refusal is a client error (400). A text that is accepted is kept byte for
// byte and accepted again; a refusal is an "InvalidParameterException" with status 400; a
// reference or a split gives back the text it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/ecr/digest.hpp"
#include "models/ecr/names.hpp"
#include "models/ecr/records.hpp"
#include "models/ecr/reference.hpp"
#include "models/error.hpp"
#include "routes/ecr/decode.hpp"

namespace ecr = quoravin::models::ecr;
namespace decode = quoravin::routes::ecr::decode;

namespace {

template <class Parse>
void kept_or_refused(std::string_view input, Parse parse) {
    try {
        const auto value = parse(input);
        if (value.as_str() != input) __builtin_trap();
        if (!(parse(value.as_str()) == value)) __builtin_trap();
    } catch (const quoravin::AwsError& error) {
        if (error.code != "InvalidParameterException" || error.status != 400) __builtin_trap();
    }
}

template <class Step>
void refused_as_invalid(Step step) {
    try {
        step();
    } catch (const quoravin::AwsError& error) {
        if (error.code != "InvalidParameterException" || error.status != 400) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    kept_or_refused(input, [](std::string_view text) { return ecr::RepositoryName::parse(text); });
    kept_or_refused(input, [](std::string_view text) { return ecr::ImageTag::parse(text); });
    kept_or_refused(input, [](std::string_view text) { return ecr::ImageDigest::parse(text); });
    refused_as_invalid([&] {
        if (ecr::TagMutability::parse(input).text() != input) __builtin_trap();
    });
    refused_as_invalid([&] {
        if (ecr::TagStatus::parse(input).text() != input) __builtin_trap();
    });

    const auto split = ecr::split_suffix(input);
    if (std::string(split.first) + std::string(split.second) != input) __builtin_trap();
    if (!split.second.empty() && split.second.front() != ':' && split.second.front() != '@') {
        __builtin_trap();
    }

    const ecr::AccountRegistry registry{quoravin::models::account::AccountId("123456789012"), 5000};
    if (const auto reference = registry.reference(input)) {
        if (!reference->account.is_valid()) __builtin_trap();
        // The path after the host, less the region on the local registry's port.
        auto path = input.substr(input.find('/') + 1);
        if (input.starts_with("localhost:") || input.starts_with("127.0.0.1:")) {
            path.remove_prefix(reference->region.name().size() + 1);
        }
        if (reference->repository + reference->suffix != path) __builtin_trap();
    }

    // The first byte splits the rest in two: the digest and tag of a requested image, and the
    // type and key of an encryption setting.
    if (size > 0) {
        const auto rest = input.substr(1);
        const auto cut = std::min<std::size_t>(data[0], rest.size());
        const auto first = rest.substr(0, cut);
        const auto second = rest.substr(cut);
        const ecr::RequestedImage requested{
            (data[0] & 1) ? std::optional<std::string>(first) : std::nullopt,
            (data[0] & 2) ? std::optional<std::string>(second) : std::nullopt};
        const auto outcome = requested.identify();
        if (const auto* failure = std::get_if<ecr::ImageFailure>(&outcome)) {
            if (!(failure->image_id == requested)) __builtin_trap();
        } else {
            const auto& identified = std::get<ecr::IdentifiedImage>(outcome);
            if (identified.tag() && identified.tag()->as_str() != requested.image_tag) {
                __builtin_trap();
            }
            if (identified.digest() && identified.digest()->as_str() != requested.image_digest) {
                __builtin_trap();
            }
        }
        refused_as_invalid([&] {
            const auto key = (data[0] & 4) ? std::optional<std::string_view>(second) : std::nullopt;
            const auto encryption = ecr::Encryption::parse(first, key);
            if (encryption.encryption_type != first) __builtin_trap();
        });
    }
    nlohmann::json body;
    try {
        body = decode::body(input);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) __builtin_trap();
        return 0;
    }
    const auto client_error = [](auto read) {
        try {
            read();
        } catch (const quoravin::AwsError& error) {
            if (error.status != 400) __builtin_trap();
        }
    };
    client_error([&] { decode::new_repository(body); });
    client_error([&] { decode::new_image(body); });
    client_error([&] { decode::names(body); });
    client_error([&] { decode::tags(body); });
    client_error([&] { decode::tag_status(body); });
    client_error([&] { decode::requested_image(body); });
    return 0;
}
