/*
 * Unpacks the embedded family models once, checks them and hands out references to the resulting
 * JSON. The first call of collection decompresses, parses and validates; model and later calls
 * only look things up in that object. The checks establish that shape references resolve, which
 * lets code that walks a model follow them. Calling warm_up early moves the cost and any failure
 * of this work to that moment.
 */
#include "routes/s3family/models.hpp"

#include <stdexcept>
#include <string>

#include "models/json/reader.hpp"
#include "models/s3/family_models.hpp"
#include "services/s3/families/families.hpp"

namespace quoravin::routes::s3family::models {

namespace {

constexpr std::string_view kModelsFailure = "validated pinned family models";
constexpr std::string_view kFamilies[] = {"s3control", "s3outposts", "s3tables", "s3vectors",
                                          "s3files"};

// The `where` text leads the message, so a fault reads like "CreateThing input names no shape". A
// reference passes only if its "shape" is a string that is also a key of `shapes`.
void check_reference(const nlohmann::json& shapes, const nlohmann::json& reference,
                     const std::string& where) {
    if (!reference.is_object()) throw std::runtime_error(where + " is not a reference");
    auto shape = reference.find("shape");
    if (shape == reference.end() || !shape->is_string() || !shapes.contains(*shape)) {
        throw std::runtime_error(where + " names no shape");
    }
}

}  // namespace

// The three top-level parts are checked first because the loops below dereference them. The
// protocol need only be present; its value is not examined.
void validate_model(const nlohmann::json& model, std::string_view name) {
    auto metadata = model.find("metadata");
    auto operations = model.find("operations");
    auto shapes = model.find("shapes");
    if (metadata == model.end() || !metadata->is_object() || !metadata->contains("protocol") ||
        operations == model.end() || !operations->is_object() || shapes == model.end() ||
        !shapes->is_object()) {
        throw std::runtime_error("the model of " + std::string(name) + " is incomplete");
    }
    for (const auto& [operation_name, operation] : operations->items()) {
        // Either side may be absent, as for an operation without a body, and is then skipped.
        for (auto side : {"input", "output"}) {
            if (operation.contains(side)) {
                check_reference(*shapes, operation[side], operation_name + " " + side);
            }
        }
    }
    for (const auto& [shape_name, shape] : shapes->items()) {
        if (!shape.is_object()) throw std::runtime_error(shape_name + " is not a shape");
        if (auto members = shape.find("members"); members != shape.end()) {
            if (!members->is_object()) throw std::runtime_error(shape_name + " members");
            for (const auto& [member, reference] : members->items()) {
                check_reference(*shapes, reference, shape_name + "." + member);
            }
        }
        // These are the element reference of a list and the key and value references of a map.
        // Whichever are present must resolve; the shape's type is not compared with them.
        for (auto part : {"member", "key", "value"}) {
            if (shape.contains(part)) {
                check_reference(*shapes, shape[part], shape_name + " " + part);
            }
        }
    }
}

// Walks the fixed family list, not the collection, so a missing family is an error while an
// additional entry is ignored.
void validate(const nlohmann::json& collection) {
    for (auto family : kFamilies) {
        auto found = collection.find(family);
        if (found == collection.end() || !found->is_object()) {
            throw std::runtime_error("no model of " + std::string(family));
        }
        validate_model(*found, family);
    }
}

const nlohmann::json& collection() {
    // A function-local static is initialised once even when threads race here. If the initialiser
    // throws, the static stays unset and the next call tries again.
    static const nlohmann::json built = [] {
        try {
            auto document = quoravin::models::json::parse(quoravin::models::s3::family_models::gunzip(
                quoravin::models::s3::family_models::models_gzip()));
            validate(document);
            return document;
        } catch (const std::exception&) {
            // Whatever failed, be it decompression, parsing or validation, leaves as this one
            // message; the detailed text from the checks is dropped.
            throw std::runtime_error(std::string(kModelsFailure));
        }
    }();
    return built;
}

const nlohmann::json& model(std::string_view family) {
    // Static because the function returns a reference, which must outlive the call for an unknown
    // family too.
    static const nlohmann::json none = nlohmann::json::object();
    const auto& all = collection();
    auto found = all.find(family);
    return found == all.end() ? none : *found;
}

void warm_up() {
    services::s3::families::warm_up();
    collection();
}

}  // namespace quoravin::routes::s3family::models
