/*
 * Reads single settings out of a request and checks them against their rules. Most decoders return
 * a Checked value: they read the member through DynamoInput, let gather or add collect the
 * violations in a fixed order, and fill in the value only if none was found. An absent optional
 * structure gives an empty result without violations. The item request helpers at the end instead
 * add to a list owned by the caller, and distinct_names throws.
 */
#include "routes/dynamodb/decode/members.hpp"

#include <fmt/format.h>

#include <set>
#include <string>

#include "models/dynamodb/messages.hpp"

namespace quoravin::routes::dynamodb::decode::members {

namespace table = models::dynamodb::table;
namespace streams = models::dynamodb::streams;

namespace {

// Extends a violation path by one step: `tags.1.member` and `key` give `tags.1.member.key`.
std::string join(std::string_view path, std::string_view member) {
    return fmt::format("{}.{}", path, member);
}

}  // namespace

// The caller supplies the path because the setting can sit under different members. No text is
// accepted and gives no value.
Checked<std::optional<BillingMode>> billing_mode_at(const DynamoInput& input,
                                                    std::string_view member,
                                                    std::string_view path) {
    return optional<BillingMode>(input.text(member), path, {"PROVISIONED", "PAY_PER_REQUEST"},
                                 models::dynamodb::parse<table::BillingMode>);
}

Checked<std::optional<Throughput>> throughput_member(const DynamoInput& input,
                                                     std::string_view member,
                                                     std::string_view path) {
    auto structure = input.structure(member, "ProvisionedThroughput");
    if (!structure) return {};
    // Write is handled before read, and the gather calls below keep that order. With both units at
    // 0, the violation for write comes first.
    auto write = capacity(structure->long_integer("WriteCapacityUnits"),
                          join(path, "writeCapacityUnits"));
    auto read = capacity(structure->long_integer("ReadCapacityUnits"),
                         join(path, "readCapacityUnits"));
    Checked<std::optional<Throughput>> out;
    const auto write_units = gather(out.violations, std::move(write));
    const auto read_units = gather(out.violations, std::move(read));
    // Throughput takes read first, the reverse of the order used above. Both are plain integers,
    // so swapping them would still compile.
    if (out.ok()) out.value = Throughput{read_units, write_units};
    return out;
}

// The number is returned even when it breaks the minimum, so callers have to check the violations
// before using it. A 1 passes; a 0 comes back as 0 with a violation.
Checked<std::int64_t> capacity(std::optional<std::int64_t> value, std::string_view path) {
    if (!value) return {0, {models::violations::null(path)}};
    return {*value, models::violations::at_least(*value, path, 1)};
}

// Passes on a structure without limits as a record with both fields unset, where on_demand_member
// would drop it. Merging the two would lose that difference.
std::optional<OnDemandThroughput> on_demand_update(const DynamoInput& input) {
    auto structure = input.structure("OnDemandThroughput", "OnDemandThroughput");
    if (!structure) return std::nullopt;
    OnDemandThroughput out;
    out.max_read_request_units = structure->long_integer("MaxReadRequestUnits");
    out.max_write_request_units = structure->long_integer("MaxWriteRequestUnits");
    return out;
}

std::optional<OnDemandThroughput> on_demand_member(const DynamoInput& input,
                                                   std::string_view member) {
    auto structure = input.structure(member, "OnDemandThroughput");
    if (!structure) return std::nullopt;
    OnDemandThroughput out;
    out.max_read_request_units = structure->long_integer("MaxReadRequestUnits");
    out.max_write_request_units = structure->long_integer("MaxWriteRequestUnits");
    // Tests whether the limits are present, not what they are: a limit of 0 counts as given and
    // keeps the structure.
    if (!out.max_read_request_units && !out.max_write_request_units) return std::nullopt;
    return out;
}

Checked<std::optional<StreamSpecification>> stream(const DynamoInput& input) {
    auto structure = input.structure("StreamSpecification", "StreamSpecification");
    if (!structure) return {};
    Checked<std::optional<StreamSpecification>> out;
    const auto enabled = structure->boolean("StreamEnabled");
    // Does not return here, so a bad view type in the same structure is reported together with the
    // missing flag.
    if (!enabled)
        out.violations.push_back(models::violations::null("streamSpecification.streamEnabled"));
    const auto view = gather(
        out.violations,
        optional<streams::StreamViewType>(
            structure->text("StreamViewType"), "streamSpecification.streamViewType",
            {"NEW_IMAGE", "OLD_IMAGE", "NEW_AND_OLD_IMAGES", "KEYS_ONLY"},
            models::dynamodb::parse<streams::StreamViewType>));
    // Reading `enabled` relies on the check above: if it were absent, there would be a violation
    // and this branch would not run.
    if (out.ok()) out.value = StreamSpecification{*enabled, view};
    return out;
}

Checked<std::optional<SseSettings>> sse_at(const DynamoInput& input, std::string_view member,
                                                std::string_view path) {
    auto structure = input.structure(member, "SSESpecification");
    if (!structure) return {};
    Checked<std::optional<SseSettings>> out;
    if (auto type = structure->text("SSEType")) {
        // Called for any word given, not just after a failed parse, so it depends on enumerated
        // yielding nothing for a listed word. The type is checked but not kept in the settings.
        out.violations =
            models::violations::enumerated(*type, join(path, "sSEType"), {"AES256", "KMS"});
    }
    SseSettings sse;
    // Read even after a bad type, so a wrong JSON type here is thrown before that violation can be
    // returned. A missing flag counts as false.
    sse.enabled = structure->boolean("Enabled").value_or(false);
    sse.kms_master_key_id = structure->text("KMSMasterKeyId");
    if (out.ok()) out.value = std::move(sse);
    return out;
}

Checked<std::optional<TableClass>> table_class(const DynamoInput& input) {
    return optional<TableClass>(input.text("TableClass"), "tableClass",
                                {"STANDARD", "STANDARD_INFREQUENT_ACCESS"},
                                models::dynamodb::parse<table::TableClass>);
}

Checked<std::optional<std::vector<Tag>>> tags(const DynamoInput& input) {
    auto elements = input.structures("Tags", "Tag");
    // Separates a missing list, which has no value, from an empty one, which gives an empty
    // vector.
    if (!elements) return {};
    std::vector<Checked<Tag>> decoded;
    for (std::size_t n = 0; n < elements->size(); ++n) {
        decoded.push_back(tag((*elements)[n], n + 1));
    }
    auto list = all<Tag>({}, std::move(decoded));
    // Wraps the plain vector in an optional. After a violation the optional holds an empty vector
    // rather than nothing, so callers must look at the violations to tell failure from an empty
    // list.
    return {std::move(list.value), std::move(list.violations)};
}

// `n` counts from 1 and appears in the paths. Key and value are judged independently, so one tag
// can contribute violations for both, the key's first.
Checked<Tag> tag(const DynamoInput& element, std::size_t n) {
    const auto prefix = fmt::format("tags.{}.member", n);
    const auto key_path = join(prefix, "key");
    const auto value_path = join(prefix, "value");
    auto key = element.text("Key");
    auto value = element.text("Value");
    Checked<Tag> out;
    if (!key) {
        out.violations.push_back(models::violations::null(key_path));
    } else {
        models::violations::add(out.violations, models::violations::length(*key, key_path, 1, 128));
    }
    if (!value) {
        out.violations.push_back(models::violations::null(value_path));
    } else {
        // The lower bound is 0, so an empty value is allowed although an empty key is not.
        models::violations::add(out.violations,
                                models::violations::length(*value, value_path, 0, 256));
    }
    // Both texts are present at this point, since an absent one would have left a violation.
    if (out.ok()) out.value = Tag{std::move(*key), std::move(*value)};
    return out;
}

// A text outside 1 to 255 is still returned next to its violation; callers use it only after
// checking.
Checked<AttributeName> attribute_name(const std::optional<std::string>& text,
                                      std::string_view path) {
    if (!text) return {{}, {models::violations::null(path)}};
    return {*text, models::violations::length(*text, path, 1, 255)};
}

namespace {

// These lists supply the wording of the violations. Which words are accepted is decided in the
// functions below, so a new word has to be added in both places.
const std::vector<std::string_view> capacity_words{"INDEXES", "TOTAL", "NONE"};
const std::vector<std::string_view> metrics_words{"SIZE", "NONE"};

}  // namespace

// A refused word also returns NONE, so the result alone does not reveal the error; the caller has
// to look at `found`.
ReturnCapacity return_capacity(const DynamoInput& input, Violations& found) {
    const std::optional<std::string> word = input.text("ReturnConsumedCapacity");
    if (!word) return ReturnCapacity::NONE;
    if (auto mode = models::dynamodb::parse<ReturnCapacity>(*word)) return *mode;
    models::violations::add(
        found, models::violations::enumerated(*word, "returnConsumedCapacity", capacity_words));
    return ReturnCapacity::NONE;
}

bool return_metrics(const DynamoInput& input, Violations& found) {
    const std::optional<std::string> word = input.text("ReturnItemCollectionMetrics");
    if (!word || *word == "NONE") return false;
    if (*word == "SIZE") return true;
    models::violations::add(
        found, models::violations::enumerated(*word, "returnItemCollectionMetrics", metrics_words));
    // The same result as for NONE; only the entry in `found` marks the word as refused.
    return false;
}

std::vector<AttributeName> distinct_names(const std::vector<std::string>& names) {
    // Holds views into `names`, which avoids copying and is valid because the vector outlives the
    // set and is not changed.
    std::set<std::string_view> seen;
    for (const auto& name : names) {
        // Insertion reports false for a name already seen, so `a, b, a` throws at the third name,
        // with `a` in the error.
        if (!seen.insert(name).second) {
            throw models::dynamodb::messages::duplicate_attribute_name(name);
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace quoravin::routes::dynamodb::decode::members
