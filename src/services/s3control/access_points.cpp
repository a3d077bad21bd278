/*
 * Carries out the S3 Control operations on access points, the account's public access block and
 * resource tags, and checks the JSON that requests bring. Lookups work on a snapshot of the
 * control state: locate finds a record by name or ARN within one region, and the operation answers
 * from it or keeps its key for a write. Changes go through transact; creations, rewrites and tag
 * operations look at the state again inside it, because the earlier lookup may be out of date by
 * then. Refusals are thrown as AwsError, and requests are checked before anything is put into the
 * state.
 */
#include "services/s3control/access_points.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "models/aws/paging.hpp"
#include "models/aws/tags.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/s3control/arns.hpp"
#include "services/policy/bucket_policy.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::access_points {

using json = nlohmann::json;

namespace {

// block() takes exactly these names and default_block() sets each of them, both by walking this
// list, so a flag added here changes the check and the default together.
constexpr std::array<std::string_view, 4> switches = {"BlockPublicAcls", "IgnorePublicAcls",
                                                      "BlockPublicPolicy", "RestrictPublicBuckets"};

// Matched as whole, case-sensitive names without a service prefix, so s3:GetObject is refused
// while GetObject passes.
constexpr std::array<std::string_view, 8> scope_permissions = {"GetObject",
                                                               "PutObject",
                                                               "DeleteObject",
                                                               "ListBucket",
                                                               "GetObjectAttributes",
                                                               "AbortMultipartUpload",
                                                               "ListMultipartUploadParts",
                                                               "ListBucketMultipartUploads"};
// Bounds the lengths of all prefixes of a scope added together, not each one: two prefixes of 128
// bytes make 256 and are refused.
constexpr std::size_t max_prefix_bytes = 255;
// The default equals the largest size, so a request can use MaxResults only to make its pages
// smaller.
constexpr models::aws::paging::Limits page_limits{.default_size = 1000, .largest = 1000};

// The refusals of a listing's page size and token.
const models::aws::paging::Refusals& listing_refusals() {
    // Built on the first call and kept until the program ends, so the returned reference outlives
    // the call. listing_position also throws the malformed member itself.
    static const models::aws::paging::Refusals texts{
        .malformed = invalid_request("Invalid continuation token"),
        .foreign = invalid_request("Continuation token belongs to another listing"),
        .past_end = invalid_request("Invalid continuation token"),
        .size = invalid_request("MaxResults must be 1 to 1000")};
    return texts;
}

// What a listing's token is bound to: its bucket filter, its kind and its region.
models::aws::paging::Scope listing_scope(const json& binding) {
    return {models::aws::paging::scope_of(binding)};
}

// Compares character ranges directly, so the locale has no say; uppercase letters, dots and
// underscores fail.
bool point_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Checks length and characters only, with 3 and 63 both allowed. How a name may begin and end is
// left to name_valid, because name_accepted lets names ending in --xa-s3 past those rules but not
// past these.
bool point_alphabet(std::string_view name) {
    if (name.size() < 3 || name.size() > 63) return false;
    for (const char c : name) {
        if (!point_character(c)) return false;
    }
    return true;
}

// The stored tag list {"Key", "Value"} of `tags`.
json tag_objects(const TagList& tags) {
    auto out = json::array();
    for (const auto& tag : tags) out.push_back({{"Key", tag.key}, {"Value", tag.value}});
    return out;
}

// Fills the whole record before insert stores it, so a refusal on the way leaves the state as it
// was. new_record runs first, which means a bad name or a VPC configuration is reported ahead of a
// bucket in the wrong region or account. A name already taken is found last, by insert. The name
// and bucket must be present in the input, since both are dereferenced without a test.
json create(ControlComponents& control, const CreateAccessPoint& input, const std::string& region) {
    const auto& name = *input.name;
    AccessPointRecord point;
    // Assigns only the PointMembers part, in which new_record has set the name, region and
    // creation date. The members that AccessPointRecord adds are filled in below.
    static_cast<models::s3control::PointMembers&>(point) =
        new_record(control, name, input.vpc_configuration, region);
    const auto& bucket = *input.bucket;
    if (control.bucket_region(bucket) != region) {
        throw invalid_request("Access point region must match bucket");
    }
    // The bucket's account may be left out, but when given it must be this one. That is why
    // bucket_account_id can be set from control.account() further down and not from the input.
    if (input.bucket_account_id && *input.bucket_account_id != control.account()) {
        throw access_denied();
    }
    // For a point named logs the alias is logs-, then the UUID without its hyphens, then -s3alias.
    // No accepted name has that ending, so an alias can't be mistaken for a point's name.
    auto uuid = control.ids().uuid();
    std::erase(uuid, '-');
    const auto alias = name + "-" + uuid + "-s3alias";
    point.bucket = bucket;
    point.bucket_account_id = control.account();
    point.network_origin = "Internet";
    point.access_point_arn = models::s3control::access_point_arn(region, control.account(), name);
    point.alias = alias;
    point.endpoints = {{"ipv4", alias + std::string(local_host_suffix)}};
    // Leaving the configuration out does not mean no block: the point then gets every switch set
    // to true. A configuration that is given replaces this default as a whole.
    const auto& configuration = input.public_access_block_configuration;
    point.public_access_block = configuration ? (**configuration).to_json() : default_block();
    if (input.scope) {
        // The bucket is told to be a directory bucket by its name's ending alone.
        // put_access_point_scope holds existing points to the same rule, so the two must change
        // together.
        if (!bucket.ends_with("--x-s3")) throw invalid_request("Scope requires a directory bucket");
        point.scope = (**input.scope).to_json();
    }
    if (input.tags) point.tags = tag_objects(**input.tags);
    json reply{{"AccessPointArn", point.access_point_arn}, {"Alias", alias}};
    // The key joins region and name, so a name is unique per region: us-east-1/logs and
    // eu-west-1/logs are two records. It is also what listing pages by.
    return insert(control, Member::access_points, region + "/" + name, point.to_json(),
                  std::move(reply));
}

// The record of type `Point` under `key` of `member` after `change`, written back in one
// change; "NoSuchAccessPoint" (404) when the key is gone by then or holds no such record.
template <class Point>
void rewrite_point(ControlComponents& control, Member member, const std::string& key,
                   const std::function<void(Point&)>& change) {
    // Reads the record afresh inside the transaction and applies the change to that, not to the
    // copy the caller found earlier. A policy written in between therefore survives a change of
    // scope, and the other way round.
    control.transact([&](ControlComponents::Transaction& transaction, const Book&) {
        const json* current = transaction.state().find(member, key);
        auto updated = current ? Point::from_json(*current) : std::nullopt;
        if (!updated) throw no_such_access_point();
        change(*updated);
        transaction.put(member, key, models::s3control::record(updated->to_json()));
        return json::object();
    });
}

// The policy of a found record of `member` and whether its own public access block sets
// "BlockPublicPolicy" (an Object Lambda access point has none).
struct PointPolicy {
    std::optional<std::string> policy;
    bool blocks_public = false;
};
PointPolicy point_policy(Member member, const json& record) {
    if (member == Member::object_lambda) {
        const auto point = ObjectLambdaAccessPointRecord::from_json(record);
        return {point ? point->policy : std::nullopt, false};
    }
    const auto point = AccessPointRecord::from_json(record);
    // A record that can't be read counts as one without a policy and without a block, so a get
    // ends in NoSuchAccessPointPolicy.
    if (!point) return {};
    const auto& block = point->public_access_block;
    // Only a JSON true blocks: a missing block, a missing flag or a value of another type gives
    // false. is_object has to be tested first, because value() throws on JSON that is not an
    // object.
    return {point->policy,
            block.is_object() && block.value("BlockPublicPolicy", json()) == json(true)};
}

// Sets the policy of the record of `member` under `key` in one change; none drops it.
void set_policy(ControlComponents& control, Member member, const std::string& key,
                const std::optional<std::string>& policy) {
    // The record type is a template argument and can't follow member at run time, so each type has
    // its own branch with the same assignment.
    if (member == Member::object_lambda) {
        rewrite_point<ObjectLambdaAccessPointRecord>(
            control, member, key,
            [&](ObjectLambdaAccessPointRecord& updated) { updated.policy = policy; });
    } else {
        rewrite_point<AccessPointRecord>(
            control, member, key, [&](AccessPointRecord& updated) { updated.policy = policy; });
    }
}

}  // namespace

// Checks the name, then fills the members that need no bucket. The ARN, the alias and the rest are
// up to the caller, and nothing is stored here.
models::s3control::PointMembers new_record(const ControlComponents& control,
                                           const std::string& name, bool vpc_configuration,
                                           const std::string& region) {
    if (!name_accepted(name)) throw invalid_request("Invalid access point name");
    // Because a VPC configuration stops here, create can set network_origin to Internet without
    // asking again.
    if (vpc_configuration) {
        throw AwsError("NotImplemented", "VPC access points require a trusted network adapter",
                       501);
    }
    models::s3control::PointMembers out;
    out.name = name;
    out.region = region;
    out.creation_date =
        models::date_time::rfc3339(control.clock().now(), models::date_time::Zone::Numeric);
    return out;
}

// The callback's parameter type picks the overload: a lambda taking AccessPointRecord& converts
// only to this one's std::function. That settles both how the record is read and which member of
// the state is searched.
void rewrite(ControlComponents& control, const std::string& key,
             const std::function<void(AccessPointRecord&)>& change) {
    rewrite_point(control, Member::access_points, key, change);
}

void rewrite(ControlComponents& control, const std::string& key,
             const std::function<void(ObjectLambdaAccessPointRecord&)>& change) {
    rewrite_point(control, Member::object_lambda, key, change);
}

// Looks for the key and puts the record in one transaction, so the check and the write are judged
// against the same state. The reply is built by the caller beforehand and comes back only when the
// key was free; otherwise the 409 is thrown and the stored record stays.
json insert(ControlComponents& control, Member member, const std::string& key, json record,
            json reply) {
    auto stored = models::s3control::record(std::move(record));
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        if (change.state().find(member, key) != nullptr) {
            throw AwsError("AccessPointAlreadyExists", "Access point already exists", 409);
        }
        change.put(member, key, stored);
        return reply;
    });
}

// Returns one page of a region's points in key order. The page size is checked first, then the
// token, and only then is the state read. A token holds the last key returned, not an offset, so
// points created or deleted between two calls don't make the next page repeat or skip others.
json listing(ControlComponents& control, const PageRequest& request,
             const std::optional<std::string>& bucket, const std::string& region,
             bool object_lambda) {
    const auto page =
        models::aws::paging::page_size(request.max_results, page_limits, listing_refusals());
    // Object Lambda access points have no bucket to filter by.
    const json filter = object_lambda || !bucket ? json() : json(*bucket);
    // is_string guards get_ref, which throws on the null that stands for no filter.
    const bool outposts_filter =
        filter.is_string() &&
        filter.get_ref<const std::string&>().starts_with(models::s3control::outposts_arn_prefix());
    // One binding serves both to read the incoming token and to issue the next. If the two uses
    // differed, a listing would not recognise its own tokens.
    const json binding{{"bucket", filter}, {"ol", object_lambda}, {"region", region}};
    const auto last = listing_position(request.next_token, binding);
    // Must stay alive to the end of the function, since points and the loop's records refer into
    // it.
    const auto state = control.snapshot();
    const auto& points = (*state)[object_lambda ? Member::object_lambda : Member::access_points];
    auto listed = json::array();
    std::string last_key;
    bool more = false;
    // lower_bound stops at the first key not less than the last one returned, which is normally
    // that key itself, so the test on key <= *last steps over it. If that point has been deleted
    // since, the search lands on its successor and nothing is missed.
    for (auto it = last ? points.lower_bound(*last) : points.begin(); it != points.end(); ++it) {
        const auto& [key, record] = *it;
        if ((last && key <= *last) || !record || !models::json::text_is(*record, "Region", region))
            continue;
        // An Outposts access point holds its backing bucket as "Bucket": an Outposts bucket ARN
        // is matched against its "BucketArn".
        if (!filter.is_null() &&
            record->value(outposts_filter ? "BucketArn" : "Bucket", json()) != filter) {
            continue;
        }
        // Reached only with a further matching record in hand, so a token is promised only when
        // there is more to list. With a page size of 2, two matches end without a token; with
        // three, the token carries the second one's key.
        if (listed.size() == page) {
            more = true;
            break;
        }
        listed.push_back(*record);
        last_key = key;
    }
    json reply{
        {object_lambda ? "ObjectLambdaAccessPointList" : "AccessPointList", std::move(listed)}};
    if (more) reply["NextToken"] = models::aws::paging::issue(listing_scope(binding), last_key);
    return reply;
}

// Answers get and status from the record already found, while put and remove write by its key
// through set_policy. Only put reads arn and policy_given, so get and status callers pass an empty
// ARN, and policy_given must not be null for put.
json policy_operation(ControlComponents& control, Member member, const Located& found,
                      std::string_view arn, PolicyVerb verb, const Text* policy_given) {
    const auto [policy, blocks_public] = point_policy(member, *found.record);
    switch (verb) {
        case PolicyVerb::get:
            if (!policy) {
                throw AwsError("NoSuchAccessPointPolicy", "Access point policy does not exist",
                               404);
            }
            return {{"Policy", *policy}};
        case PolicyVerb::status:
            // No policy counts as not public; the && also keeps is_public from being handed a
            // policy that isn't there.
            return {{"PolicyStatus",
                     {{"IsPublic", policy && services::policy::bucket::is_public(*policy)}}}};
        // The form is checked before is_public weighs the text. A public policy is then refused if
        // either the point's own block or the account's BlockPublicPolicy flag is set; the point
        // can't loosen what the account forbids. A policy that is not public is stored whatever
        // the flags say.
        case PolicyVerb::put: {
            const auto& given = **policy_given;
            validate_policy(given, arn);
            if (services::policy::bucket::is_public(given)) {
                if (blocks_public || control.account_public_flag("BlockPublicPolicy"))
                    throw access_denied();
            }
            set_policy(control, member, found.key, given);
            return json::object();
        }
        case PolicyVerb::remove:
            set_policy(control, member, found.key, std::nullopt);
            return json::object();
    }
    // Each case above returns or throws. This return serves a value outside them, for which
    // control would otherwise run off the end of the function.
    return json::object();
}

namespace {

// The access point `name` names in `region`.
Located named_point(const ControlComponents& control, const Text& name, const std::string& region) {
    // Passing false keeps the search to ordinary access points; an Object Lambda access point of
    // the same name is not found here.
    return locate(*control.snapshot(), *name, false, region);
}

// A deletion takes any record that names its ARN: "Missing AccessPointArn" without one.
void holds_arn(const Located& found) { text(*found.record, "AccessPointArn"); }

// The block is kept under a single fixed key of the settings. Both an unset and an unreadable one
// give the 404, not a block with its flags off.
json get_public_access_block(ControlComponents& control) {
    const auto state = control.snapshot();
    const json* stored = state->find(Member::settings, std::string(account_block_key));
    const auto configuration =
        stored ? models::s3control::AccountPublicAccessBlock::from_json(*stored) : std::nullopt;
    if (!configuration) {
        throw AwsError("NoSuchPublicAccessBlockConfiguration",
                       "Account public access block does not exist", 404);
    }
    return {{"PublicAccessBlockConfiguration", configuration->to_json()}};
}

// Replaces the stored block as a whole; flags set earlier are not merged in.
json put_public_access_block(ControlComponents& control, const PutPublicAccessBlock& input) {
    auto configuration =
        models::s3control::record((*input.public_access_block_configuration).to_json());
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        change.put(Member::settings, std::string(account_block_key), configuration);
        return json::object();
    });
}

// Clears the setting by putting nullptr under its key. Unlike the get, it makes no check of its
// own that a block is set.
json delete_public_access_block(ControlComponents& control) {
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        change.put(Member::settings, std::string(account_block_key), nullptr);
        return json::object();
    });
}

// The three tag operations, one transaction each: the record's tag set changed (TagResource,
// UntagResource) and written back in key order.
enum class TagVerb { tag, untag, list };

// `added` (TagResource) and `removed` (UntagResource) are read once the ARN checks out.
json tag_operation(ControlComponents& control, TagVerb verb, const Text& resource_arn,
                   const Field<TagList>* added_tags = nullptr,
                   const Field<std::vector<std::string>>* removed_keys = nullptr) {
    // The account is checked before the lookup, so another account's ARN gives the access refusal
    // and not NoSuchResource, whether or not it names anything.
    const auto& arn = *resource_arn;
    // The fifth field (the rest of the text when there are exactly five) is the account.
    std::size_t start = 0;
    // Each turn moves start just past the next colon, so four turns reach the fifth field. In
    // arn:aws:s3:us-east-1:123456789012:accesspoint/logs start goes 4, 8, 11, 21, where the
    // account begins. With fewer than four colons it ends as npos.
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
        start = arn.find(':', start);
        if (start != std::string::npos) ++start;
    }
    // npos must be ruled out first, because substr throws on a start beyond the end. When no colon
    // follows the account, the length worked out is larger than what is left, and substr takes the
    // rest.
    if (start == std::string::npos || !arn.starts_with(models::s3control::s3_arn_prefix()) ||
        arn.substr(start, arn.find(':', start) - start) != control.account()) {
        throw access_denied();
    }
    // At most one of the two is filled and a list leaves both empty, so the transaction can run
    // the same steps for each verb. The pointer that a verb doesn't use may be null and is not
    // read.
    TagList added;
    std::vector<std::string> removed;
    if (verb == TagVerb::tag) {
        added = **added_tags;
    } else if (verb == TagVerb::untag) {
        removed = **removed_keys;
    }
    return control.transact([&](ControlComponents::Transaction& change, const Book& book) {
        const auto target = tagged_mut(book, change.state(), arn);
        // Holds one value per key, so an added tag replaces the stored one of the same key, and
        // walking it gives the tags in key order.
        std::map<std::string, std::string> set;
        const auto current = target.record->find("Tags");
        if (current != target.record->end() && current->is_array()) {
            for (const auto& tag : *current) {
                const auto key = tag.is_object() ? tag.find("Key") : tag.end();
                const auto value = tag.is_object() ? tag.find("Value") : tag.end();
                // The iterators are compared with end() before anything is read through them. An
                // entry that isn't a pair of strings is passed over without an error.
                if (key == tag.end() || value == tag.end() || !key->is_string() ||
                    !value->is_string()) {
                    continue;
                }
                set[key->get<std::string>()] = value->get<std::string>();
            }
        }
        for (const auto& tag : added) set[tag.key] = tag.value;
        // The limit applies to the merged set, not to the request alone. On a record that is
        // already full, a new value for an existing key passes while a new key is refused.
        if (set.size() > tag_limits.most_tags) throw invalid_request("Too many tags");
        // Erasing a key that isn't there does nothing, so a repeated UntagResource succeeds.
        for (const auto& key : removed) set.erase(key);
        auto listed = json::array();
        for (const auto& [key, value] : set) listed.push_back({{"Key", key}, {"Value", value}});
        auto updated = *target.record;
        // Setting a member by name throws on JSON such as an array or a number, so anything but an
        // object is replaced first.
        if (!updated.is_object()) updated = json::object();
        updated["Tags"] = listed;
        // This runs for a list too, which puts the record back with its tags in key order and
        // without the entries passed over above.
        change.put(target.member, target.key, models::s3control::record(std::move(updated)));
        // The record took a copy of listed, so it can be moved into the reply here.
        if (verb == TagVerb::list) return json{{"Tags", std::move(listed)}};
        return json::object();
    });
}

}  // namespace

// Returns a block with every switch present, whatever the input left out. Given only
// BlockPublicAcls as true, the result has that one true and the other three false, unlike
// default_block, where all are true.
json block(const json& value) {
    if (!value.is_object()) throw invalid_request("Invalid public access block");
    json out = json::object();
    for (const auto name : switches) {
        const auto found = value.find(name);
        if (found == value.end()) {
            out[std::string(name)] = false;
        } else if (found->is_boolean()) {
            out[std::string(name)] = found->get<bool>();
        } else {
            throw invalid_request("Public access block flags must be boolean");
        }
    }
    // By now out holds exactly the known names, so it doubles as the list of allowed ones. A
    // misspelt flag is thus refused and not quietly taken as false.
    for (const auto& [name, member] : value.items()) {
        (void)member;
        if (!out.contains(name)) throw invalid_request("Unknown public access block flag");
    }
    return out;
}

json default_block() {
    json out = json::object();
    for (const auto name : switches) out[std::string(name)] = true;
    return out;
}

// Reads the tags of one request, keeping their order. The count is checked after the elements, so
// a bad tag is reported ahead of too many; tag_operation applies the limit again once stored tags
// are merged in.
TagList tags(const json& value) {
    if (!value.is_array()) throw invalid_request("Tags must be an array");
    TagList out;
    std::set<std::string> seen;
    for (const auto& element : value) {
        auto key = text(element, "Key");
        const auto found = element.find("Value");
        if (found == element.end() || !found->is_string())
            throw invalid_request("Invalid tag value");
        auto tag_value = found->get<std::string>();
        // Keys are compared exactly, so env and Env are two different keys. seen keeps its own
        // copy, which is why key can still be moved into the result below.
        if (!models::aws::tags::acceptable(key, tag_value, tag_limits) ||
            !seen.insert(key).second) {
            throw invalid_request("Invalid or repeated tag key");
        }
        out.push_back({std::move(key), std::move(tag_value)});
    }
    if (out.size() > tag_limits.most_tags) throw invalid_request("Too many tags");
    return out;
}

// Takes the keys as an array or as one string joined by commas. A key that itself contains a comma
// can be given only in the array form, since the string is split at each one.
std::vector<std::string> tag_keys(const json& value) {
    const json* found = value.is_null() ? nullptr : &value;
    std::vector<std::string> keys;
    if (found != nullptr && found->is_array()) {
        for (const auto& key : *found) {
            if (!key.is_string()) throw invalid_request("Invalid tag key");
            keys.push_back(key.get<std::string>());
        }
    } else if (found != nullptr && found->is_string()) {
        const auto& joined = found->get_ref<const std::string&>();
        std::size_t start = 0;
        for (;;) {
            // For env,team the first comma is at 3, which yields env and moves start to 4. The
            // next search finds none, so substr takes the rest, team, and the loop ends.
            const auto comma = joined.find(',', start);
            keys.push_back(joined.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        throw invalid_request("Tag keys required");
    }
    // Checked after both forms have been read, so the rule is the same for each. One reserved key
    // refuses the whole request before any tag is removed.
    for (const auto& key : keys) {
        if (models::aws::tags::reserved(key)) throw invalid_request("Reserved tag key");
    }
    return keys;
}

// Turns the ARN into a place through the book, then looks that place up in the given state. An ARN
// the book doesn't know and a place without a record both end in the same 404. tag_operation
// passes the transaction's own state, so the tags it merges are the current ones.
Tagged tagged_mut(const Book& book, const ControlState& state, std::string_view arn) {
    const auto place = book.tagged(arn);
    const Record* record = place ? state[place->member].find(place->key) : nullptr;
    if (record == nullptr) throw AwsError("NoSuchResource", "Tagged resource does not exist", 404);
    return Tagged{place->member, place->key, *record};
}

std::optional<std::string> listing_position(const std::optional<std::string>& token,
                                            const json& binding) {
    if (!token) return std::nullopt;
    const auto& refusals = listing_refusals();
    const auto last = models::aws::paging::read(*token, listing_scope(binding), refusals);
    // A listing's position is a key, so it has to be a string. Without this test get would throw
    // the JSON library's type error in place of the listing's refusal.
    if (!last.is_string()) throw refusals.malformed;
    return last.get<std::string>();
}

// point_alphabet has to come first: it refuses names under three characters, so front and back are
// never called on an empty name. logs-1 passes; 1logs, logs- and my--logs do not.
bool name_valid(std::string_view name) {
    return point_alphabet(name) && name.front() >= 'a' && name.front() <= 'z' &&
           name.back() != '-' && name.find("--") == std::string_view::npos &&
           !name.ends_with("-s3alias") && !name.ends_with("--ol-s3");
}

// A name ending in --xa-s3 would fail name_valid on its double hyphen, so it has its own way in,
// with only length and characters checked. Both data--xa-s3 and 1data--xa-s3 are accepted.
bool name_accepted(std::string_view name) {
    return name_valid(name) || (name.ends_with("--xa-s3") && point_alphabet(name));
}

// Throws unless the text reads as a policy whose statements each have a principal and name only
// this access point or objects under it. Resources are compared with arn as text, so it must be
// the point's full ARN, not its name.
void validate_policy(std::string_view policy, std::string_view arn) {
    const auto malformed = [] { return invalid_request("Malformed access point policy"); };
    try {
        // Called only for the errors it throws; its result is dropped. An AwsError from it is
        // replaced by the access point's own message.
        services::policy::document::context_keys(
            {services::policy::PolicyDocument(std::string(arn), std::string(policy))});
    } catch (const AwsError&) {
        throw malformed();
    }
    // Text that doesn't parse becomes null, which then fails the is_object test, so both cases
    // share one refusal.
    const json document = models::json::parse_if(policy).value_or(nullptr);
    if (!document.is_object() || !document.contains("Statement")) {
        throw malformed();
    }
    const json& statement = document["Statement"];
    const auto check = [&](const json& one) {
        if (!one.is_object() || (!one.contains("Principal") && !one.contains("NotPrincipal"))) {
            throw invalid_request("Resource policy requires a principal");
        }
        std::vector<std::string> resources;
        if (const auto found = one.find("Resource"); found != one.end()) {
            if (found->is_string()) resources.push_back(found->get<std::string>());
            if (found->is_array()) {
                for (const auto& element : *found) {
                    if (element.is_string()) resources.push_back(element.get<std::string>());
                }
            }
        }
        // The closing slash keeps points with a common beginning apart. For an ARN ending in
        // accesspoint/logs, accesspoint/logs/object/a.txt is under it and
        // accesspoint/logs-old/object/a.txt is not. A bare * is refused as well, since wildcards
        // are not expanded here.
        const auto under = std::string(arn) + "/object/";
        // A statement without Resource ends up here, including one that uses NotResource, which is
        // not looked at.
        if (resources.empty())
            throw invalid_request("Policy resource must belong to the access point");
        for (const auto& resource : resources) {
            if (resource != arn && !resource.starts_with(under)) {
                throw invalid_request("Policy resource must belong to the access point");
            }
        }
    };
    // Statement may be a single object or an array of them, and both go through the same check.
    if (statement.is_array()) {
        for (const auto& one : statement) check(one);
    } else {
        check(statement);
    }
}

// Only checks and returns nothing; scope_of does the conversion. Both members are optional, so an
// empty object passes.
void scope(const json& value) {
    if (!value.is_object()) throw invalid_request("Invalid access point scope");
    for (const auto& [name, member] : value.items()) {
        (void)member;
        if (name != "Prefixes" && name != "Permissions")
            throw invalid_request("Invalid access point scope");
    }
    if (const auto prefixes = value.find("Prefixes"); prefixes != value.end()) {
        if (!prefixes->is_array()) throw invalid_request("Prefixes must be an array");
        std::size_t total = 0;
        for (const auto& prefix : *prefixes) {
            if (!prefix.is_string()) throw invalid_request("Invalid prefix");
            // size counts UTF-8 bytes, not characters, so é adds two to the total.
            total += prefix.get_ref<const std::string&>().size();
        }
        if (total > max_prefix_bytes) throw invalid_request("Scope prefixes exceed 255 bytes");
    }
    if (const auto permissions = value.find("Permissions"); permissions != value.end()) {
        if (!permissions->is_array()) throw invalid_request("Permissions must be an array");
        std::set<std::string> seen;
        for (const auto& permission : *permissions) {
            if (!permission.is_string()) throw invalid_request("Invalid scope permission");
            const auto& name = permission.get_ref<const std::string&>();
            // An unknown name stops at the first test, so only supported ones enter seen, and
            // insert then catches a repeat such as GetObject given twice.
            if (std::find(scope_permissions.begin(), scope_permissions.end(), name) ==
                    scope_permissions.end() ||
                !seen.insert(name).second) {
                throw invalid_request("Unsupported or repeated scope permission");
            }
        }
    }
}

// The check must run first: get throws the JSON library's own error on a wrong shape, where
// callers expect an AwsError. A member that is absent leaves the field at its default.
Scope scope_of(const json& value) {
    scope(value);
    Scope out;
    if (const auto prefixes = value.find("Prefixes"); prefixes != value.end()) {
        out.prefixes = prefixes->get<std::vector<std::string>>();
    }
    if (const auto permissions = value.find("Permissions"); permissions != value.end()) {
        out.permissions = permissions->get<std::vector<std::string>>();
    }
    return out;
}

// Walks the chosen records in key order and takes the first in the region whose name or either ARN
// equals the reference. The region test comes first, so the ARN of a point in eu-west-1 finds
// nothing when asked for in us-east-1. Throws when nothing matches, so callers need no test of the
// result.
Located locate(const ControlState& state, std::string_view reference, bool object_lambda,
               std::string_view region) {
    const auto& records = state[object_lambda ? Member::object_lambda : Member::access_points];
    for (const auto& [key, record] : records) {
        if (!record || !models::json::text_is(*record, "Region", region)) continue;
        if (models::json::text_is(*record, "Name", reference) ||
            models::json::text_is(*record, "AccessPointArn", reference) ||
            models::json::text_is(*record, "ObjectLambdaAccessPointArn", reference)) {
            return Located{key, record};
        }
    }
    throw no_such_access_point();
}

// The block belongs to the account, so the region is taken and ignored. The call resolves by
// argument count to the two-argument function above, not back to this one; the get and delete
// below work the same way.
json put_public_access_block(ControlComponents& control, const PutPublicAccessBlock& input,
                             const std::string&) {
    return put_public_access_block(control, input);
}
json get_public_access_block(ControlComponents& control, const GetPublicAccessBlock&,
                             const std::string&) {
    return get_public_access_block(control);
}
json delete_public_access_block(ControlComponents& control, const DeletePublicAccessBlock&,
                                const std::string&) {
    return delete_public_access_block(control);
}

json tag_resource(ControlComponents& control, const TagResource& input, const std::string&) {
    // Passes the field's address and not its value, which lets tag_operation check the ARN before
    // it reads the tags.
    return tag_operation(control, TagVerb::tag, input.resource_arn, &input.tags);
}
json untag_resource(ControlComponents& control, const UntagResource& input, const std::string&) {
    return tag_operation(control, TagVerb::untag, input.resource_arn, nullptr, &input.tag_keys);
}
json list_tags_for_resource(ControlComponents& control, const ListTagsForResource& input,
                            const std::string&) {
    return tag_operation(control, TagVerb::list, input.resource_arn);
}

json list_access_points(ControlComponents& control, const ListAccessPoints& input,
                        const std::string& region) {
    return listing(control, input.page, input.bucket, region, false);
}

json create_access_point(ControlComponents& control, const CreateAccessPoint& input,
                         const std::string& region) {
    return create(control, input, region);
}

json get_access_point(ControlComponents& control, const GetAccessPoint& input,
                      const std::string& region) {
    const auto point = point_of<AccessPointRecord>(named_point(control, input.name, region));
    // The reply is JSON made from the record, so replacing Bucket below changes the answer and
    // leaves the stored backing bucket as it is, which the listing filter relies on.
    auto reply = point.to_json();
    // One of S3 on Outposts names its Outposts bucket.
    if (point.outpost_id) reply["Bucket"] = point.bucket_arn ? json(*point.bucket_arn) : json();
    return reply;
}

json get_access_point_policy(ControlComponents& control, const GetAccessPointPolicy& input,
                             const std::string& region) {
    return policy_operation(control, Member::access_points,
                            named_point(control, input.name, region), "", PolicyVerb::get);
}

json get_access_point_policy_status(ControlComponents& control,
                                    const GetAccessPointPolicyStatus& input,
                                    const std::string& region) {
    return policy_operation(control, Member::access_points,
                            named_point(control, input.name, region), "", PolicyVerb::status);
}

json get_access_point_scope(ControlComponents& control, const GetAccessPointScope& input,
                            const std::string& region) {
    const auto point =
        AccessPointRecord::from_json(*named_point(control, input.name, region).record);
    // A point that doesn't exist has already thrown NoSuchAccessPoint in the lookup, so this error
    // tells the caller that the point is there but has no readable scope.
    if (!point || !point->scope) {
        throw AwsError("NoSuchAccessPointScope", "Access point scope does not exist", 404);
    }
    return {{"Scope", *point->scope}};
}

json delete_access_point(ControlComponents& control, const DeleteAccessPoint& input,
                         const std::string& region) {
    const auto found = named_point(control, input.name, region);
    // Comes before the transaction, so a record without an ARN is refused and stays in place.
    holds_arn(found);
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        change.put(Member::access_points, found.key, nullptr);
        return json::object();
    });
}

json put_access_point_policy(ControlComponents& control, const PutAccessPointPolicy& input,
                             const std::string& region) {
    // The lookup accepts a name or an ARN, but the policy is checked against the ARN in the stored
    // record, so the outcome doesn't depend on how the request named the point.
    const auto found = named_point(control, input.name, region);
    return policy_operation(control, Member::access_points, found,
                            point_of<AccessPointRecord>(found).access_point_arn, PolicyVerb::put,
                            &input.policy);
}

// A missing policy is no error here: the record is written back without one, where a get would
// answer NoSuchAccessPointPolicy.
json delete_access_point_policy(ControlComponents& control, const DeleteAccessPointPolicy& input,
                                const std::string& region) {
    const auto found = named_point(control, input.name, region);
    return policy_operation(control, Member::access_points, found,
                            point_of<AccessPointRecord>(found).access_point_arn,
                            PolicyVerb::remove);
}

json put_access_point_scope(ControlComponents& control, const PutAccessPointScope& input,
                            const std::string& region) {
    const auto found = named_point(control, input.name, region);
    // The request doesn't carry the bucket, so it is taken from the stored record.
    if (!point_of<AccessPointRecord>(found).bucket.ends_with("--x-s3")) {
        throw invalid_request("Scope requires a directory bucket");
    }
    const auto value = (*input.scope).to_json();
    // The new scope replaces the old one whole: if it gives only Permissions, earlier Prefixes are
    // not kept.
    rewrite(control, found.key, [&](AccessPointRecord& updated) { updated.scope = value; });
    return json::object();
}

json delete_access_point_scope(ControlComponents& control, const DeleteAccessPointScope& input,
                               const std::string& region) {
    const auto found = named_point(control, input.name, region);
    holds_arn(found);
    // Resets the scope alone and leaves the policy and other members as the transaction finds
    // them. A point that has no scope passes through without an error.
    rewrite(control, found.key, [](AccessPointRecord& updated) { updated.scope.reset(); });
    return json::object();
}

}  // namespace quoravin::services::s3control::access_points
