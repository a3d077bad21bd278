#include "services/s3/request_keys.hpp"

#include <algorithm>
#include <array>

#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::services::s3::request_keys {

namespace {

using namespace std::string_view_literals;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> query_keys = {{
    {"prefix", "s3:prefix"},
    {"delimiter", "s3:delimiter"},
    {"max-keys", "s3:max-keys"},
    {"versionId", "s3:VersionId"},
}};

constexpr std::array<std::string_view, 4> header_keys = {
    "x-amz-acl"sv,
    "x-amz-copy-source"sv,
    "x-amz-server-side-encryption"sv,
    "x-amz-server-side-encryption-aws-kms-key-id"sv,
};

void set(Context& context, std::string key, std::string value) {
    context.insert_or_assign(std::move(key), std::vector<std::string>{std::move(value)});
}

// The tags of a tagging PUT's body: an object's (a path with a key) at most 10, a bucket's at
// most 50. A body that does not read gives none; its route reports the refusal.
std::vector<Tag> document_tags(const AwsRequest& request) {
    std::string_view path = request.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto limit = path.find('/') == std::string_view::npos ? settings::max_bucket_tags
                                                                : settings::max_object_tags;
    std::vector<Tag> tags;
    try {
        for (auto& [key, value] : settings::tags(request.body.view(), limit)) {
            tags.push_back(Tag{std::move(key), std::move(value)});
        }
    } catch (const AwsError&) {
        return {};
    }
    return tags;
}

}  // namespace

void add_fixed(Context& context, std::string_view account) {
    set(context, "s3:ResourceAccount", std::string(account));
    set(context, "aws:ResourceAccount", std::string(account));
    set(context, "aws:SecureTransport", "false");
}

void add_request(Context& context, const AwsRequest& request) {
    if (const auto peer = request.header(models::request::peer_ip_header))
        set(context, "aws:SourceIp", *peer);
    if (request.header(models::request::secure_transport_header) == "true") {
        set(context, "aws:SecureTransport", "true");
    }
    for (const auto& [parameter, key] : query_keys) {
        if (const auto value = request.query_value(parameter))
            set(context, std::string(key), *value);
    }
    for (const auto header : header_keys) {
        if (const auto value = request.header(header))
            set(context, "s3:" + std::string(header), *value);
    }
    const bool tagging_document =
        request.method == "PUT" &&
        std::any_of(request.query.begin(), request.query.end(),
                    [](const auto& pair) { return pair.first == "tagging"; });
    if (tagging_document) {
        add_request_tags(context, document_tags(request));
    } else if (const auto header = request.header("x-amz-tagging")) {
        add_request_tags(context, header_tags(*header));
    }
}

std::vector<Tag> header_tags(std::string_view header) {
    std::vector<Tag> tags;
    for (auto& [key, value] : models::query::decode_form(header))
        tags.push_back(Tag{std::move(key), std::move(value)});
    return tags;
}

void add_request_tags(Context& context, const std::vector<Tag>& tags) {
    if (tags.empty()) return;
    std::vector<std::string> keys;
    for (const auto& tag : tags) keys.push_back(tag.key);
    context.insert_or_assign("s3:RequestObjectTagKeys", keys);
    context.insert_or_assign("aws:TagKeys", std::move(keys));
    for (const auto& tag : tags) {
        set(context, "s3:RequestObjectTag/" + tag.key, tag.value);
        set(context, "aws:RequestTag/" + tag.key, tag.value);
    }
}

}  // namespace quoravin::services::s3::request_keys
