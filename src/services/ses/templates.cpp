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

// Absent parts become an explicit null, so the answer keeps the same members for every template.
json part_or_null(const json& value, const char* key) {
    auto found = member_of(value, key);
    return found != nullptr ? *found : json(nullptr);
}

// The reference leads to the stored record, not a copy, so use it before anything replaces or
// erases that template.
const json& stored_template(Call& call, const std::string& name) {
    auto record = call.region.record(RecordKind::templates, name);
    if (record == nullptr) throw not_found();
    return *record;
}

}  // namespace

// Create and update, for both interfaces.
json handle(Call& call, const CreateTemplate& input) {
    const auto& name = *input.template_name;
    validate_name(name);
    // Existence is settled before the content is looked at, so creating a taken name reports that
    // even when the new content is bad too.
    bool exists = call.region.record(RecordKind::templates, name) != nullptr;
    if (call.operation.starts_with("Create") && exists) throw already_exists();
    if (call.operation.starts_with("Update") && !exists) throw not_found();
    json content = input.content;
    auto is_text = [&](const char* key) {
        auto found = member_of(content, key);
        return found != nullptr && found->is_string();
    };
    // An empty string still counts as text here; only a missing or non-string part fails. Either
    // body is enough beside the subject.
    if (!is_text("Subject") || (!is_text("Text") && !is_text("Html"))) {
        throw bad_request("Template subject and text or HTML are required");
    }
    mime::validate_template(content);
    // Templates keep to a bound of their own, apart from what identities and sends need.
    if (!exists && call.region.state().templates.size() >= max_templates) {
        throw AwsError("LimitExceededException", "Maximum number of templates reached (10000)",
                       400);
    }
    // An update gives back the old record's size before the new one is added: 1000 bytes stored,
    // 300 replaced by 500, makes 1200 to compare. Landing exactly on the bound is allowed. The
    // subtraction is unsigned and relies on the stored sum including the old record.
    const auto* old = call.region.record(RecordKind::templates, name);
    if (call.region.stored_template_bytes() - (old ? template_bytes(name, *old) : 0) +
            template_bytes(name, content) >
        max_stored_template_bytes) {
        throw AwsError("LimitExceededException",
                       "The account's templates may take at most 64 MiB together", 400);
    }
    // The handler's only write, placed after its checks, so a refused update leaves the earlier
    // template in force.
    call.region.put_record(RecordKind::templates, name, std::move(content));
    return json::object();
}

json handle(Call& call, const GetTemplate& input) {
    const auto& name = *input.template_name;
    const auto& record = stored_template(call, name);
    // This operation answers the record whole, under its stored member names; the other shape
    // renames the parts one by one.
    if (call.operation == "GetEmailTemplate") {
        return json{{"TemplateName", name}, {"TemplateContent", record}};
    }
    return json{{"Template",
                 {{"TemplateName", name},
                  {"SubjectPart", part_or_null(record, "Subject")},
                  {"TextPart", part_or_null(record, "Text")},
                  {"HtmlPart", part_or_null(record, "Html")}}}};
}

json handle(Call& call, const ListTemplates& input) {
    json items = json::array();
    // The map iterates in name order, which gives the listing its order. Each item carries the
    // name under two members, so one list serves both response shapes.
    for (const auto& [name, record] : call.region.state().templates) {
        items.push_back(json{{"Name", name}, {"TemplateName", name}});
    }
    return paginate(items, input.page, "TemplatesMetadata", call.region.name(), call.operation);
}

json handle(Call& call, const DeleteTemplate& input) {
    // Makes no existence check of its own; an unknown name is left to `erase_record`.
    call.region.erase_record(RecordKind::templates, *input.template_name);
    return json::object();
}

json handle(Call& call, const TestRenderTemplate& input) {
    const auto& name = *input.template_name;
    const auto& record = stored_template(call, name);
    const auto& data = *input.template_data;
    auto content = mime::render(record, data);
    // Sender and sole recipient are the same placeholder, as a test render has no real envelope.
    const std::string placeholder(constants::render_address);
    auto message = mime::simple(placeholder, {placeholder}, content, call.ses.ids().uuid(), {},
                                call.ses.clock().now());
    // Measured on the finished message, because template data and MIME framing change the size.
    if (message.size() > max_message_bytes) throw bad_request("Message exceeds SES size limit");
    return json{{"RenderedTemplate", std::move(message)}};
}

}  // namespace quoravin::services::ses
