/*
 * Converts keys, versions and secrets to JSON and back for the stored catalog. Each writer has a
 * reader that expects the same member names and value shapes, so the two must be changed together.
 * The readers check the type of what they take and throw the corrupt-catalog error on a mismatch,
 * so damaged data is refused instead of half read. A secret can be written with its versions
 * inside or without them, and must be read with the same choice.
 */
#include "services/secretsmanager/stored.hpp"

#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager::stored {

namespace {

using nlohmann::json;

// None is written as null, which the readers of optional members take the same way as a missing
// member.
json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

json optional_time(const std::optional<double>& time) {
    return time ? json(*time) : json(nullptr);
}

// The single member's name tells the kind. Binary is written as numbers because JSON strings must
// be valid UTF-8, which arbitrary bytes need not be. Going through unsigned char keeps high bytes
// positive: bytes 00 and FF become [0,255], not [0,-1].
json value_json(const SecretValue& value) {
    if (value.kind == SecretValue::Kind::String) return {{"String", value.bytes}};
    json bytes = json::array();
    for (const unsigned char byte : value.bytes) bytes.push_back(static_cast<unsigned>(byte));
    return {{"Binary", std::move(bytes)}};
}

json rotation_json(const Rotation& rotation) {
    return {{"function", rotation.function},     {"enabled", rotation.enabled},
            {"token", optional_text(rotation.token)}, {"phase", rotation.phase},
            {"last_rotated", optional_time(rotation.last_rotated)},
            {"error", optional_text(rotation.error)}};
}

// Returns the same reference it was given, so a check can be chained into a lookup; the value must
// outlive its use.
const json& object_of(const json& value) {
    if (!value.is_object()) throw errors::corrupt();
    return value;
}

// A member that is present but null passes here and is refused by the type check that follows,
// unlike in the optional lookup.
const json& required(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw errors::corrupt();
    return *found;
}

// Missing and null: none.
const json* optional(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string text(const json& value) {
    if (!value.is_string()) throw errors::corrupt();
    return value.get<std::string>();
}

// Accepts whole numbers too, since a time without a fraction may be stored as an integer.
double time(const json& value) {
    if (!value.is_number()) throw errors::corrupt();
    return value.get<double>();
}

std::optional<std::string> optional_text_of(const json& object, const char* name) {
    const auto* found = optional(object, name);
    if (found == nullptr) return std::nullopt;
    return text(*found);
}

std::optional<double> optional_time_of(const json& object, const char* name) {
    const auto* found = optional(object, name);
    if (found == nullptr) return std::nullopt;
    return time(*found);
}

std::map<std::string, std::string> text_map(const json& value) {
    std::map<std::string, std::string> out;
    for (const auto& [name, entry] : object_of(value).items()) out.emplace(name, text(entry));
    return out;
}

SecretValue value_of(const json& value) {
    const auto& object = object_of(value);
    // Exactly one member is allowed. With both "String" and "Binary" present there would be no
    // telling which is meant, so that is corrupt.
    if (object.size() != 1) throw errors::corrupt();
    SecretValue out;
    if (const auto found = object.find("String"); found != object.end()) {
        // The kind is left at its default here, so that default has to be String for a text value
        // to come back as it was.
        out.bytes = text(*found);
        return out;
    }
    const auto found = object.find("Binary");
    if (found == object.end() || !found->is_array()) throw errors::corrupt();
    out.kind = SecretValue::Kind::Binary;
    out.bytes.reserve(found->size());
    for (const auto& byte : *found) {
        // The library keeps non-negative numbers it parses as unsigned, but a value built in code
        // may hold them as signed, so both forms are accepted. -1 and 1.5 are refused.
        if (!byte.is_number_unsigned() && !(byte.is_number_integer() && byte.get<std::int64_t>() >= 0)) {
            throw errors::corrupt();
        }
        const auto number = byte.get<std::uint64_t>();
        // Has to come before the narrowing cast, which would turn 256 into 0 without a sign.
        if (number > 255) throw errors::corrupt();
        out.bytes.push_back(static_cast<char>(number));
    }
    return out;
}

Rotation rotation_of(const json& value) {
    const auto& object = object_of(value);
    Rotation out;
    out.function = text(required(object, "function"));
    // If missing or null, the setting keeps the default of Rotation. A value of another type is
    // corrupt, not read as false.
    if (const auto* enabled = optional(object, "enabled")) {
        if (!enabled->is_boolean()) throw errors::corrupt();
        out.enabled = enabled->get<bool>();
    }
    out.token = optional_text_of(object, "token");
    out.phase = text(required(object, "phase"));
    out.last_rotated = optional_time_of(object, "last_rotated");
    out.error = optional_text_of(object, "error");
    return out;
}

}  // namespace

// A pair is written as an array of exactly two strings, and the reader refuses any other length.
json key(const Key& key) { return json::array({key.first, key.second}); }

json version(const Version& version) {
    return {{"created", version.created}, {"value", value_json(version.value)}};
}

// Without versions the object has no "versions" member at all, so its reader must be told not to
// expect one.
json secret(const Secret& secret, bool with_versions) {
    json tags = json::object();
    for (const auto& [name, value] : secret.tags) tags[name] = value;
    json stages = json::object();
    for (const auto& [label, holder] : secret.stages) stages[label] = holder;
    json statuses = json::object();
    for (const auto& [region, status] : secret.replica_status) {
        // Statuses are stored by their text, so renaming one would make documents already written
        // unreadable.
        statuses[region] = std::string(replication::text(status));
    }
    // The access time is read through the object the secret points to, and the policy is stored as
    // its text, to be parsed again on loading.
    json out = {{"name", secret.name},
                {"arn", secret.arn},
                {"description", optional_text(secret.description)},
                {"tags", std::move(tags)},
                {"stages", std::move(stages)},
                {"created", secret.created},
                {"changed", secret.changed},
                {"accessed", optional_time(secret.accessed->get())},
                {"deleted", optional_time(secret.deleted)},
                {"policy", secret.policy ? json(secret.policy->text()) : json(nullptr)},
                {"kms_key_id", optional_text(secret.kms_key_id)},
                {"primary_region", optional_text(secret.primary_region)},
                {"replica_regions", secret.replica_regions},
                {"replication_generation", secret.replication_generation},
                {"replica_status", std::move(statuses)},
                {"rotation", secret.rotation ? rotation_json(*secret.rotation) : json(nullptr)}};
    // An empty owner is left out, and the reader turns a missing one back into an empty string.
    if (!secret.owner.empty()) out["owner"] = secret.owner;
    if (with_versions) {
        json versions = json::object();
        for (const auto& [id, each] : secret.versions) versions[id] = version(*each);
        out["versions"] = std::move(versions);
    }
    return out;
}

Key key_of(const json& value) {
    if (!value.is_array() || value.size() != 2) throw errors::corrupt();
    return {text(value[0]), text(value[1])};
}

VersionHandle version_of(const json& value) {
    const auto& object = object_of(value);
    const auto created = time(required(object, "created"));
    // A version is built once and then shared as constant, so holders of the handle cannot change
    // it.
    return std::make_shared<const Version>(value_of(required(object, "value")), created);
}

Secret secret_of(const json& value, bool with_versions) {
    const auto& object = object_of(value);
    Secret out;
    out.name = text(required(object, "name"));
    out.arn = text(required(object, "arn"));
    out.description = optional_text_of(object, "description");
    out.tags = text_map(required(object, "tags"));
    // When this is false the versions stay empty and a "versions" member is ignored; the caller
    // has to supply them.
    if (with_versions) {
        for (const auto& [id, entry] : object_of(required(object, "versions")).items()) {
            out.versions.emplace(id, version_of(entry));
        }
    }
    out.stages = text_map(required(object, "stages"));
    out.created = time(required(object, "created"));
    out.changed = time(required(object, "changed"));
    // Writes through the pointer without a check, so a newly built Secret must already hold its
    // access-time object.
    out.accessed->set(optional_time_of(object, "accessed"));
    out.deleted = optional_time_of(object, "deleted");
    if (auto policy = optional_text_of(object, "policy")) {
        // The text is parsed at loading, so later policy checks work on a policy already read.
        out.policy = SecretPolicy::read(std::move(*policy));
    }
    out.kms_key_id = optional_text_of(object, "kms_key_id");
    out.primary_region = optional_text_of(object, "primary_region");
    out.owner = optional_text_of(object, "owner").value_or("");
    // The replication members may be missing and then keep their defaults. Unlike the optional
    // members above, a null here is corrupt, because it is not an array.
    if (const auto found = object.find("replica_regions"); found != object.end()) {
        if (!found->is_array()) throw errors::corrupt();
        for (const auto& region : *found) out.replica_regions.push_back(text(region));
    }
    if (const auto found = object.find("replication_generation"); found != object.end()) {
        // The same test as for bytes: non-negative whole numbers in either of the library's forms.
        // Without it a negative number would turn into a huge generation.
        if (!found->is_number_unsigned() &&
            !(found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
            throw errors::corrupt();
        }
        out.replication_generation = found->get<std::uint64_t>();
    }
    if (const auto found = object.find("replica_status"); found != object.end()) {
        for (const auto& [region, status] : text_map(*found)) {
            const auto read = replication::status_of(status);
            // An unknown status makes the whole secret corrupt; skipping it would silently lose a
            // region's state.
            if (!read) throw errors::corrupt();
            out.replica_status.emplace(region, *read);
        }
    }
    if (const auto* rotation = optional(object, "rotation")) out.rotation = rotation_of(*rotation);
    return out;
}

}  // namespace quoravin::services::secretsmanager::stored
