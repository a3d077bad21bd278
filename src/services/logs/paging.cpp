/*
 * Cuts lists into pages and ties each continuation token to the query that issued it. The
 * selecting overloads turn a request into the JSON members that choose its results, and scope
 * joins these with region and operation into one text. make_token and decode_token both wrap that
 * text through bound, so a token is read under the same terms it was issued under. list_page
 * drives the rest for plain lists: it checks the limit, reads the offset from the token, renders
 * the items and issues the next token. decode_key unpacks the three-part cursor that event
 * listings use in place of an offset.
 */
#include "services/logs/paging.hpp"

#include "models/aws/paging.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "services/logs/names.hpp"

namespace quoravin::services::logs {

namespace {

namespace shared = models::aws::paging;

// Built once on first use and shared by later calls. The texts are matched to the struct's members
// by position, so their order here must follow the struct.
const shared::Refusals& refusals() {
    static const shared::Refusals texts{
        invalid_parameter("Invalid pagination token"),
        invalid_parameter("Pagination token expired or belongs to another query"),
        invalid_parameter("Pagination offset no longer exists"), invalid_parameter("Invalid limit"),
        true};
    return texts;
}

// Issuing and reading both go through here, which keeps scope, clock and lifetime the same on both
// sides. The scope is copied into an owned string.
shared::Scope bound(std::string_view scope, std::int64_t now) {
    return {std::string(scope), {}, now, token_lifetime_ms};
}

}  // namespace

// The result has the shape ["us-east-1","DescribeQueries",{"status":"Complete"}]. Object members
// are kept sorted by name, so the order in which selecting adds them does not alter the text.
std::string scope(std::string_view region, std::string_view operation, nlohmann::json selecting) {
    return shared::scope_of({std::string(region), std::string(operation), std::move(selecting)});
}

namespace {

// Sets `name` to the member's value when it has one.
template <class T>
void put(nlohmann::json& out, const char* name, const Member<std::optional<T>>& member) {
    // An absent member leaves no key at all, so it gives another scope than a member that was sent
    // with a value.
    if (const auto& value = member.unchecked()) out[name] = *value;
}

void put(nlohmann::json& out, const char* name, const Selector& member) {
    if (member.text) out[name] = *member.text;
}

// A request that names no group adds nothing here.
void put_group(nlohmann::json& out, const GroupReference& group) {
    if (group.log_group_name_set) out["logGroupName"] = group.log_group_name.unchecked();
}

// The part that GetLogEvents and FilterLogEvents have in common. Their tokens still differ,
// because scope also holds the operation name.
nlohmann::json event_members(const EventRange& input) {
    auto out = nlohmann::json::object();
    put_group(out, input.group);
    put(out, "startTime", input.start_time);
    put(out, "endTime", input.end_time);
    put(out, "logStreamNamePrefix", input.log_stream_name_prefix);
    put(out, "filterPattern", input.filter_pattern);
    put(out, "unmask", input.unmask);
    return out;
}

}  // namespace

// A member that changes which items are listed, or their order, has to be put here. Left out, a
// token issued under one value of it would be accepted under another, and its offset would point
// into a different list.
nlohmann::json selecting(const DescribeLogGroups& input) {
    auto out = nlohmann::json::object();
    put(out, "includeLinkedAccounts", input.include_linked_accounts);
    put(out, "accountIdentifiers", input.account_identifiers);
    put(out, "logGroupNamePrefix", input.log_group_name_prefix);
    put(out, "logGroupNamePattern", input.log_group_name_pattern);
    put(out, "logGroupClass", input.log_group_class);
    put(out, "logGroupNames", input.log_group_names);
    return out;
}

nlohmann::json selecting(const DescribeLogStreams& input) {
    auto out = nlohmann::json::object();
    put_group(out, input.group);
    put(out, "logStreamNamePrefix", input.log_stream_name_prefix);
    // The sort order belongs to the scope because offset 50 means another stream once the order
    // changes.
    put(out, "orderBy", input.order_by);
    put(out, "descending", input.descending);
    return out;
}

// Nothing selects policies beyond region and operation. An explicit object is returned because a
// default JSON value is null, which would change the scope text.
nlohmann::json selecting(const DescribeResourcePolicies&) { return nlohmann::json::object(); }

nlohmann::json selecting(const DescribeQueries& input) {
    auto out = nlohmann::json::object();
    put(out, "status", input.status);
    put(out, "logGroupName", input.log_group_name);
    return out;
}

nlohmann::json selecting(const DescribeMetricFilters& input) {
    auto out = nlohmann::json::object();
    put(out, "logGroupName", input.log_group_name);
    put(out, "filterNamePrefix", input.filter_name_prefix);
    put(out, "metricName", input.metric_name);
    put(out, "metricNamespace", input.metric_namespace);
    return out;
}

nlohmann::json selecting(const GetLogEvents& input) {
    auto out = event_members(input);
    out["logStreamName"] = input.log_stream_name.unchecked();
    return out;
}

nlohmann::json selecting(const FilterLogEvents& input) {
    auto out = event_members(input);
    put(out, "interleaved", input.interleaved);
    put(out, "logStreamNames", input.log_stream_names);
    return out;
}

std::string make_token(std::string_view scope, nlohmann::json position, std::int64_t now) {
    return shared::issue(bound(scope, now), position);
}

nlohmann::json decode_token(std::string_view token, std::string_view scope, std::int64_t now) {
    auto position = shared::read(token, bound(scope, now), refusals());
    // Callers look members up by name, so an array or a bare number is refused as a malformed
    // token.
    if (!position.is_object()) throw refusals().malformed;
    return position;
}

std::tuple<std::int64_t, std::int64_t, std::uint64_t> decode_key(const nlohmann::json& cursor) {
    // The third number must not be negative, as it is returned unsigned. JSON may hold such a
    // number as signed or unsigned, so the sign is tested just for the signed form. [1000, 2000,
    // 7] passes and [1000, 2000, -1] is refused; elements after the third are ignored.
    if (!cursor.is_array() || cursor.size() < 3 || !models::json::integer_of(cursor[0]) ||
        !models::json::integer_of(cursor[1]) || !cursor[2].is_number_integer() ||
        (!cursor[2].is_number_unsigned() && cursor[2].get<std::int64_t>() < 0)) {
        throw invalid_parameter("Invalid pagination cursor");
    }
    return {cursor[0].get<std::int64_t>(), cursor[1].get<std::int64_t>(),
            cursor[2].get<std::uint64_t>()};
}

nlohmann::json list_page(std::size_t count, const std::function<nlohmann::json(std::size_t)>& item,
                         const PageRequest& asked, std::string_view listing,
                         std::string_view member, std::uint64_t maximum, std::int64_t now) {
    const auto& limit = *asked.limit;
    // The limit is judged before the token, so a request with both wrong reports the limit.
    if (limit && (*limit < 1 || *limit > maximum)) throw refusals().size;
    // Without a limit the maximum is also the page size.
    const std::uint64_t size = limit.value_or(maximum);
    std::uint64_t offset = 0;
    if (const auto& token = *asked.next_token) {
        const auto fields = decode_token(*token, listing, now);
        const auto found = fields.find("offset");
        if (found == fields.end() || !found->is_number_integer() ||
            (!found->is_number_unsigned() && found->get<std::int64_t>() < 0)) {
            throw invalid_parameter("Invalid pagination offset");
        }
        offset = found->get<std::uint64_t>();
        // An offset equal to count is accepted and gives an empty page. A larger one means the
        // list has shrunk since the token was issued.
        if (offset > count) throw refusals().past_end;
    }
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, count);
    auto page = nlohmann::json::array();
    for (auto index = offset; index < end; ++index) page.push_back(item(index));
    nlohmann::json out = nlohmann::json::object();
    out[std::string(member)] = std::move(page);
    // With 120 items and a size of 50, the pages start at 0, 50 and 100. The third holds 20 items
    // and gets no token, since 150 is not below 120.
    if (offset + size < count) {
        out["nextToken"] = make_token(listing, {{"offset", offset + size}}, now);
    }
    return out;
}

}  // namespace quoravin::services::logs
