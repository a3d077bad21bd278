// The check of a dashboard body: the subset of the dashboard format this system vouches for
// (metric, text and alarm widgets on the 24-column grid, direct metric series), which the request
// layer runs as it decodes a PutDashboard's body. Stateless, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::services::cloudwatch::dashboards {

// The validation messages of a parsed body, in widget order: each {"DataPath": "/widgets/<i>",
// "Message"} with the message of the widget's last failed check; empty when the body passes.
// Throws "InvalidParameterValue" "Dashboard requires a widgets array" and "At most 500 widgets".
nlohmann::json validate_dashboard(const nlohmann::json& dashboard);

}  // namespace quoravin::services::cloudwatch::dashboards
