// CloudTrail LookupEvents over the audit journal, and the signed page tokens that carry a lookup
// from one page to the next.
#include "services/cloudtrail/event_history.hpp"

#include <algorithm>
#include <cmath>

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/digest.hpp"
#include "models/json/reader.hpp"
#include "services/observability/journal/record.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::cloudtrail {

namespace {

using nlohmann::json;

AwsError refusal(const char* code) { return invalid_history_request(code); }

namespace journal = observability::journal;
using journal::json_text;

using clock::millis;

// A missing member, a value that is not a string, or an `object` that is not an object counts as
// unequal instead of throwing, so event parts of any shape can be passed in.
bool text_equals(const json& object, const char* member, const std::string& value) {
    if (!object.is_object()) return false;
    auto it = object.find(member);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Expects `event` to be a JSON object, which `lookup` checks first. Each key reads its own member;
// a missing or wrongly typed member means no match.
bool matches(const json& event, const LookupAttribute& attribute) {
    const auto& key = attribute.key;
    const auto& value = attribute.value;
    if (key == "EventId") {
        // Either spelling of the identifier member is accepted.
        return text_equals(event, "eventID", value) || text_equals(event, "eventId", value);
    }
    if (key == "EventName") return text_equals(event, "eventName", value);
    if (key == "EventSource") return text_equals(event, "eventSource", value);
    if (key == "ReadOnly") {
        auto flag = event.find("readOnly");
        // The flag is compared as the word "true" or "false"; an event without a boolean
        // "readOnly" matches neither value.
        return flag != event.end() && flag->is_boolean() &&
               (flag->get<bool>() ? "true" : "false") == value;
    }
    auto identity = event.find("userIdentity");
    if (key == "Username") {
        return identity != event.end() && username(*identity) == value;
    }
    if (key == "AccessKeyId") {
        return identity != event.end() && text_equals(*identity, "accessKeyId", value);
    }
    auto resources = event.find("resources");
    // Any key not handled above ends here, and all but "ResourceName" are compared as a resource
    // type, so a new key needs its own branch before this line.
    const char* member = key == "ResourceName" ? "ResourceName" : "ResourceType";
    if (resources != event.end() && resources->is_array()) {
        for (const auto& resource : *resources) {
            if (text_equals(resource, member, value)) return true;
        }
    }
    // A resource name can also match the workload ARN in the event's "quoravin" member, even when
    // "resources" lists nothing: {"workload": {"arn": "w"}} is found under "w".
    if (key == "ResourceName") {
        auto extension = event.find("quoravin");
        if (extension != event.end() && extension->is_object()) {
            auto workload = extension->find("workload");
            return workload != extension->end() && text_equals(*workload, "arn", value);
        }
    }
    return false;
}

// The JSON library stores integers as signed or unsigned, and both are accepted here. A negative
// value, a float such as 5.0 or a missing member gives nothing, which `lookup` turns into a token
// refusal.
std::optional<std::uint64_t> unsigned_member(const json& payload, const char* name) {
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// Unsigned storage is checked against INT64_MAX before the cast, so a larger number gives nothing
// rather than wrapping to a negative time.
std::optional<std::int64_t> signed_member(const json& payload, const char* name) {
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
}

// A record that may earn a place on the page. `text` and `event` stay empty until the record has
// passed the checks on time, cursor and rank, which need neither.
struct Candidate {
    std::int64_t time_ms;
    std::uint64_t sequence;
    std::string id;
    std::string text;  // the event's compact JSON, as stored
    json event;
};

// Builds one entry of the reply. Name, source and resources become null when the event lacks them,
// while "AccessKeyId" and "Username" are left out. The time turns from milliseconds into
// fractional seconds: 1'799'996'401'500 becomes 1'799'996'401.5.
json listed_event(const Candidate& candidate) {
    const auto& event = candidate.event;
    json out = {
        {"CloudTrailEvent", candidate.text},
        {"EventId", candidate.id},
        {"EventName", event.value("eventName", json(nullptr))},
        {"EventSource", event.value("eventSource", json(nullptr))},
        {"EventTime", static_cast<double>(candidate.time_ms) / 1000.0},
        {"ReadOnly", event.contains("readOnly") && event["readOnly"].is_boolean() &&
                             event["readOnly"].get<bool>()
                         ? "true"
                         : "false"},
        {"Resources", event.value("resources", json(nullptr))},
    };
    auto identity = event.find("userIdentity");
    if (identity != event.end()) {
        if (identity->is_object()) {
            auto key = identity->find("accessKeyId");
            if (key != identity->end() && key->is_string()) out["AccessKeyId"] = *key;
        }
        if (auto name = username(*identity)) out["Username"] = *name;
    }
    return out;
}

}  // namespace

AwsError invalid_history_request(std::string_view code) {
    return AwsError(std::string(code), "Invalid CloudTrail history request", 400);
}

std::optional<std::string> username(const json& user_identity) {
    if (!user_identity.is_object()) return std::nullopt;
    auto name = user_identity.find("userName");
    if (name != user_identity.end() && name->is_string() &&
        !name->get_ref<const std::string&>().empty()) {
        return name->get<std::string>();
    }
    auto type = user_identity.find("type");
    auto arn = user_identity.find("arn");
    if (type != user_identity.end() && *type == "AssumedRole" && arn != user_identity.end() &&
        arn->is_string()) {
        const auto& text = arn->get_ref<const std::string&>();
        auto slash = text.rfind('/');
        // "arn:aws:sts::1:assumed-role/r/session-7" gives "session-7"; an ARN without a slash is
        // returned whole.
        return slash == std::string::npos ? text : text.substr(slash + 1);
    }
    return std::nullopt;
}

// `hub_` is declared before `key_` in the class and so is initialised first; the key's initialiser
// depends on that order.
EventHistory::EventHistory(std::shared_ptr<const observability::Observability> hub)
    : hub_(std::move(hub)), key_(models::digest::sha256(hub_->ids()->uuid())) {}

// Returns a copy made under the lock, so a lookup reads and issues its tokens under one key even
// if `set_key` runs meanwhile.
std::array<unsigned char, 32> EventHistory::key() const {
    std::lock_guard lock(key_mutex_);
    return key_;
}

void EventHistory::set_key(const std::array<unsigned char, 32>& key) {
    std::lock_guard lock(key_mutex_);
    key_ = key;
}

void EventHistory::set_lookups_per_second(std::uint32_t count) {
    std::lock_guard lock(throttle_mutex_);
    // Zero is raised to 1, since a limit of zero would refuse every lookup.
    lookups_per_second_ = std::max<std::uint32_t>(count, 1);
}

// Validates the input, opens the page token if there is one, counts the call against the throttle,
// then walks the journal from the newest record down and keeps the best matches. No state is held
// between pages: the token carries the position, and each page walks again from the same cutoff.
json EventHistory::lookup(std::string_view region_name, const LookupEvents& input) const {
    const auto& records = hub_->journal();
    // Called for its refusal of a region that the hub does not serve. It runs before the throttle,
    // so unknown names never add entries to the throttle map.
    hub_->regions().resolve(region_name);
    const std::string region(region_name);
    const std::int64_t now = millis(hub_->clock()->now());

    // Input members hold their refusal until they are read, so the order of reads from here down
    // to the token decides which fault is reported when a call has several.
    if (const auto* refused = input.event_category.refusal()) throw *refused;
    const std::size_t max_results = input.max_results->value_or(50);

    std::int64_t start = input.start_time->value_or(now - history_window_ms);
    std::int64_t end = input.end_time->value_or(now);
    if (start > end) throw refusal("InvalidTimeRangeException");

    const auto& attribute = *input.lookup_attribute;

    const auto& scope_given = input.scope;
    // The digest ties a token to the account, the region and the request's scope values. A token
    // sent with others fails the check in `paging::read`.
    const json scope_values = json::array(
        {hub_->account(), region, scope_given[0], scope_given[1], scope_given[2], nullptr});
    const auto scope = models::digest::sha256_hex(json_text(scope_values));

    const auto& token = *input.next_token;

    // On a first page the cutoff is the newest record at this moment. Later pages take it from the
    // token, so events appended between pages do not enter the listing.
    std::uint64_t cutoff = records->reads().newest_sequence();

    // Tokens are sealed with the token key and expire a day after they are issued.
    const auto key = this->key();
    // `sealed` views the bytes of the local `key` without copying them, so `key` must outlive it,
    // up to the issue of the next token.
    const models::aws::paging::Scope sealed{
        scope, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), now,
        token_lifetime_ms};
    std::optional<std::pair<std::int64_t, std::uint64_t>> cursor;  // (time, sequence)
    if (token) {
        // The same error fills all four refusal slots, so the caller cannot tell from the reply
        // why a token was turned down.
        const auto invalid = refusal("InvalidNextTokenException");
        const auto payload =
            models::aws::paging::read(*token, sealed, {invalid, invalid, invalid, invalid});
        if (!payload.is_object()) throw invalid;
        auto token_cutoff = unsigned_member(payload, "cutoff");
        if (!token_cutoff) throw refusal("InvalidNextTokenException");
        cutoff = *token_cutoff;
        auto token_end = signed_member(payload, "end");
        if (!token_end) throw refusal("InvalidNextTokenException");
        // The first page's end replaces the one computed above, which defaults to the present and
        // would otherwise move on with each page.
        end = *token_end;
        auto sequence = unsigned_member(payload, "cursorSequence");
        // The cursor's record must still be held by the journal; otherwise the token is refused
        // rather than continued from a gap.
        if (!sequence || !records->reads().holds(*sequence))
            throw refusal("InvalidNextTokenException");
        auto time = signed_member(payload, "cursorTime");
        if (!time) throw refusal("InvalidNextTokenException");
        cursor = std::pair{*time, *sequence};
    }

    {
        // Counting comes after all input and token checks, so a refused request uses up none of
        // the region's allowance.
        std::lock_guard lock(throttle_mutex_);
        auto& [second, count] = lookup_throttle_[region];
        const std::int64_t current = now / 1000;
        // The count restarts at each whole epoch second rather than over a sliding window: calls
        // at 1'800'000'000'999 ms and 1'800'000'001'000 ms fall in different seconds. A region
        // seen for the first time starts from a zero pair.
        if (second != current) {
            second = current;
            count = 0;
        }
        if (static_cast<std::uint32_t>(count) >= lookups_per_second_) {
            throw AwsError("ThrottlingException",
                           "LookupEvents permits two requests per second per account and region",
                           400);
        }
        ++count;
    }

    // An older start is accepted but raised to the edge of the window: asking for 100 days back
    // searches 90.
    const std::int64_t earliest = std::max(start, now - history_window_ms);
    // Texts that an event matching the lookup must contain: checked before any parse, so that
    // only likely candidates are parsed.
    std::vector<std::string> needles = {R"("managementEvent":true)",
                                        R"("awsRegion":)" + json_text(json(region))};
    if (attribute) {
        // The value's escaped text without its quotes: a user name may be the tail of an ARN.
        const auto quoted = json_text(json(attribute->value));
        // "ReadOnly" is a bare JSON word in the event, so its needle includes the member name.
        // Other values are searched in escaped form, as in the stored text: a"b is looked for as
        // a\"b.
        needles.push_back(attribute->key == "ReadOnly" ? R"("readOnly":)" + attribute->value
                                                       : quoted.substr(1, quoted.size() - 2));
    }
    // The page plus one (to know whether a next page exists), best first: newest time, then
    // highest sequence.
    const std::size_t wanted = max_results + 1;
    auto ranks_before = [](const Candidate& a, const Candidate& b) {
        if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
        return a.sequence > b.sequence;
    };
    // Sorted by `ranks_before`, and never longer than `wanted` once a callback returns.
    std::vector<Candidate> kept;
    // In this callback, returning false ends the walk and returning true moves on to the next
    // record.
    records->reads().newest_first(cutoff, [&](const journal::StoredRecord& record,
                                              std::int64_t latest) {
        // Every record from here down has an event time of at most `latest` and a lower
        // sequence than those kept, so none can outrank a full page's last.
        if (latest < earliest) return false;
        if (kept.size() == wanted && latest <= kept.back().time_ms) return false;
        if (record.intent() || record.kind() != "audit" || !record.event_time_ms()) return true;
        const auto t = *record.event_time_ms();
        if (t < earliest || t > end) return true;
        // Keeps what ranks strictly after the last event shown. An event with the cursor's own
        // time passes if its sequence is lower, so a run of equal times can be split across pages
        // without loss or repeats.
        if (cursor &&
            !(t < cursor->first || (t == cursor->first && record.sequence() < cursor->second))) {
            return true;
        }
        Candidate candidate{t, record.sequence(), record.id(), {}, json()};
        // Rank is tested before the payload text is fetched, so a record that cannot make the page
        // costs no text search or parse.
        if (kept.size() == wanted && !ranks_before(candidate, kept.back())) return true;
        auto text = record.payload_text();
        for (const auto& needle : needles) {
            if (text.find(needle) == std::string::npos) return true;
        }
        auto event = models::json::parse(text, {.max_depth = models::json::record_depth});
        if (!event.is_object()) return true;
        // The needles may have matched inside a nested member or a string, so the parsed top-level
        // members decide.
        auto management = event.find("managementEvent");
        if (management == event.end() || *management != true) return true;
        if (!text_equals(event, "awsRegion", region)) return true;
        if (attribute && !matches(event, *attribute)) return true;
        candidate.text = std::move(text);
        candidate.event = std::move(event);
        // The move here is just a cast; `candidate` is emptied inside `insert`, after
        // `upper_bound` has compared it, whichever argument is evaluated first.
        kept.insert(std::upper_bound(kept.begin(), kept.end(), candidate, ranks_before),
                    std::move(candidate));
        if (kept.size() > wanted) kept.pop_back();
        return true;
    });

    json events = json::array();
    const auto shown = std::min(max_results, kept.size());
    for (std::size_t i = 0; i < shown; ++i) events.push_back(listed_event(kept[i]));
    json reply = {{"Events", std::move(events)}};
    // The extra candidate proves that another page exists but is not shown. With a page size of 1
    // and four matches, two are kept, the first is shown and becomes the cursor, and the next page
    // begins with the second. `shown` equals the page size here, which is at least 1, so the index
    // is valid.
    if (kept.size() > shown) {
        const auto& last = kept[shown - 1];
        reply["NextToken"] = models::aws::paging::issue(sealed, {{"cursorSequence", last.sequence},
                                                                 {"cursorTime", last.time_ms},
                                                                 {"cutoff", cutoff},
                                                                 {"end", end}});
    }
    return reply;
}

}  // namespace quoravin::services::cloudtrail
