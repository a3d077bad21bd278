/*
 * Reads a request's headers, query, path and body into plain values, leaving the request itself
 * unchanged. request_facts joins two independent readings, the condition keys and the Object Lock
 * values, and in both a document refused with an AwsError adds nothing instead of failing the
 * request. authorization_request works on a copy and, unlike them, throws when the copy source it
 * has to follow is malformed. The remaining functions pack request fields into the argument
 * structs of other services. The name tables at the top are constant, so calls share no changing
 * state.
 */
#include "routes/s3/request_facts.hpp"

#include <algorithm>
#include <array>

#include "models/caller.hpp"
#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "models/s3/arns.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::routes::s3 {

namespace {

namespace keys = services::s3::request_keys;
using keys::Context;

// Left is the query parameter, right the context key it fills; request_keys walks the whole table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> query_keys = {{
    {"prefix", "s3:prefix"},
    {"delimiter", "s3:delimiter"},
    {"max-keys", "s3:max-keys"},
    {"versionId", "s3:VersionId"},
}};

// The headers read, by the lower-case names the request keeps them under, so that a lookup
// builds no name.
const std::string peer_ip(models::request::peer_ip_header);
const std::string secure_transport(models::request::secure_transport_header);
const std::string access_point(models::request::s3_access_point_header);
const std::string tagging = "x-amz-tagging";
const std::string lock_mode = "x-amz-object-lock-mode";
const std::string legal_hold = "x-amz-object-lock-legal-hold";
const std::string retain_until = "x-amz-object-lock-retain-until-date";

// Each name serves twice: as the header to look up and, after "s3:", as the context key, so its
// spelling here fixes both.
const std::array<std::string, 4> header_keys = {
    "x-amz-acl",
    "x-amz-copy-source",
    "x-amz-server-side-encryption",
    "x-amz-server-side-encryption-aws-kms-key-id",
};

// The value of the header `name` (lower case), as `AwsRequest::header` finds it; null without
// one.
const std::string* header_of(const AwsRequest& request, const std::string& name) {
    // The pointer refers into the request's own header map, so it holds only while the request
    // lives and its headers stay unchanged.
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? nullptr : &found->second;
}

// Copies the value, so the result may outlive the request. A header that is present but empty
// stays distinct from an absent one.
std::optional<std::string> header_value(const AwsRequest& request, const std::string& name) {
    const auto* value = header_of(request, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Replaces whatever the key held with a list of one value; it never appends.
void set(Context& context, std::string key, std::string value) {
    context.insert_or_assign(std::move(key), std::vector<std::string>{std::move(value)});
}

// Only the name counts, compared exactly, so a parameter without a value is found too.
bool has_query(const AwsRequest& request, std::string_view name) {
    return std::any_of(request.query.begin(), request.query.end(),
                       [&](const auto& pair) { return pair.first == name; });
}

// The tags of a tagging PUT's body: an object's (a path with a key) at most 10, a bucket's at
// most 50. A body that does not read gives none; its route reports the refusal.
std::vector<keys::Tag> document_tags(const AwsRequest& request) {
    namespace settings = services::s3::settings;
    // Slashes are stripped from both ends first, so "/b/" becomes "b" and takes the bucket limit,
    // while "/b/k" becomes "b/k" and takes the object limit.
    std::string_view path = request.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto limit = path.find('/') == std::string_view::npos ? settings::max_bucket_tags
                                                                : settings::max_object_tags;
    std::vector<keys::Tag> tags;
    // Only AwsError is turned into an empty list; another exception passes through to the caller.
    try {
        for (auto& [key, value] : settings::tags(request.body.view(), limit)) {
            tags.push_back(keys::Tag{std::move(key), std::move(value)});
        }
    } catch (const AwsError&) {
        return {};
    }
    return tags;
}

Context request_keys(const AwsRequest& request) {
    Context context;
    if (const auto* peer = header_of(request, peer_ip)) set(context, "aws:SourceIp", *peer);
    // Any value other than exactly "true" leaves the key out; it is never set to "false".
    if (const auto* secure = header_of(request, secure_transport); secure && *secure == "true") {
        set(context, "aws:SecureTransport", "true");
    }
    for (const auto& [parameter, key] : query_keys) {
        if (const auto value = request.query_value(parameter))
            set(context, std::string(key), *value);
    }
    for (const auto& header : header_keys) {
        if (const auto* value = header_of(request, header)) set(context, "s3:" + header, *value);
    }
    // The method and query decide, not whether the body reads: a PUT ?tagging with a refused body
    // yields no tags, even when the tagging header carries some.
    if (request.method == "PUT" && has_query(request, "tagging")) {
        keys::add_request_tags(context, document_tags(request));
    } else if (const auto* header = header_of(request, tagging)) {
        keys::add_request_tags(context, keys::header_tags(*header));
    }
    return context;
}

// The headers are read first and a document then overrides them, so whatever stops the document
// from reading leaves the header values in place.
keys::LockValues lock_values(const AwsRequest& request) {
    namespace protection = services::s3::protection;
    keys::LockValues values;
    values.mode = header_value(request, lock_mode);
    values.hold = header_value(request, legal_hold);
    if (const auto* date = header_of(request, retain_until)) {
        values.until = models::date_time::parse_rfc3339(*date);
    }
    // With both parameters present, retention wins and the body is not tried as a legal hold.
    const bool retention = has_query(request, "retention");
    if (request.method != "PUT" || (!retention && !has_query(request, "legal-hold"))) {
        return values;
    }
    const auto document = models::xml_reader::read(request.body.view());
    if (!document) return values;
    // Each parser finishes before a value is assigned, so a throw cannot leave a mode from the
    // document beside a date from the header.
    try {
        if (retention) {
            if (auto read = protection::parse_retention(*document)) {
                values.mode = read->mode;
                values.until = read->until;
            } else {
                // A document that parses but yields no retention is recorded with this flag, which
                // tells it apart from an unreadable one.
                values.clears_retention = true;
            }
        } else {
            values.hold = protection::parse_hold(*document) ? "ON" : "OFF";
        }
    } catch (const AwsError&) {
    }
    return values;
}

}  // namespace

keys::RequestFacts request_facts(const AwsRequest& request) {
    keys::RequestFacts facts;
    facts.keys = request_keys(request);
    // The same lookup fills "s3:VersionId" in the keys, so the two agree.
    facts.version_id = request.query_value("versionId");
    facts.access_point = header_value(request, access_point);
    facts.lock = lock_values(request);
    return facts;
}

AwsRequest authorization_request(const AwsRequest& request, std::string_view action,
                                 std::string_view resource) {
    auto copy = request;
    // The action is accepted with or without its prefix: "s3:GetObject" and "GetObject" behave
    // alike.
    if (action.starts_with("s3:")) action.remove_prefix(3);
    // Returning here, before the copy source is looked at, means that a malformed source is not
    // refused while another action is being decided, such as PutObject on the destination.
    if (action != "GetObject" && action != "GetObjectVersion") return copy;
    const auto header = request.header("x-amz-copy-source");
    if (!header) return copy;
    const std::string_view value = *header;
    // Split before decoding, so an encoded question mark stays in the key:
    // "/src/a%3Fb?versionId=3" gives the path "/src/a?b" and the query "versionId=3".
    const auto mark = value.find('?');
    const auto source = models::query::percent_decode(value.substr(0, mark), false);
    if (!models::utf8::valid(source)) throw services::s3::acl::invalid();
    std::string_view path = source;
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto slash = path.find('/');
    // Without a slash the source names no key: "src" is refused, "src/k" goes on.
    if (slash == std::string_view::npos) throw services::s3::acl::invalid();
    // Compared with the decoded path, so "/src/k%20x" matches "arn:aws:s3:::src/k x". The query is
    // checked only after a match; for another resource it is not examined.
    if (models::s3::bucket_arn(path) != resource) return copy;
    models::request::Pairs query;
    if (mark != std::string_view::npos) {
        query = models::query::decode_form(value.substr(mark + 1));
        // No parameter at all is accepted, as is a single versionId with a value; a second
        // parameter, another name or an empty versionId is refused.
        if (query.size() > 1 ||
            (query.size() == 1 && (query[0].first != "versionId" || query[0].second.empty()))) {
            throw services::s3::acl::invalid();
        }
    }
    // Rebuilt with exactly one leading slash, however many the source had. The query is replaced
    // whole, so nothing of the destination's own query carries over.
    copy.path = "/" + std::string(path);
    copy.query = std::move(query);
    // Both belong to the request as it arrived and would contradict the new path and query.
    copy.operation = nullptr;
    copy.parameters = nullptr;
    return copy;
}

services::s3::website::Payment payment(const AwsRequest& request) {
    // Filled by position, so the order must follow the members of Payment.
    return {request.header("x-amz-request-payer"), request.header("x-amz-copy-source"),
            request.anonymous, verified_caller(request)};
}

services::s3::cors::CorsRequest cors_request(const AwsRequest& request) {
    // A missing request-headers header is read as an empty string, so requested_headers gets text
    // in either case.
    return {request.method, request.header("origin"),
            request.header("access-control-request-method"),
            services::s3::cors::requested_headers(
                request.header("access-control-request-headers").value_or(""))};
}

services::s3::object_lambda::TransformCall transform_call(const AwsRequest& request) {
    return {request.request_id,       request.query_value("versionId"),
            request.headers,          models::caller::Caller::request(request),
            verified_caller(request), request.header(models::request::s3_access_point_header)};
}

std::optional<std::string> verified_caller(const AwsRequest& request) {
    return request.header(models::request::verified_arn_header);
}

}  // namespace quoravin::routes::s3
