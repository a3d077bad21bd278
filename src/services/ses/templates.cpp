// The template operations of both interfaces: records kept as the operation built them, listed
// in name order, rendered with template data into a test message that is not stored.
#include "models/json/members.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

using models::json::member_of;

json part_or_null(const json& value, const char* key) {
    auto found = member_of(value, key);
    return found != nullptr ? *found : json(nullptr);
}

const json& stored_template(Call& call, const std::string& name) {
    auto record = call.region.record(RecordKind::templates, name);
    if (record == nullptr) throw not_found();
    return *record;
}

}  // namespace

// Create and update, for both interfaces: v1 parts under "Template" (or at the top), v2's
// "TemplateContent" whole.
json write_template(Call& call) {
    const auto* source_member = members(call.input).find("Template");
    const json& source = source_member != nullptr ? *source_member : call.input;
    auto name = text_any(source, {"TemplateName"});
    validate_name(name);
    bool exists = call.region.record(RecordKind::templates, name) != nullptr;
    if (call.operation.starts_with("Create") && exists) throw already_exists();
    if (call.operation.starts_with("Update") && !exists) throw not_found();
    json content;
    if (const auto* given = members(source).find("TemplateContent")) {
        content = *given;
    } else {
        content = json{{"Subject", part_or_null(source, "SubjectPart")},
                       {"Text", part_or_null(source, "TextPart")},
                       {"Html", part_or_null(source, "HtmlPart")}};
    }
    auto is_text = [&](const char* key) {
        auto found = member_of(content, key);
        return found != nullptr && found->is_string();
    };
    if (!is_text("Subject") || (!is_text("Text") && !is_text("Html"))) {
        throw bad_request("Template subject and text or HTML are required");
    }
    mime::validate_template(content);
    // Templates keep to a bound of their own, apart from what identities and sends need.
    if (!exists && call.region.state().templates.size() >= max_templates) {
        throw AwsError("LimitExceededException", "Maximum number of templates reached (10000)",
                       400);
    }
    const auto* old = call.region.record(RecordKind::templates, name);
    if (call.region.stored_template_bytes() - (old ? template_bytes(name, *old) : 0) +
            template_bytes(name, content) >
        max_stored_template_bytes) {
        throw AwsError("LimitExceededException",
                       "The account's templates may take at most 64 MiB together", 400);
    }
    call.region.put_record(RecordKind::templates, name, std::move(content));
    return json::object();
}

json get_template(Call& call) {
    auto name = text(call.input, "TemplateName");
    const auto& record = stored_template(call, name);
    if (call.operation == "GetEmailTemplate") {
        return json{{"TemplateName", name}, {"TemplateContent", record}};
    }
    return json{{"Template",
                 {{"TemplateName", name},
                  {"SubjectPart", part_or_null(record, "Subject")},
                  {"TextPart", part_or_null(record, "Text")},
                  {"HtmlPart", part_or_null(record, "Html")}}}};
}

json list_templates(Call& call) {
    json items = json::array();
    for (const auto& [name, record] : call.region.state().templates) {
        items.push_back(json{{"Name", name}, {"TemplateName", name}});
    }
    return paginate(items, call.input, "TemplatesMetadata", call.region.name(), call.operation);
}

json delete_template(Call& call) {
    call.region.erase_record(RecordKind::templates, text(call.input, "TemplateName"));
    return json::object();
}

json test_render(Call& call) {
    auto name = text(call.input, "TemplateName");
    const auto& record = stored_template(call, name);
    auto data = text(call.input, "TemplateData");
    auto content = mime::render(record, data);
    const std::string placeholder(constants::render_address);
    auto message = mime::simple(placeholder, {placeholder}, content, call.ses.ids().uuid(), {},
                                call.ses.clock().now());
    if (message.size() > max_message_bytes) throw bad_request("Message exceeds SES size limit");
    return json{{"RenderedTemplate", std::move(message)}};
}

}  // namespace quoravin::services::ses
