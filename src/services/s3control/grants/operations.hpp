// The S3 Access Grants family of S3 Control: instances and their resource policy, locations,
// grants and the Identity Center association. Records live in the `grants` member of the state
// under "<region>:instance", "<region>:policy", "<region>:location:<id>" and
// "<region>:grant:<id>"; there is at most one instance per region, with the id "default".
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/s3control/state.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/grants/keys.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::grants {

// At most this many locations and grants in one region.
inline constexpr std::size_t max_locations = 1'000;
inline constexpr std::size_t max_grants = 100'000;

// "arn:<partition>:s3:<region>:<account>:access-grants/default".
std::string instance_arn(std::string_view region, std::string_view account);

// Every record of `grants` in `state` under the key `prefix`, in key order, until `visit`
// answers true.
void each_under(const models::s3control::ControlState& state, const std::string& prefix,
                const std::function<bool(const std::string&, const nlohmann::json&)>& visit);

// The family's operations (rows of routes/s3control/table.cpp), each on the instance of `region`,
// the call's. Throw AwsError.
nlohmann::json create_access_grants_instance(ControlComponents& control,
                                             const CreateAccessGrantsInstance& input,
                                             const std::string& region);
nlohmann::json get_access_grants_instance(ControlComponents& control,
                                          const GetAccessGrantsInstance& input,
                                          const std::string& region);
nlohmann::json delete_access_grants_instance(ControlComponents& control,
                                             const DeleteAccessGrantsInstance& input,
                                             const std::string& region);
nlohmann::json get_access_grants_instance_for_prefix(ControlComponents& control,
                                                     const GetAccessGrantsInstanceForPrefix& input,
                                                     const std::string& region);
nlohmann::json put_instance_resource_policy(ControlComponents& control,
                                            const PutAccessGrantsInstanceResourcePolicy& input,
                                            const std::string& region);
nlohmann::json get_instance_resource_policy(ControlComponents& control,
                                            const GetAccessGrantsInstanceResourcePolicy& input,
                                            const std::string& region);
nlohmann::json delete_instance_resource_policy(
    ControlComponents& control, const DeleteAccessGrantsInstanceResourcePolicy& input,
    const std::string& region);
nlohmann::json create_access_grants_location(ControlComponents& control,
                                             const CreateAccessGrantsLocation& input,
                                             const std::string& region);
nlohmann::json get_access_grants_location(ControlComponents& control,
                                          const GetAccessGrantsLocation& input,
                                          const std::string& region);
nlohmann::json update_access_grants_location(ControlComponents& control,
                                             const UpdateAccessGrantsLocation& input,
                                             const std::string& region);
nlohmann::json delete_access_grants_location(ControlComponents& control,
                                             const DeleteAccessGrantsLocation& input,
                                             const std::string& region);
nlohmann::json create_access_grant(ControlComponents& control, const CreateAccessGrant& input,
                                   const std::string& region);
nlohmann::json get_access_grant(ControlComponents& control, const GetAccessGrant& input,
                                const std::string& region);
nlohmann::json delete_access_grant(ControlComponents& control, const DeleteAccessGrant& input,
                                   const std::string& region);
nlohmann::json associate_identity_center(ControlComponents& control,
                                         const AssociateAccessGrantsIdentityCenter& input,
                                         const std::string& region);
nlohmann::json dissociate_identity_center(ControlComponents& control,
                                          const DissociateAccessGrantsIdentityCenter& input,
                                          const std::string& region);

}  // namespace quoravin::services::s3control::grants
