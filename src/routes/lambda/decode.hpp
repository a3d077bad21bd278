// Decoding of Lambda request bodies: `JsonBody`, the parsed JSON object with typed getters whose
// errors use AWS's wording, and the CreateFunction body as a `NewFunction`. Pure: nothing is
// stored; the optional object reader is the only call out.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/lambda/function.hpp"
#include "models/request.hpp"

namespace quoravin::services::invocation {
class ObjectReader;
}

namespace quoravin::routes::lambda::decode {

// The deepest nesting a body may have.
inline constexpr std::size_t max_depth = 64;

// "InvalidRequestContentException" (400) "Could not parse request body into json: {member} must
// be {kind}".
AwsError type_error(std::string_view member, std::string_view kind);

class JsonBody {
  public:
    JsonBody() = default;
    explicit JsonBody(nlohmann::json object) : object_(std::move(object)) {}
    // An empty body is an empty object; anything but one JSON object is
    // "InvalidRequestContentException".
    static JsonBody parse(std::string_view body);

    // Each getter reads a null member as absent.
    std::optional<std::string> text(std::string_view name) const;
    bool flag(std::string_view name) const;
    std::optional<double> floating(std::string_view name) const;
    std::optional<std::uint32_t> number(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<std::vector<std::string>> texts(std::string_view name) const;
    std::optional<std::vector<JsonBody>> objects(std::string_view name) const;
    std::optional<std::map<std::string, std::string>> strings(std::string_view name) const;
    std::optional<JsonBody> nested(std::string_view name) const;
    // "Environment"."Variables"; none when "Environment" is not an object.
    std::optional<std::map<std::string, std::string>> environment() const;
    // Absent or null: "ValidationException" naming the member with its first letter lowered.
    std::string required(std::string_view name) const;

    bool empty() const { return object_.empty(); }
    // True also for a member whose value is null.
    bool has_member(std::string_view name) const { return members().find(name) != nullptr; }
    // The member, or nullptr when it is absent or null.
    const nlohmann::json* find(std::string_view name) const;
    // The members as they stand, null included (a view of this body), for the getters here and
    // a reader that names its own faults.
    models::aws::json_members::Members members() const;

  private:
    nlohmann::json object_ = nlohmann::json::object();
};

// The standard base64 of "ZipFile", padding required.
std::string decode_zip(std::string_view text);

models::lambda::FunctionCode function_code(const JsonBody& code, std::string_view package_type,
                                           const services::invocation::ObjectReader* objects);

models::lambda::NewFunction new_function(const JsonBody& body,
                                         const services::invocation::ObjectReader* objects);

// "FileSystemConfigs": a list, and an empty one; no member at all passes.
void check_file_systems(const JsonBody& body);
// The UpdateFunctionCode body: the whole body is the code description, "ImageUri" choosing an
// image.
models::lambda::FunctionCode updated_code(const JsonBody& body,
                                          const services::invocation::ObjectReader* objects);
// The UpdateFunctionConfiguration body.
models::lambda::ConfigurationChange configuration_change(const JsonBody& body);
// The AddPermission body.
models::lambda::Permission permission(const JsonBody& body);

// An optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> whole(std::string_view text);

// The page the query of a function listing asks for (ListFunctions, ListVersionsByFunction,
// ListAliases): "MaxItems" 1 to 10000, a page holding at most 50 (50 also without it), and the
// key after which the "Marker" that `marker` gave for the same `listing` resumes. Either out of
// bounds answers 400 "InvalidParameterValueException"; so does a marker whose key `key_valid`
// refuses.
struct Page {
    std::size_t size = 50;
    std::optional<std::string> after;
};
Page page(const AwsRequest& request, std::string_view listing,
          bool (*key_valid)(std::string_view) = nullptr);
// The "NextMarker" resuming `listing` after `key`: opaque to the client.
std::string marker(std::string_view listing, std::string_view key);

}  // namespace quoravin::routes::lambda::decode
