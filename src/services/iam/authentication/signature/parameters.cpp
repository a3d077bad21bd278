/*
 * Extracts the signature items from a request and refuses ambiguous ones. `parameter` chooses the
 * source, the authorization header if there is one and the query otherwise, and the credential
 * functions build on it, parsing the text again on each call. A repeated item is an error instead
 * of letting the first or last one win, so two readers of the same request can't settle on
 * different values.
 */
#include "services/iam/authentication/signature/parameters.hpp"

#include "models/aws/text.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::authentication::signature {

// The byte algorithms of Signature Version 4, shared with the console's signer.
using namespace models::sigv4;
// The scan goes on after a match, because only a full pass can detect a second pair of the same
// name.
std::optional<std::string> query(const models::request::Pairs& pairs, std::string_view name) {
    const std::string* found = nullptr;
    for (const auto& [key, value] : pairs) {
        if (key != name) continue;
        if (found != nullptr) throw malformed();
        found = &value;
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

// The header excludes the query: when it is present but lacks the parameter, the call fails even
// if the query has it.
std::string parameter(const RawCall& call, std::string_view header_name,
                      std::string_view query_name) {
    auto authorization = call.header("authorization");
    if (!authorization) {
        auto value = query(call.query, query_name);
        if (!value) throw malformed();
        return *value;
    }
    constexpr std::size_t prefix = kAlgorithm.size() + 1;
    // The size test comes first, so that indexing the character after the algorithm name stays in
    // range; it also demands at least one character after the space.
    if (authorization->size() <= prefix || !authorization->starts_with(kAlgorithm) ||
        (*authorization)[kAlgorithm.size()] != ' ')
        throw malformed();
    std::optional<std::string_view> found;
    auto rest = authorization->substr(prefix);
    std::size_t start = 0;
    // After the last piece `start` is one past the size, which ends the loop. "Credential=k,
    // SignedHeaders=host" gives two pieces, the second trimmed of its leading space.
    while (start <= rest.size()) {
        auto end = rest.find(',', start);
        if (end == std::string_view::npos) end = rest.size();
        auto piece = models::request::trim_space(rest.substr(start, end - start));
        start = end + 1;
        auto equals = piece.find('=');
        if (equals == std::string_view::npos || piece.substr(0, equals) != header_name) continue;
        if (found) throw malformed();
        // Only the first "=" separates name and value, so later ones stay in the value.
        // "Signature=" counts as found, with an empty value.
        found = piece.substr(equals + 1);
    }
    if (!found) throw malformed();
    return std::string(*found);
}

std::vector<std::string> credential_parts(const RawCall& call) {
    const auto text = parameter(call, "Credential", "X-Amz-Credential");
    const auto parts = models::aws::split(text, '/');
    return {parts.begin(), parts.end()};
}

std::string Credential::scope() const {
    return date + '/' + region + '/' + service + '/' + std::string(kTerminator);
}

// AKIAEXAMPLE/20260314/us-east-1/s3/aws4_request is accepted. An access key containing "/" would
// make six parts and is refused. The form of the date is left to the callers.
Credential credential(const RawCall& call) {
    auto parts = credential_parts(call);
    if (parts.size() != 5 || parts[4] != kTerminator) throw malformed();
    for (std::size_t i = 0; i < 4; ++i) {
        if (parts[i].empty()) throw malformed();
    }
    return Credential{std::move(parts[0]), std::move(parts[1]), std::move(parts[2]),
                      std::move(parts[3])};
}

std::string access_key(const RawCall& call) { return credential(call).access_key_id; }

std::optional<std::string> security_token(const RawCall& call) {
    std::optional<std::string> token;
    int sources = 0;
    // Counts presence, not content: an empty token still counts as a source and conflicts with a
    // second one.
    auto take = [&](std::optional<std::string> value) {
        if (!value) return;
        ++sources;
        token = std::move(value);
    };
    auto from_header = [&](std::string_view name) -> std::optional<std::string> {
        auto value = call.header(name);
        if (!value) return std::nullopt;
        return std::string(*value);
    };
    take(from_header("x-amz-security-token"));
    take(from_header("x-amz-s3session-token"));
    take(query(call.query, "X-Amz-Security-Token"));
    take(query(call.query, "X-Amz-S3session-Token"));
    if (sources > 1) throw malformed();
    return token;
}

// Walks the pairs itself because `query` throws on a repeated name, whereas here a repeated one
// simply means true.
bool presents_express_token(const RawCall& call) {
    if (call.header("x-amz-s3session-token")) return true;
    for (const auto& [key, value] : call.query) {
        if (key == "X-Amz-S3session-Token") return true;
    }
    return false;
}

}  // namespace quoravin::services::iam::authentication::signature
