#include "routes/lambda/decode.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "models/aws/json_members.hpp"
#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "models/json/reader.hpp"
#include "models/violations.hpp"
#include "services/invocation/objects.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/mappings/messages.hpp"

namespace quoravin::routes::lambda::decode {

namespace errors = services::lambda::errors;
namespace messages = services::lambda::mappings::messages;
namespace paging = models::aws::paging;
using nlohmann::json;

namespace {

AwsError unparsable() {
    return AwsError("InvalidRequestContentException", "Could not parse request body into json",
                    400);
}

AwsError missing(std::string_view member) {
    std::string shown(member);
    if (!shown.empty() && shown[0] >= 'A' && shown[0] <= 'Z') shown[0] = char(shown[0] - 'A' + 'a');
    return errors::validation(models::violations::detected({models::violations::null(shown)}));
}

AwsError code_source(std::string message) { return errors::invalid_parameter(std::move(message)); }

}  // namespace

AwsError type_error(std::string_view member, std::string_view kind) {
    return AwsError("InvalidRequestContentException",
                    "Could not parse request body into json: " + std::string(member) + " must be " +
                        std::string(kind),
                    400);
}

JsonBody JsonBody::parse(std::string_view body) {
    if (body.empty()) return JsonBody();
    json value;
    try {
        models::json::ReadOptions options;
        options.max_depth = max_depth;
        value = models::json::parse(body, options);
    } catch (const std::exception&) {
        throw unparsable();
    }
    if (!value.is_object()) throw unparsable();
    return JsonBody(std::move(value));
}

namespace {

// A member as it stands: the getters judge its type themselves.
constexpr models::aws::json_members::Rules as_given{.null_is_absent = false};

}  // namespace

models::aws::json_members::Members JsonBody::members() const { return {object_, as_given}; }

const json* JsonBody::find(std::string_view name) const {
    const auto* found = members().find(name);
    return found == nullptr || found->is_null() ? nullptr : found;
}

std::optional<std::string> JsonBody::text(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw type_error(name, "a string");
    return value->get<std::string>();
}

bool JsonBody::flag(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return false;
    if (!value->is_boolean()) throw type_error(name, "a boolean");
    return value->get<bool>();
}

std::optional<double> JsonBody::floating(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_number()) throw type_error(name, "a number");
    return value->get<double>();
}

std::optional<std::uint32_t> JsonBody::number(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_number_unsigned() ||
        value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        throw type_error(name, "a whole number");
    }
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

std::optional<std::int64_t> JsonBody::integer(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto unsigned_value = value->get<std::uint64_t>();
        if (unsigned_value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw type_error(name, "a whole number");
        }
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (!value->is_number_integer()) throw type_error(name, "a whole number");
    return value->get<std::int64_t>();
}

std::optional<std::vector<std::string>> JsonBody::texts(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw type_error(name, "a list");
    std::vector<std::string> result;
    for (const auto& element : *value) {
        if (!element.is_string()) throw type_error(name, "a list of strings");
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::optional<std::vector<JsonBody>> JsonBody::objects(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw type_error(name, "a list of objects");
    std::vector<JsonBody> result;
    for (const auto& element : *value) {
        if (!element.is_object()) throw type_error(name, "a list of objects");
        result.emplace_back(element);
    }
    return result;
}

std::optional<std::map<std::string, std::string>> JsonBody::strings(std::string_view name) const {
    const auto* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_object()) throw type_error(name, "an object");
    std::map<std::string, std::string> result;
    for (const auto& [key, element] : value->items()) {
        if (!element.is_string()) throw type_error(name, "an object of strings");
        result.emplace(key, element.get<std::string>());
    }
    return result;
}

std::optional<JsonBody> JsonBody::nested(std::string_view name) const {
    const auto* value = find(name);
    if (!value || !value->is_object()) return std::nullopt;
    return JsonBody(*value);
}

std::optional<std::map<std::string, std::string>> JsonBody::environment() const {
    auto environment = nested("Environment");
    if (!environment) return std::nullopt;
    auto variables = environment->strings("Variables");
    return variables ? std::move(*variables) : std::map<std::string, std::string>{};
}

std::string JsonBody::required(std::string_view name) const {
    auto value = text(name);
    if (!value) throw missing(name);
    return std::move(*value);
}

std::string decode_zip(std::string_view text) {
    auto bytes = models::base64::decode(text);
    if (!bytes) {
        throw AwsError("InvalidRequestContentException",
                       "Could not parse request body into json: ZipFile is not valid base64", 400);
    }
    return std::move(*bytes);
}

models::lambda::FunctionCode function_code(const JsonBody& code, std::string_view package_type,
                                           const services::invocation::ObjectReader* objects) {
    auto bucket = code.text("S3Bucket");
    if (!bucket) {
        if (code.text("S3Key") || code.text("S3ObjectVersion")) {
            throw code_source("S3Bucket and S3Key must be provided together.");
        }
        auto zip = code.text("ZipFile");
        auto image = code.text("ImageUri");
        if (package_type == "Image") {
            if (!image || zip) {
                throw code_source(
                    "Please provide an ImageUri (and no ZipFile) for functions with packageType "
                    "Image.");
            }
            return models::lambda::ImageCode{std::move(*image)};
        }
        if (package_type == "Zip") {
            if (zip && !image) return models::lambda::ZipCode{decode_zip(*zip)};
            throw code_source(
                "Please provide a ZipFile (and no ImageUri) for functions with packageType Zip.");
        }
        throw errors::validation(models::violations::detected({models::violations::violation(
            package_type, "packageType", "Member must satisfy enum value set: [Image, Zip]")}));
    }
    auto key = code.required("S3Key");
    const std::string one_source =
        "Provide exactly one ZipFile, S3Bucket/S3Key, or ImageUri code source.";
    if (bucket->empty() || key.empty() || package_type != "Zip") throw code_source(one_source);
    if (code.text("ZipFile")) throw code_source(one_source);
    if (code.text("ImageUri")) throw code_source(one_source);
    auto version = code.text("S3ObjectVersion");
    if (version && *version != "null") {
        throw code_source(
            "S3 object versions are not supported; omit S3ObjectVersion or use null.");
    }
    if (objects == nullptr) throw code_source("S3 code loading is not configured.");
    try {
        return models::lambda::ZipCode{objects->get(*bucket, key)};
    } catch (const AwsError& error) {
        if (error.status >= 500) throw;
        throw code_source("Error occurred while GetObject. S3 Error Code: " + error.code + ".");
    }
}

models::lambda::NewFunction new_function(const JsonBody& body,
                                         const services::invocation::ObjectReader* objects) {
    const auto code_null = [] { return missing("Code"); };
    if (body.empty()) throw code_null();
    check_file_systems(body);
    auto code = body.nested("Code");
    if (!code) throw code_null();
    models::lambda::NewFunction function;
    const auto package_type = body.text("PackageType").value_or("Zip");
    function.function_name = body.required("FunctionName");
    function.runtime = body.text("Runtime");
    function.role = body.required("Role");
    function.handler = body.text("Handler");
    function.code = function_code(*code, package_type, objects);
    function.environment = body.environment().value_or(std::map<std::string, std::string>{});
    function.timeout = body.number("Timeout").value_or(3);
    function.memory_size = body.number("MemorySize").value_or(128);
    function.description = body.text("Description").value_or("");
    function.tags = body.strings("Tags").value_or(std::map<std::string, std::string>{});
    function.publish = body.flag("Publish");
    return function;
}

void check_file_systems(const JsonBody& body) {
    if (const auto* configs = body.members().find("FileSystemConfigs")) {
        if (!configs->is_array()) throw type_error("FileSystemConfigs", "an array");
        if (!configs->empty()) {
            throw AwsError("UnsupportedOperation",
                           "Lambda EFS mounts require a configured filesystem runtime", 400);
        }
    }
}

models::lambda::FunctionCode updated_code(const JsonBody& body,
                                          const services::invocation::ObjectReader* objects) {
    const auto package_type = body.text("ImageUri") ? "Image" : "Zip";
    return function_code(body, package_type, objects);
}

models::lambda::ConfigurationChange configuration_change(const JsonBody& body) {
    check_file_systems(body);
    models::lambda::ConfigurationChange change;
    change.runtime = body.text("Runtime");
    change.role = body.text("Role");
    change.handler = body.text("Handler");
    change.description = body.text("Description");
    change.timeout = body.number("Timeout");
    change.memory_size = body.number("MemorySize");
    change.environment = body.environment();
    return change;
}

models::lambda::Permission permission(const JsonBody& body) {
    models::lambda::Permission result;
    result.statement_id = body.required("StatementId");
    result.action = body.required("Action");
    result.principal = body.required("Principal");
    result.source_arn = body.text("SourceArn");
    result.source_account = body.text("SourceAccount");
    return result;
}

std::optional<std::int64_t> whole(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

// A marker resumes the listing it was issued for after a key; each fault of one is answered
// with the marker itself ("Invalid marker: <marker>"), so the refusals here only mark it.
paging::Scope marker_scope(std::string_view listing) {
    return {paging::scope_of(json::array({"lambda", listing}))};
}

const paging::Refusals& marker_refusals() {
    static const paging::Refusals refusals{
        messages::invalid_marker(""), messages::invalid_marker(""), messages::invalid_marker(""),
        messages::invalid_marker("")};
    return refusals;
}

}  // namespace

Page page(const AwsRequest& request, std::string_view listing,
          bool (*key_valid)(std::string_view)) {
    constexpr std::int64_t most = 10000;
    constexpr std::size_t per_page = 50;
    Page out;
    if (auto items = request.query_value("MaxItems")) {
        // Refused as the event source mappings' listing refuses it.
        const auto value = whole(*items);
        if (!value) throw messages::not_a_number("maxItems", *items);
        if (*value < 1) throw messages::below("maxItems", *value, 1);
        if (*value > most) throw messages::above("maxItems", *value, most);
        out.size = std::min(static_cast<std::size_t>(*value), per_page);
    }
    if (auto text = request.query_value("Marker")) {
        json key;
        try {
            key = paging::read(*text, marker_scope(listing), marker_refusals());
        } catch (const AwsError&) {
            throw messages::invalid_marker(*text);
        }
        if (!key.is_string() || key.get_ref<const std::string&>().empty() ||
            (key_valid && !key_valid(key.get_ref<const std::string&>()))) {
            throw messages::invalid_marker(*text);
        }
        out.after = std::move(key.get_ref<std::string&>());
    }
    return out;
}

std::string marker(std::string_view listing, std::string_view key) {
    return paging::issue(marker_scope(listing), key);
}

}  // namespace quoravin::routes::lambda::decode
