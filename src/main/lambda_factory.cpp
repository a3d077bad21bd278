#include "main/lambda_factory.hpp"

#include "clients/client_error.hpp"
#include "clients/code_store.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "services/lambda/lambda.hpp"

namespace quoravin {

std::shared_ptr<services::lambda::Lambda> lambda(const Foundation& foundation) {
    const auto root = std::filesystem::absolute(foundation.config.data_dir) / "lambda";
    services::lambda::packages::Packages packages(
        root, std::make_shared<clients::code_store::CodeDirectory>());
    try {
        packages.clear();
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::lambda::Lambda>(services::lambda::LambdaParts{
        foundation.account.as_str(), std::move(packages), foundation.config.lambda.runtimes,
        foundation.background, foundation.ids, foundation.clock});
    service->with_observability(foundation.observability);
    return service;
}

}  // namespace quoravin
