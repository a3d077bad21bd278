// A change form: typed text fields prepared for one action on one service, edited by the user,
// validated, reviewed and carried out. `Form` and `Field` are plain values (copying copies the
// fields and the target); the console state owns the form being edited, request tasks copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/resource.hpp"

namespace quoravin::tui::forms {

using services::Resource;
using services::Service;

// The action of a form, carried by the console's `Prepare` command.
enum class Action : std::uint8_t {
    Create = 0,
    Edit = 1,
    Delete = 2,
    SendMessage = 3,
    UploadObject = 4,
    DownloadObject = 5,
    StartInstance = 6,
    StopInstance = 7,
    RebootInstance = 8,
    TerminateInstance = 9,
    CreateStream = 10,
};

// "Create", "Edit", "Delete", "Send message", ..., "Create stream".
std::string_view action_label(Action action);

struct TextKind {};
struct NumberKind {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
};
struct ChoiceKind {
    std::vector<std::string> options;
};
struct TagsKind {};
struct RedrivePolicyKind {};
using FieldType = std::variant<TextKind, NumberKind, ChoiceKind, TagsKind, RedrivePolicyKind>;

struct Field {
    std::string key;
    // Shown, and the prefix of the field's messages.
    std::string label;
    std::string value;
    // The text when prepared; never changed afterwards.
    std::string baseline;
    FieldType kind = TextKind{};
    // A value blank after trimming is refused.
    bool required = false;

    static Field text(std::string key, std::string label, std::string value, bool required);
    static Field choice(std::string key, std::string label, std::string value,
                        std::vector<std::string> options);
    static Field number(std::string key, std::string label, std::string value, std::uint64_t min,
                        std::uint64_t max);
    // Key "tags", label "Tags (JSON object)", the compact JSON of `tags`, required.
    static Field tags(const nlohmann::json& tags);

    bool is_choice() const { return std::holds_alternative<ChoiceKind>(kind); }
    bool changed() const { return value != baseline; }
};

struct Form {
    std::string region;
    std::vector<Field> fields;
    std::string note;
    std::optional<Resource> resource;
    // The console state's generation when the form arrived; 0 when made.
    std::uint64_t generation = 0;
    Service service = Service::S3;
    Action action = Action::Create;

    static Form create(Service service, Action action, std::string region,
                       std::optional<Resource> resource);
    // Sets the value of the first field `key`; nothing when there is none.
    void set(std::string_view key, std::string_view text);
    // The value of the first field `key`, or empty.
    std::string_view value(std::string_view key) const;
    bool dirty() const;
    // The dead-letter policy text of an SQS form.
    std::string redrive() const;
    // Throws ApiError (local) with the first failing check's message.
    void validate() const;
};

// Tag keys to values, or ApiError "Tags: use a JSON object with unique keys and string values
// (maximum 50)" / "Tags: trailing input".
std::map<std::string, std::string> parse_tags(std::string_view text);

}  // namespace quoravin::tui::forms
