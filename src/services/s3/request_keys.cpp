/*
 * Builds and merges the condition-key maps that authorization reads. Writers overwrite a key's
 * whole value list instead of appending, so the last call to set a key wins and call order
 * matters.
 */
#include "services/s3/request_keys.hpp"

#include "models/query.hpp"

namespace quoravin::services::s3::request_keys {

namespace {

void set(Context& context, std::string key, std::string value) {
    context.insert_or_assign(std::move(key), std::vector<std::string>{std::move(value)});
}

}  // namespace

RequestFacts object_read(const std::optional<std::string>& version) {
    RequestFacts facts;
    // Without a version the key is absent, not empty.
    if (version) set(facts.keys, "s3:VersionId", *version);
    facts.version_id = version;
    return facts;
}

void add_fixed(Context& context, std::string_view account) {
    set(context, "s3:ResourceAccount", std::string(account));
    set(context, "aws:ResourceAccount", std::string(account));
    set(context, "aws:SecureTransport", "false");
}

// With context {a: 1, b: 2} and keys {b: 3}, the merge moves only a across, giving {a: 1, b: 3}.
void add_keys(Context& context, Context keys) {
    // The entries of `context` that `keys` does not replace join it; the rest are dropped.
    keys.merge(context);
    context.swap(keys);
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
    // Copies the list because the next line moves it away.
    context.insert_or_assign("s3:RequestObjectTagKeys", keys);
    context.insert_or_assign("aws:TagKeys", std::move(keys));
    // Tags k=1 and k=2 list k twice but leave only the value 2.
    for (const auto& tag : tags) {
        set(context, "s3:RequestObjectTag/" + tag.key, tag.value);
        set(context, "aws:RequestTag/" + tag.key, tag.value);
    }
}

}  // namespace quoravin::services::s3::request_keys
