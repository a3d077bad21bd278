// Functions: what event source mappings read of Lambda's functions (the ARN, version, timeout
// and execution role of the configuration a reference names), behind an interface so that the
// mapping service and its conveyor can be tried without function code. LambdaFunctions reads
// the Lambda service. Implementations are safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/lambda/function.hpp"

namespace quoravin::services::lambda {
class Lambda;
}

namespace quoravin::services::lambda::mappings {

struct ResolvedFunction {
    std::string arn;  // stored, unqualified
    std::string version;
    std::uint32_t timeout = 3;  // seconds
    std::string role;
};

class Functions {
  public:
    virtual ~Functions() = default;
    // The configuration the qualifier selects; throws Lambda's not-found errors.
    virtual ResolvedFunction resolve(std::string_view region,
                                     const models::lambda::FunctionRef& reference) const = 0;
};

class LambdaFunctions final : public Functions {
  public:
    explicit LambdaFunctions(std::shared_ptr<const Lambda> lambda) : lambda_(std::move(lambda)) {}
    ResolvedFunction resolve(std::string_view region,
                             const models::lambda::FunctionRef& reference) const override;

  private:
    std::shared_ptr<const Lambda> lambda_;
};

// The reference a function name or ARN text makes (no separate qualifier); a text that names
// no function: "ValidationException" (400) with the parser's message.
models::lambda::FunctionRef function_reference(std::string_view text);

}  // namespace quoravin::services::lambda::mappings
