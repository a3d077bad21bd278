#include "routes/s3/reports/models.hpp"

#include <stdexcept>
#include <string>

#include "models/json/reader.hpp"
#include "routes/s3family/models.hpp"

namespace quoravin::routes::s3::reports::models {

namespace {

constexpr std::string_view kFamilies[] = {"Inventory", "Analytics", "Metrics",
                                          "IntelligentTiering"};

}  // namespace

void validate(const nlohmann::json& model) try {
    s3family::models::validate_model(model, "s3");
    const auto& operations = model.at("operations");
    const auto& shapes = model.at("shapes");
    for (auto family : kFamilies) {
        for (auto verb : {"Put", "Get", "Delete", "List"}) {
            const std::string name =
                std::string(verb) + "Bucket" + std::string(family) +
                (std::string_view(verb) == "List" ? "Configurations" : "Configuration");
            auto operation = operations.find(name);
            if (operation == operations.end() || !operation->contains("input")) {
                throw std::runtime_error("the model lacks " + name);
            }
            if (std::string_view(verb) != "Put") continue;
            const auto& shape = shapes.at(operation->at("input").at("shape").get<std::string>());
            auto payload = shape.find("payload");
            if (payload == shape.end() || !payload->is_string() ||
                !shape.at("members").contains(payload->get<std::string>())) {
                throw std::runtime_error(name + " has no payload member");
            }
        }
    }
} catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("the S3 report model is incomplete: ") + error.what());
}

const nlohmann::json& MODELS() {
    static const nlohmann::json built = [] {
        try {
            auto document = quoravin::models::json::parse(text());
            validate(document);
            return document;
        } catch (const std::exception&) {
            throw std::runtime_error("validated pinned family models");
        }
    }();
    return built;
}

void warm_up() { MODELS(); }

}  // namespace quoravin::routes::s3::reports::models
