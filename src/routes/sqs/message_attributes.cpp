#include "routes/sqs/message_attributes.hpp"

#include <variant>

#include "models/aws/text.hpp"
#include "models/base64.hpp"
#include "models/dynamodb/number.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "services/sqs/input.hpp"

namespace quoravin::routes::sqs {

namespace {

using nlohmann::json;
using services::sqs::invalid_value;
using services::sqs::max_message_attributes;
using services::sqs::md5;
using services::sqs::valid_message_text;

// Absent: "MissingParameter"; not a string: "Expected string".
std::string required(const json& attribute, std::string_view name) {
    const auto* found = models::json::member_of(attribute, name);
    if (found == nullptr) throw AwsError::missing_parameter(name);
    if (!found->is_string()) throw AwsError::invalid_parameter(name, "Expected string");
    return found->get<std::string>();
}

bool valid_attribute_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    if (name.front() == '.' || name.back() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    const std::string lower = models::aws::lower(name);
    return !lower.starts_with("aws.") && !lower.starts_with("amazon.");
}

}  // namespace

AttributeCheck validate_message_attrs(const json& attributes, bool system) {
    if (!attributes.is_object()) throw invalid_value("MessageAttributes must be a map");
    if (attributes.size() > max_message_attributes) {
        throw invalid_value("At most 10 attributes are allowed");
    }
    AttributeCheck out;
    if (attributes.empty()) return out;
    std::string encoded;
    // nlohmann's objects hold their members in byte order of the names.
    for (const auto& [name, attribute] : attributes.items()) {
        if (!valid_attribute_name(name)) throw invalid_value("Invalid message attribute name");
        const auto type = required(attribute, "DataType");
        if (type.size() > 256) throw invalid_value("Attribute DataType is too long");
        const auto base = type.substr(0, type.find('.'));
        if (base != "String" && base != "Number" && base != "Binary") {
            throw invalid_value("Invalid message attribute DataType");
        }
        if (system && (name != "AWSTraceHeader" || type != "String")) {
            throw invalid_value("Only AWSTraceHeader:String is a supported system attribute");
        }
        if (attribute.contains("StringListValues") || attribute.contains("BinaryListValues")) {
            throw invalid_value("Attribute lists are reserved and unsupported");
        }
        std::string bytes;
        if (base == "Binary") {
            if (attribute.contains("StringValue")) {
                throw invalid_value("Binary attributes cannot have StringValue");
            }
            const auto decoded = models::base64::decode(required(attribute, "BinaryValue"));
            if (!decoded) throw invalid_value("Invalid base64 BinaryValue");
            if (decoded->empty()) throw invalid_value("Attribute values cannot be empty");
            bytes = *decoded;
        } else {
            if (attribute.contains("BinaryValue")) {
                throw invalid_value("String/Number attributes cannot have BinaryValue");
            }
            bytes = required(attribute, "StringValue");
            if (!valid_message_text(bytes)) {
                throw AwsError("InvalidMessageContents",
                               "Message contains invalid characters or is empty", 400);
            }
            if (base == "Number" && std::holds_alternative<models::dynamodb::NumberError>(
                                        models::dynamodb::Number::parse(bytes))) {
                throw invalid_value("Invalid Number attribute");
            }
        }
        out.size += name.size() + type.size() + bytes.size();
        services::sqs::append_digest_input(encoded, name, type, base == "Binary", bytes);
    }
    out.digest = md5(encoded);
    return out;
}

}  // namespace quoravin::routes::sqs
