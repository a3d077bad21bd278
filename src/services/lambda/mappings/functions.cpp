/*
 * Bridges mappings to the Lambda service by copying out the few configuration fields they need and
 * by turning the parser's error text into an exception.
 */
#include "services/lambda/mappings/functions.hpp"

#include "services/lambda/lambda.hpp"
#include "services/lambda/mappings/messages.hpp"

namespace quoravin::services::lambda::mappings {

ResolvedFunction LambdaFunctions::resolve(std::string_view region,
                                          const models::lambda::FunctionRef& reference) const {
    const auto function = lambda_->resolve(Region(std::string(region)), reference);
    return {function->arn, function->version, function->timeout, function->role};
}

models::lambda::FunctionRef function_reference(std::string_view text) {
    // The parser returns either a message or a reference, so once the message case has thrown, the
    // get cannot fail.
    auto parsed = models::lambda::FunctionRef::parse(text, std::nullopt);
    if (auto* error = std::get_if<std::string>(&parsed)) throw messages::validation(*error);
    return std::get<models::lambda::FunctionRef>(std::move(parsed));
}

}  // namespace quoravin::services::lambda::mappings
