// Runs one request of the console's service adapters against a server, as a description file
// says, and prints the result, so that end-to-end tests can check the S3 and SQS adapters, the
// form preparation and the change execution without a terminal.
//
//   tui_adapter DESCRIPTION.json
//
// The description: {"endpoint", "region", "access_key_id", "secret_access_key", "regions"
// (optional, the client's candidate regions), "op": "load" | "details" | "prepare" | "execute",
// "location": {"service" (0 S3, 1 SQS, 3 Logs), "prefix", "parent" (a resource), "events",
// "filter"}, "resource" (optional), "token" (optional), "action" (the action code), "set" {field
// key: value} (the user's edits of the prepared form before it is executed)}. A resource is
// {"id", "name", "region", "summary", "details", "kind"} as printed. Prints the page {"rows",
// "next", "cursor", "notice"}, the resource, the form {"action", "note", "fields": [{"key",
// "value", "choices"}], "resource"} or {"outcome"}; an error's display text on stderr with exit
// status 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "clients/aws_http/aws_http.hpp"
#include "tui/services/dispatch.hpp"

namespace aws = quoravin::clients::aws_http;
namespace services = quoravin::tui::services;
namespace forms = quoravin::tui::forms;

namespace {

nlohmann::json resource_json(const services::Resource& resource) {
    return {{"id", resource.id},           {"name", resource.name},
            {"region", resource.region},   {"summary", resource.summary},
            {"details", resource.details}, {"kind", static_cast<int>(resource.kind)}};
}

services::Resource resource_of(const nlohmann::json& value) {
    auto resource = services::Resource::create(
        value.at("id").get<std::string>(),
        static_cast<services::ResourceKind>(value.at("kind").get<int>()), value.value("region", ""),
        value.value("details", nlohmann::json::object()));
    resource.name = value.value("name", resource.id);
    resource.summary = value.value("summary", "");
    return resource;
}

std::optional<services::Resource> optional_resource(const nlohmann::json& description,
                                                    const char* member) {
    if (!description.contains(member) || description.at(member).is_null()) return std::nullopt;
    return resource_of(description.at(member));
}

nlohmann::json form_json(const forms::Form& form) {
    auto fields = nlohmann::json::array();
    for (const auto& field : form.fields) {
        nlohmann::json entry{{"key", field.key}, {"value", field.value}};
        if (const auto* choice = std::get_if<forms::ChoiceKind>(&field.kind))
            entry["choices"] = choice->options;
        fields.push_back(std::move(entry));
    }
    return {{"action", static_cast<int>(form.action)},
            {"note", form.note},
            {"fields", fields},
            {"resource", form.resource ? resource_json(*form.resource) : nlohmann::json()}};
}

}  // namespace

int tui_adapter_main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tui_adapter DESCRIPTION.json\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    const auto description = nlohmann::json::parse(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    try {
        quoravin::models::console_text::Credentials keys{
            description.at("access_key_id").get<std::string>(),
            description.at("secret_access_key").get<std::string>(), std::nullopt};
        auto client =
            aws::AwsHttp::create(description.at("endpoint").get<std::string>(), std::move(keys))
                .with_regions(description.value("regions", std::vector<std::string>{}));
        const auto region = description.at("region").get<std::string>();
        services::Location location;
        const auto where = description.value("location", nlohmann::json::object());
        location.service = static_cast<services::Service>(where.value("service", 0));
        location.prefix = where.value("prefix", "");
        location.parent = optional_resource(where, "parent");
        location.events = where.value("events", false);
        location.filter = where.value("filter", "");
        const auto op = description.at("op").get<std::string>();
        if (op == "load") {
            std::optional<std::string> token;
            if (description.contains("token")) token = description.at("token").get<std::string>();
            auto page = services::load(client, region, location, token);
            auto rows = nlohmann::json::array();
            for (const auto& row : page.rows) rows.push_back(resource_json(row));
            std::cout << nlohmann::json{{"rows", rows},
                                        {"next",
                                         page.next ? nlohmann::json(*page.next) : nlohmann::json()},
                                        {"cursor", page.cursor ? nlohmann::json(*page.cursor)
                                                               : nlohmann::json()},
                                        {"notice", page.notice}}
                      << "\n";
            return 0;
        }
        if (op == "details") {
            std::cout << resource_json(
                             services::details(client, resource_of(description.at("resource"))))
                      << "\n";
            return 0;
        }
        auto form =
            services::prepare(client, region, location, optional_resource(description, "resource"),
                              static_cast<forms::Action>(description.value("action", 0)));
        const auto edits = description.value("set", nlohmann::json::object());
        for (const auto& [key, value] : edits.items()) form.set(key, value.get<std::string>());
        if (op == "prepare") {
            std::cout << form_json(form) << "\n";
            return 0;
        }
        std::cout << nlohmann::json{{"outcome", services::execute(client, form)}} << "\n";
        return 0;
    } catch (const aws::ApiError& error) {
        std::cerr << error.display() << "\n";
        return 1;
    }
}
