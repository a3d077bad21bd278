/*
 * Stores, reads, lists, tags and removes Storage Lens configurations and groups. Both kinds live
 * in one member of the control state and are told apart by their keys,
 * "<region>/configuration/<id>" and "<region>/group/<name>". The public operations build a key and
 * pass it to shared helpers: reads work on a snapshot, while writes make their existence and quota
 * checks in the same transaction as the change. Request documents are validated before that
 * transaction starts. Both listings end in lens_list, which pages by offset through the keys under
 * one prefix.
 */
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
// Applies when a request gives no page size; max_page is the ceiling to which larger requests are
// cut rather than refused.
constexpr std::size_t default_page = 100;
constexpr std::size_t max_page = 1'000;

// At most 64 bytes of ASCII letters, digits, "-" and "_".
bool valid_name(std::string_view name) {
    // Explicit ranges give the same answer under any locale, and bytes above 127 fail whether char
    // is signed or not.
    return name.size() <= max_name_bytes && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

// The request's tags, an empty list when it names none.
json request_tags(const Given<json>& tags) { return tags ? **tags : json::array(); }

// The stored record at `key`; `no_record()` when there is none.
json stored(const ControlComponents& control, const std::string& key) {
    // The snapshot is held in a local because record points into it; the return then hands out a
    // copy that no longer depends on it.
    const auto state = control.snapshot();
    const json* record = state->find(Member::storage, key);
    if (!record) throw no_record();
    return *record;
}

// Removes the record at `key` in one transaction; `no_record()` when there is none.
json remove_record(ControlComponents& control, const std::string& key) {
    return control.transact([&](ControlComponents::Transaction& transaction, const Book&) {
        // Checked inside the transaction, so the record found is the one removed. A second delete
        // of the same key ends in the error.
        if (!transaction.state().find(Member::storage, key)) throw no_record();
        // Putting a null record is what removes the key.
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
        // A stored record that cannot be read into the typed form is treated like a missing one,
        // so change runs only on a complete record.
        auto changed = record ? StorageLensConfigurationRecord::from_json(*record) : std::nullopt;
        if (!changed) throw no_record();
        change(*changed);
        // The whole record is written back from the typed copy, not just the part that changed. If
        // change throws, this line is not reached and nothing is put.
        transaction.put(Member::storage, key, models::s3control::record(changed->to_json()));
        return json::object();
    });
}

// Whether a new record may join `storage` at `key`.
bool room_for(const ControlState& state, const std::string& key) {
    // The size covers configurations and groups of all regions together, since they share this
    // member. At the limit a new key is refused, but replacing a stored one still passes because
    // it does not add to the size.
    return state[Member::storage].size() < max_records || state.find(Member::storage, key);
}

json put_configuration(ControlComponents& control, const PutStorageLensConfiguration& input,
                       const std::string& region) {
    const auto& id = *input.config_id;
    if (!valid_name(id)) throw invalid_request("Invalid configuration ID");
    // A copy, because the ARN is written into the document before it is stored.
    json configuration = input.storage_lens_configuration;
    const json& enabled = member(configuration, "IsEnabled");
    // The document has to repeat the ID the request names and carry an object at
    // AccountLevel.BucketLevel. Only the type of IsEnabled is checked, so false is as valid as
    // true.
    if (member(configuration, "Id") != id || !enabled.is_boolean() ||
        !member(member(configuration, "AccountLevel"), "BucketLevel").is_object()) {
        throw invalid_request("Invalid Storage Lens configuration");
    }
    validate_configuration(configuration, control.account());
    StorageLensConfigurationRecord typed;
    // The record is built anew from the request, so replacing a configuration also replaces its
    // tags: a request without tags leaves an empty list, whatever was stored before.
    typed.tags = request_tags(input.tags);
    typed.arn = configuration_arn(region, control.account(), id);
    typed.region = region;
    // Overwrites any ARN the request carried, so the document and the record agree. This comes
    // after validation, which therefore sees the document as it was sent.
    configuration["StorageLensArn"] = typed.arn;
    typed.configuration = std::move(configuration);
    const auto key = configuration_key(region, id);
    auto record = models::s3control::record(typed.to_json());
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        // Tested against the transaction's own state, so the quota decision and the put refer to
        // the same set of records.
        if (!room_for(change.state(), key)) {
            throw AwsError("TooManyConfigurations", "Storage Lens quota exceeded", 429);
        }
        change.put(Member::storage, key, record);
        return json::object();
    });
}

// The key of the configuration `id` names in `region`.
std::string configuration_of(const std::string& region, const Text& id) {
    return configuration_key(region, *id);
}

// The key of the group `name` names in `region`.
std::string group_of(const std::string& region, const Text& name) {
    return group_key(region, *name);
}

// A creation (no `path_name`) or an update of the group the path names.
json write_group(ControlComponents& control, json group, const Given<json>& given_tags,
                 const std::string& region, bool create,
                 const std::optional<std::string>& path_name = std::nullopt) {
    const auto name = text(group, "Name");
    if (!valid_name(name)) throw invalid_request("Invalid group name");
    // An update cannot rename a group, because the name in the body forms the key and has to equal
    // the one in the path. An absent path name equals no name, so an update without one is refused
    // too.
    if (!create && path_name != name) throw invalid_request("Group name mismatch");
    validate_filter(member(group, "Filter"), 0);
    const auto arn = group_arn(region, control.account(), name);
    // Replaces any ARN in the request. Group selections in measurements compare against this
    // stored value.
    group["StorageLensGroupArn"] = arn;
    auto tags = request_tags(given_tags);
    const auto key = group_key(region, name);
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const json* existing = change.state().find(Member::storage, key);
        if (create && existing) throw AwsError("Conflict", "Group already exists", 409);
        // Past these two checks, existing is null exactly when creating; the dereference in the
        // update branch relies on that.
        if (!create && !existing) throw no_record();
        // Only a creation can fail here, since an update's key is already stored and room_for
        // accepts it.
        if (!room_for(change.state(), key)) {
            throw AwsError("TooManyConfigurations", "Group quota exceeded", 429);
        }
        StorageLensGroupRecord record;
        record.arn = arn;
        record.region = region;
        record.group = group;
        // Only a creation takes the request's tags. An update ignores them and carries over the
        // stored ones, so that changing a filter does not lose the tags.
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
std::size_t start_index(const std::optional<std::string>& token, std::size_t count) {
    if (!token) return 0;
    // Built once, on the first call that has a token, and handed to the parser as the error for a
    // token it does not accept.
    static const AwsError invalid = invalid_request("Invalid token");
    return static_cast<std::size_t>(models::aws::paging::decimal_offset(*token, count, invalid));
}

// An absent size gives 100, 0 becomes 1 and 5,000 becomes 1,000. The minimum of 1 keeps paging
// moving: with a size of 0 the next token would equal the current one.
std::size_t page_size(const std::optional<std::uint64_t>& given) {
    return given ? std::clamp<std::uint64_t>(*given, 1, max_page) : default_page;
}

// Builds the short form shown in listings. A kind other than "group" is read as a configuration,
// whose home region comes from the record itself and not from the stored document.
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

// The region comes first, so one region's configurations are adjacent in key order. lens_list
// spells out the same layout for its prefix, and the two must change together.
std::string configuration_key(std::string_view region, std::string_view id) {
    return std::string(region).append("/configuration/").append(id);
}

// Both lens_list and the group selection of the measurement search by this "/group/" layout, so a
// change here has to be made there as well.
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

// The pointers are borrowed from state, so a caller has to hold its snapshot for as long as it
// uses them. They come in key order, which gives listings their order. The prefix should end in
// "/", as otherwise the keys of a longer region or kind with the same beginning would be included.
std::vector<const json*> records_under(const ControlState& state, const std::string& prefix) {
    std::vector<const json*> out;
    const auto& records = state[Member::storage];
    // The records under a prefix are one run of keys from the prefix on.
    for (auto it = records.lower_bound(prefix);
         it != records.end() && std::string_view(it->first).starts_with(prefix); ++it) {
        // Entries without a record are left out, so they do not count towards listing offsets.
        if (it->second) out.push_back(it->second.get());
    }
    return out;
}

// Returned rather than thrown, so that each caller's own throw shows where control ends.
// Configurations and groups share it, so a missing group gives the same error code.
AwsError no_record() {
    return AwsError("NoSuchConfiguration", "Storage Lens record does not exist", 404);
}

json put_storage_lens_configuration(ControlComponents& control,
                                    const PutStorageLensConfiguration& input,
                                    const std::string& region) {
    return put_configuration(control, input, region);
}

json get_storage_lens_configuration(ControlComponents& control,
                                    const GetStorageLensConfiguration& input,
                                    const std::string& region) {
    // The result includes the StorageLensArn that was added when the configuration was stored.
    return {{"StorageLensConfiguration",
             stored(control, configuration_of(region, input.config_id))["config"]}};
}

json delete_storage_lens_configuration(ControlComponents& control,
                                       const DeleteStorageLensConfiguration& input,
                                       const std::string& region) {
    return remove_record(control, configuration_of(region, input.config_id));
}

json list_storage_lens_configurations(ControlComponents& control,
                                      const ListStorageLensConfigurations& input,
                                      const std::string& region) {
    return lens_list(control, "configuration", "StorageLensConfigurationList", input.page, region);
}

json get_configuration_tagging(ControlComponents& control,
                               const GetStorageLensConfigurationTagging& input,
                               const std::string& region) {
    // Tags sit beside the configuration in the record, not inside it, so they are read from there.
    return {{"Tags", stored(control, configuration_of(region, input.config_id))["Tags"]}};
}

json put_configuration_tagging(ControlComponents& control,
                               const PutStorageLensConfigurationTagging& input,
                               const std::string& region) {
    const auto key = configuration_of(region, input.config_id);
    // A reference is enough, because the change runs before this call returns and input lives that
    // long.
    const json& tags = *input.tags;
    // The given list replaces the stored one as a whole; tags it does not repeat are gone.
    return change_configuration(
        control, key, [&](StorageLensConfigurationRecord& record) { record.tags = tags; });
}

json delete_configuration_tagging(ControlComponents& control,
                                  const DeleteStorageLensConfigurationTagging& input,
                                  const std::string& region) {
    // Leaves an empty list rather than no member, so a later read of the tags still gives an
    // array. The configuration itself stays.
    return change_configuration(
        control, configuration_of(region, input.config_id),
        [](StorageLensConfigurationRecord& record) { record.tags = json::array(); });
}

json create_storage_lens_group(ControlComponents& control, const CreateStorageLensGroup& input,
                               const std::string& region) {
    return write_group(control, input.storage_lens_group, input.tags, region, true);
}

json update_storage_lens_group(ControlComponents& control, const UpdateStorageLensGroup& input,
                               const std::string& region) {
    // The path name goes along for the comparison with the name in the body.
    return write_group(control, input.storage_lens_group, input.tags, region, false, input.name);
}

json get_storage_lens_group(ControlComponents& control, const GetStorageLensGroup& input,
                            const std::string& region) {
    return {{"StorageLensGroup", stored(control, group_of(region, input.name))["group"]}};
}

json delete_storage_lens_group(ControlComponents& control, const DeleteStorageLensGroup& input,
                               const std::string& region) {
    // Configurations that list this group's ARN are not changed. A measurement goes through the
    // stored groups, so the leftover ARN simply matches none.
    return remove_record(control, group_of(region, input.name));
}

json list_storage_lens_groups(ControlComponents& control, const ListStorageLensGroups& input,
                              const std::string& region) {
    return lens_list(control, "group", "StorageLensGroupList", input.page, region);
}

json lens_list(const ControlComponents& control, std::string_view kind, const char* list_member,
               const OffsetPage& page, const std::string& region) {
    const auto prefix = std::string(region).append("/").append(kind).append("/");
    // Has to stay in scope until the items are built, since run holds pointers into it.
    const auto state = control.snapshot();
    const auto run = records_under(*state, prefix);
    const auto count = run.size();
    const auto start = start_index(page.next_token, count);
    const auto size = page_size(page.max_results);
    json items = json::array();
    // A token equal to the count is accepted and gives an empty page, as the loop ends at once.
    for (auto at = start; at < count && at - start < size; ++at) {
        items.push_back(list_item(kind, *run[at]));
    }
    json out{{list_member, std::move(items)}};
    // With 250 records and the default size, the pages start at 0, 100 and 200; the last has no
    // token because 300 is not below 250. The token is a plain offset into whatever is stored at
    // the next call, so records added or removed in between shift the pages.
    if (start + size < count) out["NextToken"] = models::aws::paging::decimal_token(start + size);
    return out;
}

}  // namespace quoravin::services::s3control::lens
