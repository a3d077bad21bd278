#include "routes/toy/actions.hpp"

#include "routes/toy/toy_endpoint.hpp"

namespace quoravin::routes::toy::actions {

std::optional<routes::actions::Targets> targets(const AwsRequest& request,
                                                const std::string& account) {
    namespace kit = routes::actions;
    const auto operation = operation_of(request);
    if (!operation) return kit::Targets{};
    const auto name = kit::Input::of(request, true).text("Name").value_or("*");
    const kit::Scope scope{request.region.name(), account};
    return kit::same("toy", *operation, scope.arn("toy", "value/" + name));
}

}  // namespace quoravin::routes::toy::actions
