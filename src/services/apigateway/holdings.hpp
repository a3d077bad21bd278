// Holdings: what the REST APIs of the account hold together, every region counted, against the
// account's bounds: the bytes of the mapping templates of their live trees, and their deployments
// with what the frozen trees they keep take in memory. The per-API bounds do not hold the account
// to anything (600 APIs in each region of 10 MiB of templates would be many gigabytes), so these
// do; and what an API holds counts against the share of the principal that created it as well,
// a quarter of each bound, so that one principal never fills the account for the others. Past
// either, 429 "LimitExceededException", and nothing is changed. Guarded by the service's API
// lock, taken exclusively for every change; the bounds are set before serving.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "models/apigateway/records.hpp"

namespace quoravin::services::apigateway {

class Holdings {
  public:
    struct Limits {
        // Mapping templates (methods::template_bytes) of every live tree together.
        std::size_t template_bytes = 64 * 1024 * 1024;
        // Deployments of every REST API together.
        std::size_t deployments = 10'000;
        // What the deployments keep: their records and each frozen tree once, however many
        // deployments share it, measured by what it holds in memory.
        std::size_t deployment_bytes = 256 * 1024 * 1024;
    };

    // The part of each bound that the APIs one principal created may hold.
    static constexpr std::size_t shares = 4;

    void limit(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // Refuses a change after which the live tree of `api` would hold `bytes` of templates, when
    // the account's templates would then pass the bound.
    void check_templates(const models::apigateway::Api& api, std::size_t bytes) const;
    // After a change of the live tree of `api`: counts its templates as they now stand.
    void settle_templates(models::apigateway::Api& api);

    // A deployment of the live tree of `api` with `record`, filed under `id`: refused past the
    // count or the bytes; a tree another deployment of the API keeps is counted once and shares
    // that deployment's index.
    void deploy(models::apigateway::Api& api, const std::string& id, nlohmann::json record);
    // Drops the deployment `id` of `api` (which must exist), and what it counted.
    void undeploy(models::apigateway::Api& api, const std::string& id);
    // `api` is being deleted: what it counted goes with it.
    void drop(const models::apigateway::Api& api);

  private:
    struct Counts {
        std::size_t template_bytes = 0;
        std::size_t deployments = 0;
        std::size_t deployment_bytes = 0;
    };
    // Refuses `added` to what `owner`'s APIs and the account hold, past a share or a bound.
    void admit(const std::string& owner, const Counts& added, const Counts& removed) const;
    // Counts `added` and gives back `removed`, for the owner and the account.
    void move(const std::string& owner, const Counts& added, const Counts& removed);

    Limits limits_;
    Counts account_;
    std::map<std::string, Counts, std::less<>> owners_;
};

// The templates of every method of `tree`.
std::size_t tree_template_bytes(const models::apigateway::ResourceMap& tree);
// What `tree` holds in memory, its index included, estimated value by value.
std::size_t tree_footprint(const models::apigateway::ResourceMap& tree);

}  // namespace quoravin::services::apigateway
