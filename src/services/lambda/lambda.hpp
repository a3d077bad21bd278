// Lambda: the service object of the Lambda API. Holds the function catalog (in memory only; every
// start begins without functions), the code packages and the collaborators the operations need.
// Built once by the assembly and shared by the request layer and every service that names a
// function; safe for concurrent calls.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "models/lambda/function.hpp"
#include "models/region.hpp"
#include "services/lambda/catalog.hpp"
#include "services/lambda/packages.hpp"
#include "services/lambda/validation.hpp"

namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}
namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::lambda {

using models::lambda::FunctionRef;
using models::lambda::LambdaFunction;

// A reference to the whole function of that name.
FunctionRef unqualified(std::string name);

struct LambdaParts {
    std::string account;
    packages::Packages packages;
    validation::Runtimes runtimes;
    std::shared_ptr<background::Background> background;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
};

class Lambda {
  public:
    explicit Lambda(LambdaParts parts);

    // Change notices go to this hub while it exists; the service does not keep it alive.
    Lambda& with_observability(const std::shared_ptr<observability::Observability>& hub);

    // "arn:aws:lambda:{region}:{account}:function:{name}", then ":{qualifier}" when it has one.
    std::string shown_arn(const Region& region, const FunctionRef& reference) const;
    // The configuration the reference names, shared with the stored record (no copy). Throws the
    // not-found errors.
    std::shared_ptr<const LambdaFunction> resolve(const Region& region,
                                                  const FunctionRef& reference) const;
    // The configuration with the function's tags, both shared with the stored record.
    std::pair<std::shared_ptr<const LambdaFunction>,
              std::shared_ptr<const std::map<std::string, std::string>>>
    function(const Region& region, const FunctionRef& reference) const;
    // Every function of the region, as their "$LATEST" configurations, in name order.
    std::vector<catalog::Record> functions(const Region& region) const;

    // The "$LATEST" configuration a creation request makes.
    LambdaFunction function_from(const Region& region, const models::lambda::NewFunction& request,
                                 models::lambda::CodePackage package,
                                 std::string revision_id) const;
    // Checks, stores the code, then the function; on a lost race the code is released again.
    // Returns the new "$LATEST", or the published version when the request asks to publish.
    LambdaFunction create_function(const Region& region, models::lambda::NewFunction request);
    // Publishes "$LATEST" of the function; sends the change notice.
    LambdaFunction publish_version(const Region& region, const FunctionRef& reference,
                                   std::string_view description);

    const validation::Runtimes& runtimes() const { return runtimes_; }
    const packages::Packages& packages() const { return packages_; }

  private:
    void notice(const Region& region, const std::string& name) const;

    std::string account_;
    packages::Packages packages_;
    validation::Runtimes runtimes_;
    std::shared_ptr<background::Background> background_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    catalog::Catalog catalog_;
    std::weak_ptr<observability::Observability> observability_;
};

}  // namespace quoravin::services::lambda
