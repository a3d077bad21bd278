// Functions: the functions of the Lambda service: their creation, lookup, code and
// configuration changes, published versions, tags and deletion, and the retirement of their
// containers. Part of the service (components.hpp); safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/engine/component.hpp"
#include "services/lambda/components.hpp"
#include "services/lambda/state.hpp"

namespace quoravin::services::lambda {

// The new code of an existing function: its package, revision and time.
struct CodeChange {
    std::string revision_id;
    models::lambda::CodePackage package;
    models::lambda::Instant time;
};

class Functions : engine::Component<LambdaState> {
  public:
    Functions(LambdaState& state, const LambdaComponents& lambda)
        : Component(state), lambda_(lambda) {}

    // models::lambda::function_arn of the reference in the region and the account.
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
    std::vector<catalog::Record> list(const Region& region) const;
    // At most `count` of them, from the first whose name follows `after` (from the first
    // without it).
    std::vector<catalog::Record> list(const Region& region, const std::optional<std::string>& after,
                                      std::size_t count) const;

    // The "$LATEST" configuration a creation request makes.
    LambdaFunction function_from(const Region& region, const models::lambda::NewFunction& request,
                                 models::lambda::CodePackage package,
                                 std::string revision_id) const;
    // Checks, stores the code, then the function; on a lost race the code is released again.
    // Returns the new "$LATEST", or the published version when the request asks to publish.
    LambdaFunction create_function(const Region& region, models::lambda::NewFunction request);
    // Replaces the code of "$LATEST": checks and stores the new package, releases the old one
    // unless a published version runs it, and publishes when asked. Returns the new "$LATEST" or
    // the published version.
    LambdaFunction update_code(const Region& region, const FunctionRef& reference,
                               const models::lambda::FunctionCode& code, bool publish);
    // "$LATEST" takes the package; returns the record as it was and the new "$LATEST".
    std::pair<catalog::Record, LambdaFunction> revise(const Region& region,
                                                      const FunctionRef& reference,
                                                      CodeChange change);
    // Checks the named settings and applies them to "$LATEST" with a new revision.
    LambdaFunction update_configuration(const Region& region, const FunctionRef& reference,
                                        const models::lambda::ConfigurationChange& change);
    // The whole function without a qualifier, else the published version it names. Code that
    // nothing uses any more is removed and the containers are retired in the background.
    void delete_function(const Region& region, const FunctionRef& reference);
    // Removes the function's containers (of one version, when given) in the background.
    void retire(const std::string& function_arn, const std::optional<std::string>& version) const;

    // Publishes "$LATEST" unless the newest version holds its revision; sends the change notice.
    LambdaFunction publish_version(const Region& region, const FunctionRef& reference,
                                   std::string_view description);
    // "$LATEST", then the published versions in number order; at most `count`, from the first
    // after the version `after` names ("$LATEST" or the decimal number; from "$LATEST" without it).
    std::vector<LambdaFunction> versions(const Region& region, const FunctionRef& reference,
                                         const std::optional<std::string>& after = std::nullopt,
                                         std::size_t count = SIZE_MAX) const;

    void tag(const Region& region, const std::string& name,
             const std::map<std::string, std::string>& tags);
    void untag(const Region& region, const std::string& name,
               const std::vector<std::string>& keys);
    std::map<std::string, std::string> tags(const Region& region, const std::string& name) const;

  private:
    const LambdaComponents& lambda_;
};

}  // namespace quoravin::services::lambda
