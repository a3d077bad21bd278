// The Storage Lens family of S3 Control: the account's configurations and groups, their tags and
// listings. Records live in the `storage` member of the state under "<region>/configuration/<id>"
// and "<region>/group/<name>"; at most `max_records` of them, all regions and both kinds counted
// together. Stateless functions over the S3 Control components they are given; safe from any
// thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/s3control/state.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::lens {

inline constexpr std::size_t max_records = 1'000;

// The keys of a region's records, and their ARNs.
std::string configuration_key(std::string_view region, std::string_view id);
std::string group_key(std::string_view region, std::string_view name);
std::string configuration_arn(std::string_view region, std::string_view account,
                              std::string_view id);
std::string group_arn(std::string_view region, std::string_view account, std::string_view name);

// The records of `storage` whose keys begin with `prefix`, in key order.
std::vector<const nlohmann::json*> records_under(const models::s3control::ControlState& state,
                                                 const std::string& prefix);

// "NoSuchConfiguration" (404) "Storage Lens record does not exist".
AwsError no_record();

// The family's operations (rows of routes/s3control/table.cpp), each on the records of
// `region`, the call's. Throw AwsError.
nlohmann::json put_storage_lens_configuration(ControlComponents& control,
                                              const PutStorageLensConfiguration& input,
                                              const std::string& region);
nlohmann::json get_storage_lens_configuration(ControlComponents& control,
                                              const GetStorageLensConfiguration& input,
                                              const std::string& region);
nlohmann::json delete_storage_lens_configuration(ControlComponents& control,
                                                 const DeleteStorageLensConfiguration& input,
                                                 const std::string& region);
nlohmann::json list_storage_lens_configurations(ControlComponents& control,
                                                const ListStorageLensConfigurations& input,
                                                const std::string& region);
nlohmann::json get_configuration_tagging(ControlComponents& control,
                                         const GetStorageLensConfigurationTagging& input,
                                         const std::string& region);
nlohmann::json put_configuration_tagging(ControlComponents& control,
                                         const PutStorageLensConfigurationTagging& input,
                                         const std::string& region);
nlohmann::json delete_configuration_tagging(ControlComponents& control,
                                            const DeleteStorageLensConfigurationTagging& input,
                                            const std::string& region);
nlohmann::json create_storage_lens_group(ControlComponents& control,
                                         const CreateStorageLensGroup& input,
                                         const std::string& region);
nlohmann::json update_storage_lens_group(ControlComponents& control,
                                         const UpdateStorageLensGroup& input,
                                         const std::string& region);
nlohmann::json get_storage_lens_group(ControlComponents& control, const GetStorageLensGroup& input,
                                      const std::string& region);
nlohmann::json delete_storage_lens_group(ControlComponents& control,
                                         const DeleteStorageLensGroup& input,
                                         const std::string& region);
nlohmann::json list_storage_lens_groups(ControlComponents& control,
                                        const ListStorageLensGroups& input,
                                        const std::string& region);
// One page of the region's records of `kind` ("configuration" or "group") under the reply member
// `list_member`, from `page`'s token (a decimal offset) and size (1 to 1000, default 100).
// Throws "InvalidRequest" (400) "Invalid token".
nlohmann::json lens_list(const ControlComponents& control, std::string_view kind,
                         const char* list_member, const OffsetPage& page,
                         const std::string& region);

}  // namespace quoravin::services::s3control::lens
