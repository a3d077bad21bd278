/*
 * Checks the decoded input of a call against the API model built into the executable.
 * `check_input` finds the operation's input shape and hands it to `validate_shape`, which walks
 * model and value together and calls itself through `check_structure` for nested members. The
 * first fault ends the walk by an exception, so nothing is collected or returned. The parsed model
 * is the only shared state, and it does not change after it is built.
 */
#include "routes/s3tables/validate_input.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "models/error.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/s3/family_models.hpp"

namespace quoravin::routes::s3tables {

using models::json::member_of;
using nlohmann::json;

namespace {

// Gives the same error for whatever fault is found, so a reply does not tell which member failed.
// Being noreturn, it can end `whole` without a return value.
[[noreturn]] void refuse() {
    throw AwsError("BadRequestException", "Invalid S3 Tables request", 400);
}

// A bound of the definition when it is a non-negative integer.
std::optional<std::uint64_t> count_bound(const json& definition, const char* name) {
    const auto* bound = member_of(definition, name);
    if (bound == nullptr) return std::nullopt;
    if (bound->is_number_unsigned()) return bound->get<std::uint64_t>();
    // The JSON parser stores non-negative integers as unsigned, but a value built in code from an
    // int is signed, so both kinds are read. A bound of -1 or 0.5 counts as no bound.
    if (bound->is_number_integer() && bound->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(bound->get<std::int64_t>());
    }
    return std::nullopt;
}

// A bound of the definition when it is an integer (a fractional one is ignored).
std::optional<std::int64_t> integer_bound(const json& definition, const char* name) {
    const auto* bound = member_of(definition, name);
    if (bound == nullptr || !bound->is_number_integer()) return std::nullopt;
    if (bound->is_number_unsigned()) {
        const auto wide = bound->get<std::uint64_t>();
        // A bound too large for int64 is capped instead of wrapping to a negative number. As a
        // maximum it then refuses nothing, since no checked value can be larger.
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::numeric_limits<std::int64_t>::max();
        }
        return static_cast<std::int64_t>(wide);
    }
    return bound->get<std::int64_t>();
}

// The value of an integer member, refused unless it is a whole number within int64.
std::int64_t whole(const json& value) {
    // Unsigned has to be tested first, because `is_number_integer` is true for it too and reading
    // 9223372036854775808 as int64 would give a negative number.
    if (value.is_number_unsigned()) {
        const auto wide = value.get<std::uint64_t>();
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) refuse();
        return static_cast<std::int64_t>(wide);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const auto real = value.get<double>();
        // 2^63 is the first double past the range; -2^63 is inside it.
        constexpr double limit = 9223372036854775808.0;
        // Casting a double outside int64 is undefined behaviour, so the range is settled before
        // the cast. 2.0 becomes 2, while 1.5, 1e19, NaN and the infinities are refused.
        if (!std::isfinite(real) || std::trunc(real) != real || real >= limit || real < -limit) {
            refuse();
        }
        return static_cast<std::int64_t>(real);
    }
    refuse();
}

// Both limits are inclusive: with min 3 and max 5, sizes 3 and 5 pass and 2 and 6 are refused. The
// size is a string's bytes or a list's elements.
void check_bounds(std::uint64_t size, const json& definition) {
    const auto least = count_bound(definition, "min");
    const auto most = count_bound(definition, "max");
    if ((least && size < *least) || (most && size > *most)) refuse();
}

void check_structure(const json& model, const json& definition, const json& value, int depth) {
    const auto* members = member_of(definition, "members");
    if (!value.is_object() || members == nullptr || !members->is_object()) refuse();
    if (const auto* required = member_of(definition, "required");
        required && required->is_array()) {
        for (const auto& name : *required) {
            // Only presence is tested here. A required member that is null passes this step and is
            // then judged by its own shape below. Entries of the list that are not texts are
            // skipped.
            if (name.is_string() && !value.contains(name.get_ref<const std::string&>())) refuse();
        }
    }
    for (const auto& [name, item] : value.items()) {
        const auto declared = members->find(name);
        // A member the structure does not declare is refused, so a misspelled name fails the call
        // instead of being ignored.
        if (declared == members->end()) refuse();
        validate_shape(model, *declared, item, depth + 1);
    }
    if (const auto* one = member_of(definition, "union");
        one && *one == true && value.size() != 1) {
        refuse();
    }
}

void check_string(const json& definition, const json& value) {
    if (!value.is_string()) refuse();
    check_bounds(value.get_ref<const std::string&>().size(), definition);
    if (const auto* choices = member_of(definition, "enum"); choices && choices->is_array()) {
        bool listed = false;
        // The match is exact, including case, and an enum that is an empty list refuses every
        // text.
        for (const auto& choice : *choices) listed = listed || choice == value;
        if (!listed) refuse();
    }
}

void check_integer(const json& definition, const json& value) {
    const auto number = whole(value);
    const auto least = integer_bound(definition, "min");
    const auto most = integer_bound(definition, "max");
    if ((least && number < *least) || (most && number > *most)) refuse();
}

}  // namespace

const json& validate_input::Models::get() const {
    // A function-local static is built once even if several threads arrive together. If building
    // it throws, it stays unset and the next call tries again. Returning `*found` copies the S3
    // Tables part, so the rest of the parsed models is freed.
    static const json model = [] {
        const json all = models::json::parse_if(models::s3::family_models::gunzip(
                                                    models::s3::family_models::models_gzip()))
                             .value_or(nullptr);
        const auto* found = member_of(all, "s3tables");
        if (found == nullptr || !found->is_object()) {
            throw std::runtime_error("the built-in S3 Tables model cannot be read");
        }
        return *found;
    }();
    return model;
}

void validate_shape(const json& model, const json& reference, const json& value, int depth) {
    // Tested before anything else, because shapes may refer to themselves and only this limit
    // bounds the recursion. Depth 64 is still accepted, 65 is not.
    if (depth > max_shape_depth) refuse();
    const auto* name = member_of(reference, "shape");
    if (name == nullptr || !name->is_string()) refuse();
    const auto* shapes = member_of(model, "shapes");
    const auto* definition = shapes == nullptr
                                 ? nullptr
                                 : member_of(*shapes, name->get_ref<const std::string&>().c_str());
    // A name the model does not define leaves the value unchecked, unlike a reference with no name
    // at all, which was refused above.
    if (definition == nullptr) return;
    const auto* type = member_of(*definition, "type");
    if (type == nullptr || !type->is_string()) return;
    // A document member holds any JSON value (an Iceberg field type is a text or an object).
    if (const auto* document = member_of(*definition, "document"); document && *document == true) {
        return;
    }
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "structure") {
        check_structure(model, *definition, value, depth);
    } else if (kind == "list") {
        if (!value.is_array()) refuse();
        check_bounds(value.size(), *definition);
        const auto* item = member_of(*definition, "member");
        for (const auto& element : value) {
            // If the list names no element shape, a null reference is passed and the element is
            // refused, so only an empty list gets through.
            validate_shape(model, item == nullptr ? json() : *item, element, depth + 1);
        }
    } else if (kind == "map") {
        if (!value.is_object()) refuse();
        const auto* key = member_of(*definition, "key");
        const auto* item = member_of(*definition, "value");
        for (const auto& [text, element] : value.items()) {
            // The key is wrapped as a JSON text, so the key shape's length and enum rules apply to
            // it like to any string.
            validate_shape(model, key == nullptr ? json() : *key, json(text), depth + 1);
            validate_shape(model, item == nullptr ? json() : *item, element, depth + 1);
        }
    } else if (kind == "string") {
        check_string(*definition, value);
    } else if (kind == "integer" || kind == "long") {
        check_integer(*definition, value);
    } else if (kind == "boolean") {
        if (!value.is_boolean()) refuse();
    }
}

void check_input(std::string_view operation, const json& input) {
    const auto& model = validate_input::MODELS.get();
    const auto* operations = member_of(model, "operations");
    const auto* found =
        operations == nullptr ? nullptr : member_of(*operations, std::string(operation).c_str());
    if (found == nullptr) {
        throw AwsError("NotImplementedException", "Unknown S3 Tables operation", 501);
    }
    const auto* reference = member_of(*found, "input");
    // An operation without an input shape passes a null reference, which is refused even when the
    // input is empty.
    validate_shape(model, reference == nullptr ? json() : *reference, input, 0);
}

}  // namespace quoravin::routes::s3tables
