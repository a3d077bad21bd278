// A bucket's lifecycle configuration read into rules: the document reader with its refusals, the
// filter test, storage-class ranks and the due rule the lifecycle pass decides by. Stateless
// functions over values the caller owns; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::lifecycle {

// A whole UTC second; lifecycle dates are always midnight. Wider than an object's `Instant`, so
// every four-digit year reads.
using Date = std::chrono::sys_seconds;

inline constexpr std::size_t max_rules = 1000;

struct Filter {
    std::string prefix;  // empty covers every key
    std::vector<models::s3::Tag> tags;  // distinct keys, document order
    std::optional<std::uint64_t> object_size_greater_than;
    std::optional<std::uint64_t> object_size_less_than;

    bool operator==(const Filter&) const = default;
    // The key begins with `prefix`, every tag is among the object's with the same value, and
    // the size lies strictly between the bounds that are set.
    bool matches(std::string_view key, const models::s3::Object& object) const;
};

// One `Transition` (current versions) or `NoncurrentVersionTransition`. Exactly one of `days`
// and `date`; a noncurrent transition never has a date.
struct Transition {
    std::optional<std::int64_t> days;
    std::optional<Date> date;
    std::string storage_class;  // never "STANDARD"
    std::uint32_t newer_noncurrent_versions = 0;  // 0 when absent; noncurrent only
};

// An enabled rule. `ID` and `Status` are checked while reading and not kept.
struct Rule {
    Filter filter;
    std::optional<std::int64_t> expiration_days;
    std::optional<Date> expiration_date;
    bool expired_object_delete_marker = false;
    std::optional<std::int64_t> noncurrent_days;
    std::optional<std::uint32_t> newer_noncurrent_versions;
    std::optional<std::int64_t> abort_days;
    bool aborts = false;  // the rule has an `AbortIncompleteMultipartUpload`
    std::vector<Transition> transitions;
    std::vector<Transition> noncurrent_transitions;
};

// One version found due for expiry, and whether it was the key's current one when found.
struct Candidate {
    std::string bucket;
    std::string key;
    std::string blob;
    std::optional<std::string> version_id;
    bool current = false;
};

// "MalformedXML" "Invalid lifecycle configuration" (400): every refusal of the reader.
models::error::AwsError invalid();

// The enabled rules of a stored or requested `LifecycleConfiguration`, in document order. Throws
// `invalid()` for any broken rule (not UTF-8 or not XML included), and the transition reader's
// "InvalidStorageClass". Nothing partial is returned.
std::vector<Rule> rules(std::string_view document);
// `rules` for its refusals only.
void validate(std::string_view document);

// The transition element read by the rules of its kind (`noncurrent` for
// `NoncurrentVersionTransition`). Throws `invalid()` and "InvalidStorageClass".
Transition transition(const pugi::xml_node& element, bool noncurrent);

// 0 for "STANDARD" and unknown texts, 1 "STANDARD_IA" up to 6 "DEEP_ARCHIVE".
std::uint8_t rank(std::string_view storage_class);

// Whether an action is due at `now`: from `date` on when given and passed; else from the UTC
// midnight after reference + `days` days (a result that is itself midnight moves a day on).
bool due(models::s3::Instant reference, std::optional<std::int64_t> days,
         std::optional<Date> date, models::s3::Instant now);
// The first UTC second (since the epoch) at which `due` holds for these arguments, none when it
// never does; `due` is true exactly when `second_of(now)` is at or past it.
std::optional<std::int64_t> due_at(models::s3::Instant reference,
                                   std::optional<std::int64_t> days, std::optional<Date> date);
// The whole UTC second `now` falls in, since the epoch.
std::int64_t second_of(models::s3::Instant now);

// Element readers shared by `rules` and `transition`. A child "has a value" when its first child
// node is character data; the readers treat one without as absent.
std::optional<std::string_view> field(const pugi::xml_node& node, std::string_view name);
pugi::xml_node section(const pugi::xml_node& node, std::string_view name);
// Every element child is among `accepted`, and only those in `repeatable` occur twice.
void children(const pugi::xml_node& node, const std::vector<std::string_view>& accepted,
              const std::vector<std::string_view>& repeatable);
std::optional<std::int64_t> integer(const pugi::xml_node& node, std::string_view name,
                                    std::int64_t minimum, std::int64_t maximum);
std::optional<std::int64_t> number(const pugi::xml_node& node, std::string_view section_name,
                                   std::string_view field_name);
std::optional<std::uint64_t> size(const pugi::xml_node& node, std::string_view name);
std::optional<Date> date(const pugi::xml_node& node);
std::vector<models::s3::Tag> tags(const pugi::xml_node& node);

}  // namespace quoravin::services::s3::lifecycle
