// The FunctionConfiguration document of the Lambda API. JSON objects keep their members in byte
// order of the names, as the service writes them. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/lambda/function.hpp"

namespace quoravin::routes::lambda::encode {

// "2024-05-01T12:00:00.250+0000": milliseconds truncated, never rounded.
std::string last_modified(models::lambda::Instant instant);

// The document with "FunctionArn" the unqualified ARN for "$LATEST", else the ARN ":" version.
nlohmann::json configuration(const models::lambda::LambdaFunction& function);
// The document with "FunctionArn" the ARN ":" version, also for "$LATEST".
nlohmann::json version_configuration(const models::lambda::LambdaFunction& function);
// The AliasConfiguration document.
nlohmann::json alias(const models::lambda::Alias& alias);
nlohmann::json configuration_at(const models::lambda::LambdaFunction& function,
                                std::string_view arn);

// The reply of a listing read one item past its page of `size`: the page's items shown under
// `member`, and "NextMarker" `next` of the page's last item when the extra item came.
template <class Item, class Show, class Next>
nlohmann::json listed(const std::vector<Item>& items, std::size_t size, const char* member,
                      Show&& show, Next&& next) {
    auto shown = nlohmann::json::array();
    for (std::size_t i = 0; i < items.size() && i < size; ++i) shown.push_back(show(items[i]));
    nlohmann::json out{{member, std::move(shown)}};
    if (items.size() > size) out["NextMarker"] = next(items[size - 1]);
    return out;
}

}  // namespace quoravin::routes::lambda::encode
