/*
 * Checks the values of RDS requests and throws on the first one that breaks a rule. An instance
 * creation passes through the checks in a fixed order: identifier, engine, class, port, storage,
 * user name, password, tags. Only a request that passes them all yields an Admission. Subnet
 * groups run the same tag checks after their own name and subnet rules. No state is kept between
 * calls.
 */
#include "services/rds/validate.hpp"

#include <string>

#include "models/error.hpp"

namespace quoravin::services::rds::validate {

namespace {

// Plain range comparisons do not depend on the locale, and a byte of a multi-byte character is
// neither a letter nor a digit here.
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

AwsError invalid(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

// The length limit depends on the engine, so the engine must be resolved before this runs. The
// empty test comes first because front() needs at least one character.
bool valid_username(DbEngine engine, const std::string& name) {
    const std::size_t max = engine == DbEngine::mysql ? 16 : 63;
    if (name.empty() || name.size() > max || !letter(name.front())) return false;
    for (const char c : name) {
        if (!letter(c) && !digit(c) && c != '_') return false;
    }
    return true;
}

}  // namespace

void identifier(std::string_view parameter, std::string_view value) {
    // The emptiness test must stay first: the && stops there, so front() and back() are never
    // called on an empty view.
    bool valid = !value.empty() && value.size() <= 63 && letter(value.front()) &&
                 value.back() != '-' && value.find("--") == std::string_view::npos;
    for (const char c : value) {
        if (!letter(c) && !digit(c) && c != '-') valid = false;
    }
    if (valid) return;
    throw invalid("The parameter " + std::string(parameter) +
                  " is not a valid identifier. Identifiers must begin with a letter; must "
                  "contain only ASCII letters, digits, and hyphens; and must not end with a "
                  "hyphen or contain two consecutive hyphens.");
}

std::int64_t storage(DbEngine engine, std::optional<std::int64_t> size) {
    // An absent size falls into the same range check as a given one and is refused with a message
    // ending in "gp2: 0".
    const auto value = size.value_or(0);
    if (value >= 20 && value <= 65536) return value;
    throw invalid("Invalid storage size for engine name " +
                  std::string(models::rds::engine_text(engine)) +
                  " and storage type gp2: " + std::to_string(value));
}

std::string password(const std::optional<std::string>& password) {
    if (!password) {
        throw invalid("The parameter MasterUserPassword must be provided and must not be blank.");
    }
    // An empty password is refused here, as 0 is below 8, while an absent one got the "must be
    // provided" message above.
    if (password->size() < 8 || password->size() > 41) {
        throw invalid(
            "The parameter MasterUserPassword is not a valid password because it is shorter "
            "than 8 characters or longer than 41 characters.");
    }
    for (const char c : *password) {
        // The cast gives a byte such as 0xC3 the value 195 whether char is signed or not, so it
        // lies above 126. The range 33 to 126 leaves out the space (32) and DEL (127).
        const auto code = static_cast<unsigned char>(c);
        if (code < 33 || code > 126 || c == '/' || c == '@' || c == '"') {
            throw invalid(
                "The parameter MasterUserPassword is not a valid password. Only printable ASCII "
                "characters besides '/', '@', '\"', ' ' may be used.");
        }
    }
    return *password;
}

Admission creation(const models::rds::NewDbInstance& request) {
    identifier("DBInstanceIdentifier", request.identifier);
    // The engine is resolved early because the storage message and the user name limit below both
    // need it.
    const auto engine = models::rds::engine_named(request.engine);
    if (!engine) {
        throw invalid("Invalid DB engine: " + request.engine +
                      " (engines served: mysql, postgres)");
    }
    if (!request.instance_class) throw AwsError::missing_parameter("DBInstanceClass");
    std::optional<std::uint16_t> port;
    if (request.port) {
        // The range is checked before the narrowing cast below, which would turn 65536 into 0.
        if (*request.port < 1150 || *request.port > 65535) {
            throw invalid("Invalid port number: " + std::to_string(*request.port) +
                          ". Valid ports are 1150-65535.");
        }
        port = static_cast<std::uint16_t>(*request.port);
    }
    const auto size = storage(*engine, request.allocated_storage);
    if (!request.master_username || request.master_username->empty()) {
        throw invalid("The parameter MasterUsername must be provided and must not be blank.");
    }
    if (!valid_username(*engine, *request.master_username)) {
        throw invalid("MasterUsername must be 1 to " +
                      std::string(*engine == DbEngine::mysql ? "16" : "63") +
                      " letters, digits or underscores, starting with a letter.");
    }
    auto secret = password(request.master_password);
    tags(request.tags);
    // The values are matched to the fields of Admission by position. Class, user name and password
    // are all strings, so swapping two of them would still compile.
    return Admission{
        *request.instance_class, *request.master_username, std::move(secret), size, port, *engine};
}

void subnet_group(const models::rds::NewSubnetGroup& group) {
    bool valid = !group.name.empty() && group.name.size() <= 255 && group.name != "default";
    for (const char c : group.name) {
        if (!letter(c) && !digit(c) && c != ' ' && c != '.' && c != '-' && c != '_') {
            valid = false;
        }
    }
    if (!valid) throw invalid("Invalid DB subnet group name: " + group.name);
    if (group.subnet_ids.empty()) {
        throw AwsError("DBSubnetGroupDoesNotCoverEnoughAZs",
                       "The DB subnet group doesn't meet Availability Zone (AZ) coverage "
                       "requirement. Current AZ coverage: none.",
                       400);
    }
    tags(group.tags);
}

void tag(const models::tag::Tag& tag) {
    namespace aws_tags = models::aws::tags;
    if (!aws_tags::key_fits(tag.key, tag_limits) || aws_tags::reserved(tag.key) ||
        tag.key.starts_with("rds:") || !aws_tags::allowed_characters(tag.key)) {
        throw invalid(
            "Invalid tag key: tag keys must be 1 to 128 Unicode letters, digits, white "
            "space or '_.:/=+-@', and must not begin with 'aws:' or 'rds:'.");
    }
    if (!aws_tags::value_fits(tag.value, tag_limits) || !aws_tags::allowed_characters(tag.value)) {
        throw invalid(
            "Invalid tag value: tag values must be at most 256 Unicode letters, "
            "digits, white space or '_.:/=+-@'.");
    }
}

// Takes a number instead of a list, so a caller can pass the total a resource would end up with.
// The 50 in the message is fixed text and does not follow tag_limits.
void tag_count(std::size_t count) {
    if (count > tag_limits.most_tags) {
        throw AwsError("TagQuotaPerResourceExceeded", "A resource can have at most 50 tags.", 400);
    }
}

void tags(const std::vector<models::tag::Tag>& tags) {
    // Each tag is checked before the count, so 51 tags with one bad key report the key. Repeated
    // keys are counted separately.
    for (const auto& each : tags) tag(each);
    tag_count(tags.size());
}

}  // namespace quoravin::services::rds::validate
