#include "services/s3control/lens/operations.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "models/aws/paging.hpp"
#include "models/s3control/arns.hpp"
#include "models/s3control/lens_records.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/lens/validation.hpp"

namespace quoravin::services::s3control::lens {

using json = nlohmann::json;
using models::s3control::StorageLensConfigurationRecord;
using models::s3control::StorageLensGroupRecord;

namespace {

constexpr std::size_t max_name_bytes = 64;
constexpr std::size_t default_page = 100;
constexpr std::size_t max_page = 1'000;

// At most 64 bytes of ASCII letters, digits, "-" and "_".
bool valid_name(std::string_view name) {
    return name.size() <= max_name_bytes && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

// The request's tags, an empty list when it names none; a present `Tags` (null included) must
// pass `validate_tags`.
json request_tags(const json& input) {
    const json* found = models::aws::json_members::Members(input, member_rules).find("Tags");
    if (found == nullptr) return json::array();
    validate_tags(*found);
    return *found;
}

// The stored record at `key`; `no_record()` when there is none.
json stored(const ControlComponents& control, const std::string& key) {
    const auto state = control.snapshot();
    const json* record = state->find(Member::storage, key);
    if (!record) throw no_record();
    return *record;
}

// Removes the record at `key` in one transaction; `no_record()` when there is none.
json remove_record(ControlComponents& control, const std::string& key) {
    return control.transact([&](ControlComponents::Transaction& transaction, const Book&) {
        if (!transaction.state().find(Member::storage, key)) throw no_record();
        transaction.put(Member::storage, key, nullptr);
        return json::object();
    });
}

// Runs `change` on the configuration at `key` and stores it, in one transaction; `no_record()`
// when there is none.
json change_configuration(ControlComponents& control, const std::string& key,
                          const std::function<void(StorageLensConfigurationRecord&)>& change) {
    return control.transact([&](ControlComponents::Transaction& transaction, const Book&) {
        const json* record = transaction.state().find(Member::storage, key);
        auto changed = record ? StorageLensConfigurationRecord::from_json(*record) : std::nullopt;
        if (!changed) throw no_record();
        change(*changed);
        transaction.put(Member::storage, key, models::s3control::record(changed->to_json()));
        return json::object();
    });
}

// Whether a new record may join `storage` at `key`.
bool room_for(const ControlState& state, const std::string& key) {
    return state[Member::storage].size() < max_records || state.find(Member::storage, key);
}

json put_configuration(ControlComponents& control, const json& input, const std::string& region) {
    const auto id = text(input, "ConfigId");
    if (!valid_name(id)) throw invalid_request("Invalid configuration ID");
    json configuration = member(input, "StorageLensConfiguration");
    const json& enabled = member(configuration, "IsEnabled");
    if (member(configuration, "Id") != id || !enabled.is_boolean() ||
        !member(member(configuration, "AccountLevel"), "BucketLevel").is_object()) {
        throw invalid_request("Invalid Storage Lens configuration");
    }
    validate_configuration(configuration, control.account());
    StorageLensConfigurationRecord typed;
    typed.tags = request_tags(input);
    typed.arn = configuration_arn(region, control.account(), id);
    typed.region = region;
    configuration["StorageLensArn"] = typed.arn;
    typed.configuration = std::move(configuration);
    const auto key = configuration_key(region, id);
    auto record = models::s3control::record(typed.to_json());
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        if (!room_for(change.state(), key)) {
            throw AwsError("TooManyConfigurations", "Storage Lens quota exceeded", 429);
        }
        change.put(Member::storage, key, record);
        return json::object();
    });
}

// The key of the configuration the input's "ConfigId" names in `region`.
std::string configuration_of(const Call& call) {
    return configuration_key(call.region, text(call.input, "ConfigId"));
}

// The key of the group the input's "Name" names in `region`.
std::string group_of(const Call& call) { return group_key(call.region, text(call.input, "Name")); }

json write_group(ControlComponents& control, const json& input, const std::string& region,
                 bool create) {
    json group = member(input, "StorageLensGroup");
    const auto name = text(group, "Name");
    if (!valid_name(name)) throw invalid_request("Invalid group name");
    if (!create && member(input, "Name") != name) throw invalid_request("Group name mismatch");
    validate_filter(member(group, "Filter"), 0);
    const auto arn = group_arn(region, control.account(), name);
    group["StorageLensGroupArn"] = arn;
    auto tags = request_tags(input);
    const auto key = group_key(region, name);
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const json* existing = change.state().find(Member::storage, key);
        if (create && existing) throw AwsError("Conflict", "Group already exists", 409);
        if (!create && !existing) throw no_record();
        if (!room_for(change.state(), key)) {
            throw AwsError("TooManyConfigurations", "Group quota exceeded", 429);
        }
        StorageLensGroupRecord record;
        record.arn = arn;
        record.region = region;
        record.group = group;
        if (create) {
            record.tags = tags;
        } else if (const auto before = StorageLensGroupRecord::from_json(*existing)) {
            record.tags = before->tags;
        }
        change.put(Member::storage, key, models::s3control::record(record.to_json()));
        return json::object();
    });
}

// The start index a `NextToken` names among `count` items: a decimal offset, optionally after
// one "+", at most `count`.
std::size_t start_index(const json& token, std::size_t count) {
    if (!token.is_string()) return 0;
    static const AwsError invalid = invalid_request("Invalid token");
    return static_cast<std::size_t>(
        models::aws::paging::decimal_offset(token.get_ref<const std::string&>(), count, invalid));
}

std::size_t page_size(const json& max_results) {
    const auto given = non_negative(max_results);
    return given ? std::clamp<std::uint64_t>(*given, 1, max_page) : default_page;
}

json list_item(std::string_view kind, const json& record) {
    if (kind == "group") {
        const json& group = member(record, "group");
        return {{"Name", member(group, "Name")},
                {"StorageLensGroupArn", member(group, "StorageLensGroupArn")}};
    }
    const json& configuration = member(record, "config");
    return {{"Id", member(configuration, "Id")},
            {"StorageLensArn", member(configuration, "StorageLensArn")},
            {"HomeRegion", member(record, "Region")},
            {"IsEnabled", member(configuration, "IsEnabled")}};
}

}  // namespace

std::string configuration_key(std::string_view region, std::string_view id) {
    return std::string(region).append("/configuration/").append(id);
}

std::string group_key(std::string_view region, std::string_view name) {
    return std::string(region).append("/group/").append(name);
}

std::string configuration_arn(std::string_view region, std::string_view account,
                              std::string_view id) {
    return models::s3control::storage_lens_arn(region, account, id);
}

std::string group_arn(std::string_view region, std::string_view account, std::string_view name) {
    return models::s3control::storage_lens_group_arn(region, account, name);
}

std::vector<const json*> records_under(const ControlState& state, const std::string& prefix) {
    std::vector<const json*> out;
    const auto& records = state[Member::storage];
    // The records under a prefix are one run of keys from the prefix on.
    for (auto it = records.lower_bound(prefix);
         it != records.end() && std::string_view(it->first).starts_with(prefix); ++it) {
        if (it->second) out.push_back(it->second.get());
    }
    return out;
}

AwsError no_record() {
    return AwsError("NoSuchConfiguration", "Storage Lens record does not exist", 404);
}

json put_storage_lens_configuration(const Call& call) {
    return put_configuration(call.control, call.input, call.region);
}

json get_storage_lens_configuration(const Call& call) {
    return {{"StorageLensConfiguration", stored(call.control, configuration_of(call))["config"]}};
}

json delete_storage_lens_configuration(const Call& call) {
    return remove_record(call.control, configuration_of(call));
}

json list_storage_lens_configurations(const Call& call) {
    return lens_list(call.control, "configuration", "StorageLensConfigurationList", call.input,
                     call.region);
}

json get_configuration_tagging(const Call& call) {
    return {{"Tags", stored(call.control, configuration_of(call))["Tags"]}};
}

json put_configuration_tagging(const Call& call) {
    const auto key = configuration_of(call);
    const json& tags = member(call.input, "Tags");
    validate_tags(tags);
    return change_configuration(
        call.control, key, [&](StorageLensConfigurationRecord& record) { record.tags = tags; });
}

json delete_configuration_tagging(const Call& call) {
    return change_configuration(
        call.control, configuration_of(call),
        [](StorageLensConfigurationRecord& record) { record.tags = json::array(); });
}

json create_storage_lens_group(const Call& call) {
    return write_group(call.control, call.input, call.region, true);
}

json update_storage_lens_group(const Call& call) {
    return write_group(call.control, call.input, call.region, false);
}

json get_storage_lens_group(const Call& call) {
    return {{"StorageLensGroup", stored(call.control, group_of(call))["group"]}};
}

json delete_storage_lens_group(const Call& call) {
    return remove_record(call.control, group_of(call));
}

json list_storage_lens_groups(const Call& call) {
    return lens_list(call.control, "group", "StorageLensGroupList", call.input, call.region);
}

json lens_list(const ControlComponents& control, std::string_view kind, const char* list_member,
               const json& input, const std::string& region) {
    const auto prefix = std::string(region).append("/").append(kind).append("/");
    const auto state = control.snapshot();
    const auto run = records_under(*state, prefix);
    const auto count = run.size();
    const auto start = start_index(member(input, "NextToken"), count);
    const auto size = page_size(member(input, "MaxResults"));
    json items = json::array();
    for (auto at = start; at < count && at - start < size; ++at) {
        items.push_back(list_item(kind, *run[at]));
    }
    json out{{list_member, std::move(items)}};
    if (start + size < count) out["NextToken"] = models::aws::paging::decimal_token(start + size);
    return out;
}

}  // namespace quoravin::services::s3control::lens
