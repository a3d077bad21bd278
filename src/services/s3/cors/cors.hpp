// A bucket's CORS rules: the check of a CORSConfiguration document before it is stored, and the
// answer the rules give a browser (the preflight of an OPTIONS request, the Access-Control
// headers of every other response). Free functions; the parsed rules are shared through a
// process-wide cache keyed by the stored text, safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::cors {

inline constexpr std::size_t max_rules = 100;

// "InvalidRequest" "Invalid CORS configuration or request" (400).
models::error::AwsError invalid();

// One CORSRule as `response` applies it: element texts as written, empty ones left out.
struct Rule {
    std::vector<std::string> origins;
    std::vector<std::string> methods;
    std::vector<std::string> headers;  // lower-cased patterns
    std::vector<std::string> expose;
    std::optional<std::string> max_age;  // the first MaxAgeSeconds
    bool any_origin = false;             // some AllowedOrigin is exactly "*"
};

struct Rules {
    std::vector<Rule> rules;  // document order

    // The first rule allowing `method` from `origin` with every header of `requested`
    // (lower-cased names); none when no rule does.
    const Rule* matching(std::string_view origin, std::string_view method,
                         const std::vector<std::string>& requested) const;
};

// The origin and header pattern match: a pattern with one "*" matches every value that starts
// with the text before it, ends with the text after it and is at least as long as both; a
// pattern without "*" matches itself only. Byte-wise and case-sensitive.
bool matches(std::string_view pattern, std::string_view value);

// Checks a parsed CORSConfiguration (its root already named so): 1 to 100 CORSRule children,
// each with the allowed elements only, an origin and a method, valid patterns and ages. Throws
// `invalid()`.
void validate(const pugi::xml_document& document);

// The rules of a stored document, parsed once per distinct text; none when the text is not
// readable XML.
std::shared_ptr<const Rules> rules_of(const std::string& stored);

// The "access-control-request-headers" entries: split at ",", trimmed, lower-cased, empty ones
// dropped, order kept.
std::vector<std::string> requested_headers(std::string_view header);

// A request as the CORS rules read it, decoded once by the request layer: its method, its
// "origin" and "access-control-request-method" headers, and the entries of its
// "access-control-request-headers" (`requested_headers`).
struct CorsRequest {
    std::string method;
    std::optional<std::string> origin;
    std::optional<std::string> request_method;
    std::vector<std::string> request_headers;
};

// Applies the CORS rules of `bucket` to `response` for `request`. An OPTIONS request is a
// preflight: the bucket must exist (its error is thrown), the origin and the requested method
// must be present (`invalid()`), and a rule must allow it ("AccessForbidden" 403); any other
// response goes out unchanged when no rule applies. Returns at once when the request has no
// origin and is no preflight.
AwsResponse response(const S3Components& s3, const CorsRequest& request, std::string_view bucket,
                     AwsResponse response);

}  // namespace quoravin::services::s3::cors
