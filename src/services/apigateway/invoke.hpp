// One request to a deployed stage, once the API state has given up what it needs: the method
// that serves the request, chosen from the matched resource, and the run of its integration
// (MOCK, or an S3 read) with the reply made by the method's integration responses. Every outcome
// is a reply, never an AwsError. Functions over copied records; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/apigateway/records.hpp"
#include "models/request.hpp"
#include "services/apigateway/mapping.hpp"
#include "services/apigateway/message.hpp"

namespace quoravin::services::invocation {
class ObjectSource;
}

namespace quoravin::services::apigateway::invoke {

// The method serving `http_method` among `methods`: its own entry, else "ANY"; null when there
// is neither. A "HEAD" is served by a "HEAD" or "ANY" method only, never by "GET": every
// decision on a call names its own verb, so no method may serve a verb but its own or any.
const models::apigateway::Method* pick(
    const std::map<std::string, models::apigateway::Method>& methods, std::string_view http_method);

// The method chosen for a request, copied out of the tree, with the values of its path.
struct Selected {
    models::apigateway::Method method;
    mapping::PathParameters parameters;
};

// The resource of `resources` that `path` matches and the method that serves `http_method`
// there, or the finished reply: 403 "Missing Authentication Token" without either, 403
// "Forbidden" for an anonymous request to a method whose "authorizationType" is not "NONE".
std::variant<AwsResponse, Selected> select_method(const models::apigateway::ResourceMap& resources,
                                                  std::string_view path,
                                                  std::string_view http_method, bool anonymous);
// The same on a deployment's tree through its index, for a path already split into segments.
std::variant<AwsResponse, Selected> select_method(const models::apigateway::Deployment& deployment,
                                                  const std::vector<std::string_view>& segments,
                                                  std::string_view http_method, bool anonymous);

// What running an integration uses beside the method.
struct Backends {
    // Reads the objects of S3 integrations; none: they answer 500.
    const invocation::ObjectSource* objects = nullptr;
    mapping::SelectionPatterns& patterns;
    // Every S3 read is decided: as the integration's "credentials" role, or without one as an
    // unsigned caller. False: the reads act with the storage service's own authority.
    bool reads_decided = false;
};

// The reply to the selected method for `http_method`: its integration's answer through the
// integration responses; 500 "Internal server error" without an integration or for a type
// other than "MOCK" and "AWS" (with one warning "unsupported integration"). A "HEAD" request
// reads only the object's metadata and is answered without a body and with one
// "content-length": the stored size of the object read, else the length of the dropped body.
AwsResponse run(const Selected& selected, std::string_view http_method, const Backends& backends);

// The reply to a "HEAD" request: `reply` without its body, with "content-length" holding
// `length` (none: the body's length).
AwsResponse head_reply(AwsResponse reply, std::optional<std::string> length = std::nullopt);

// Bucket and key of an S3 integration URI: after the first ":s3:path/", up to and after the
// first "/" that follows. None without either.
std::optional<std::pair<std::string, std::string>> s3_object(std::string_view uri);

}  // namespace quoravin::services::apigateway::invoke
