// The resource side of S3 Control decisions: the policies and tags of the records that carry a
// resource's ARN, with the account and the request's tags. The records are found through an
// index of ARNs built once per published state and shared by every request until the next
// change. Safe for concurrent use.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/request.hpp"
#include "models/s3control/state.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::routes::s3control {

using models::request::AwsRequest;

// The records of one state by the ARNs they carry, each ARN's records in the order they are
// walked: access points, Object Lambda access points, Access Grants, Storage Lens, jobs, and
// key order within each. Holds the state it indexes.
class ArnIndex {
  public:
    explicit ArnIndex(models::s3control::Snapshot state);

    const models::s3control::Snapshot& state() const { return state_; }
    // The records carrying `arn` in one of their ARN members; empty for none.
    const std::vector<const nlohmann::json*>& records(std::string_view arn) const;

  private:
    models::s3control::Snapshot state_;
    std::map<std::string, std::vector<const nlohmann::json*>, std::less<>> by_arn_;
};

// The resource side that `ResourceContext::authorization` answers, over `index` for `account`.
models::authorization::ResourceAuthorization resource_authorization(const ArnIndex& index,
                                                                    std::string_view account,
                                                                    const AwsRequest& request,
                                                                    std::string_view resource);

class ResourceContext {
  public:
    explicit ResourceContext(std::shared_ptr<services::s3control::S3Control> control);

    // Every record carrying `resource`: each tag as "aws:ResourceTag/<Key>" (a later record's
    // value of a key wins), each "Policy" text as a policy named by `resource`; then
    // "aws:ResourceAccount" and the request's tags as "aws:RequestTag/<Key>" (none when it does
    // not decode). Never fails but for the state's own failure to load.
    models::authorization::ResourceAuthorization authorization(const AwsRequest& request,
                                                               std::string_view resource) const;

    // The index of the state published now: the one already built for it, else a new one.
    std::shared_ptr<const ArnIndex> index() const;

  private:
    std::shared_ptr<services::s3control::S3Control> control_;
    mutable std::atomic<std::shared_ptr<const ArnIndex>> index_;
};

}  // namespace quoravin::routes::s3control
