// What an invocation reads of a method's integration settings: the integration URI built from the
// path parameters of the match, and the reply made from the integration's answer by the method's
// integration responses. Plain functions over copied records, safe from any thread; the cache of
// compiled selection patterns they share guards itself.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/apigateway/records.hpp"
#include "models/request.hpp"
#include "services/apigateway/selection_patterns.hpp"

namespace quoravin::services::apigateway::mapping {

// One variable of a matched path template: its (percent-decoded) text, and whether it was a
// greedy {name+} variable, whose value may hold "/".
struct PathParameter {
    std::string value;
    bool greedy = false;

    bool operator==(const PathParameter&) const = default;
};

// Variable name to its value, as matching fills it; a name met twice keeps the later value.
using PathParameters = std::map<std::string, PathParameter>;

// The integration's "uri" with "{N}" replaced by path parameter S for every "requestParameters"
// entry "integration.request.path.N": "method.request.path.S", in key order, values inserted as
// they are. None when "uri" is not a text, when an entry names a parameter the match lacks, or
// when a non-greedy parameter whose value holds "/" would be inserted (it could name another
// bucket or key).
std::optional<std::string> uri(const nlohmann::json& integration, const PathParameters& parameters);

// The reply to the client made from the integration's answer: the integration response the
// answer's status selects (first by selection pattern, then the default one), its status code,
// which the method must declare, the answer's body, and the headers its "responseParameters" map
// from literals and the answer's headers. Mapped headers that could not be sent as written are
// left out: names that are not HTTP tokens, values holding CR, LF or NUL, and Content-Length,
// Transfer-Encoding and Connection. Never fails: no selection or no method response gives
// 500 {"message":"Internal server error"}.
AwsResponse response(const models::apigateway::Method& method, AwsResponse answer,
                     SelectionPatterns& patterns);

}  // namespace quoravin::services::apigateway::mapping
