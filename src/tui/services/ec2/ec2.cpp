/*
 * Implements the EC2 side of the console over XML query calls, plus one JSON call for events.
 * Listings and details both turn reply elements into rows through `instance`, which flattens state
 * and tags into the plain members that the forms read. `form` reads a selected instance again
 * before it offers an action, while `plan` works from the finished form alone and sends nothing.
 * Tag edits are sent as the difference between the field's present text and its text at
 * preparation, so the baseline must survive until planning.
 */
#include "tui/services/ec2/ec2.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "models/base64.hpp"
#include "models/utf8.hpp"

namespace quoravin::tui::services::ec2 {

namespace {

using clients::aws_http::ApiError;
using clients::aws_http::Pairs;
using forms::Action;
using forms::Field;
using forms::Form;

// Equal to the `MaxResults` that `list` asks for. Further distinct rows in one reply would be
// dropped with the window-limit notice.
constexpr std::size_t kInstanceRowLimit = 1000;
constexpr std::string_view kStateNote =
    "The instance state will be refreshed after dispatch. Host operations may take time.";

// One choice of the launch form, looked up on the server.
struct Lookup {
    // Also the form field's key, under which `launch_parameters` reads the choice back; the two
    // must stay in step.
    std::string_view key;
    std::string_view label;
    std::string_view action;
    // Looked for at every depth of the reply, not just directly under the root.
    std::string_view element;
    // The choice may be left open: an empty entry is offered first, and an empty lookup result is
    // no error.
    bool blank;
};
constexpr std::array<Lookup, 4> kLookups{{
    {"image", "Image", "DescribeImages", "imageId", false},
    {"subnet", "Subnet", "DescribeSubnets", "subnetId", false},
    {"group", "Security group", "DescribeSecurityGroups", "groupId", true},
    {"key", "SSH key pair", "DescribeKeyPairs", "keyName", true},
}};

// Cuts a namespace prefix, so "a:item" and "item" both give "item". The view points into the
// parsed document and must not outlive it.
std::string_view element_name(pugi::xml_node node) {
    std::string_view name = node.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Calls `visit` with every element below `node` named `name`, in document order.
template <typename Visit>
void each_element(pugi::xml_node node, std::string_view name, Visit& visit) {
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (element_name(child) == name) visit(child);
        // The walk goes on below a matching element too, so nested matches are visited as well,
        // after the element around them.
        each_element(child, name, visit);
    }
}

// The child elements of `node` named `name`, in document order.
std::vector<pugi::xml_node> children_named(pugi::xml_node node, std::string_view name) {
    // Looks only one level down, unlike `each_element`, so an element of the same name deeper in
    // the tree is not mistaken for one of this node's own.
    std::vector<pugi::xml_node> found;
    for (auto child : node.children()) {
        if (child.type() == pugi::node_element && element_name(child) == name)
            found.push_back(child);
    }
    return found;
}

Call read_call(std::string_view action, const Pairs& parameters) {
    return Call::query("ec2", action, parameters, false);
}

Call change_call(std::string_view action, const Pairs& parameters) {
    return Call::query("ec2", action, parameters, true);
}

// Without a resource the id is empty, which lets `plan` build its target before it looks at the
// action, even for Create.
std::string instance_id(const Form& form) {
    return form.resource ? form.resource->id : std::string();
}

// The tags text of the form's "tags" field and its text when prepared (empty without one).
std::pair<std::string, std::string> tags_texts(const Form& form) {
    for (const auto& field : form.fields) {
        if (field.key == "tags") return {field.value, field.baseline};
    }
    return {};
}

// The sorted, distinct texts of the lookup's elements in one answer, the blank first when the
// lookup offers none.
std::vector<std::string> choices_of(const AwsHttp& client, const std::string& region,
                                    const Lookup& lookup, const std::stop_token& stop) {
    auto document = client.call(region, read_call(lookup.action, {}), stop).xml();
    std::vector<std::string> found;
    auto collect = [&](pugi::xml_node element) {
        // This is the element's own text. An element that only contains other elements gives an
        // empty value and is skipped.
        std::string value = element.child_value();
        if (!value.empty()) found.push_back(std::move(value));
    };
    each_element(document, lookup.element, collect);
    // `unique` removes only equal neighbours, so the sort has to come first: b, a, b becomes a, b,
    // b and then a, b.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (lookup.blank) {
        // Being first, the blank also becomes the preselected value, so a launch uses no security
        // group or key pair unless the user picks one.
        found.insert(found.begin(), std::string());
    } else if (found.empty()) {
        throw ApiError::local("No available " + std::string(lookup.label) +
                              "; create the dependency first");
    }
    return found;
}

void launch_fields(Form& form, const AwsHttp& client, const std::string& region,
                   const std::stop_token& stop) {
    // The table's order is the order of the fields. A missing image or subnet throws at once, and
    // the later lookups are not sent.
    for (const auto& lookup : kLookups) {
        auto choices = choices_of(client, region, lookup, stop);
        // `choices` is never empty here, because `choices_of` either adds the blank or throws. The
        // first entry is copied out before the list itself is moved into the field.
        std::string first = choices.front();
        form.fields.push_back(Field::choice(std::string(lookup.key), std::string(lookup.label),
                                            std::move(first), std::move(choices)));
    }
    // Read only to learn that the region's network answers; the form takes nothing from it.
    client.call(region, read_call("DescribeVpcs", {}), stop).xml();
    form.fields.push_back(Field::text("type", "Instance type", "t3.micro", true));
    form.fields.push_back(Field::tags(nlohmann::json::object()));
}

// Whether `action` may run on an instance in `state`.
bool allowed(Action action, std::string_view state) {
    // A state that could not be read is empty text: it blocks start, stop and reboot but not
    // termination. Actions without a case, such as Edit, pass in any state.
    switch (action) {
        case Action::StartInstance:
            return state == "stopped";
        case Action::StopInstance:
        case Action::RebootInstance:
            return state == "running";
        case Action::TerminateInstance:
            return state != "shutting-down" && state != "terminated";
        default:
            return true;
    }
}

Pairs launch_parameters(const Form& form) {
    // Equal minimum and maximum counts ask for exactly one instance.
    Pairs parameters{{"ImageId", std::string(form.value("image"))},
                     {"InstanceType", std::string(form.value("type"))},
                     {"MinCount", "1"},
                     {"MaxCount", "1"},
                     {"SubnetId", std::string(form.value("subnet"))}};
    // An open choice is left out of the request instead of being sent as an empty parameter.
    if (!form.value("group").empty())
        parameters.emplace_back("SecurityGroupId.1", std::string(form.value("group")));
    if (!form.value("key").empty())
        parameters.emplace_back("KeyName", std::string(form.value("key")));
    std::size_t n = 0;
    for (const auto& [key, value] : forms::parse_tags(form.value("tags"))) {
        // Tags are numbered from 1, and key and value share the number: a single tag env=dev is
        // sent as TagSpecification.1.Tag.1.Key=env and TagSpecification.1.Tag.1.Value=dev.
        const auto prefix = "TagSpecification.1.Tag." + std::to_string(++n);
        parameters.emplace_back(prefix + ".Key", key);
        parameters.emplace_back(prefix + ".Value", value);
    }
    parameters.emplace_back("TagSpecification.1.ResourceType", "instance");
    return parameters;
}

// Sends only what changed. With a=1, b=2, c=3 before and a=1, b=9 now, CreateTags carries b=9 as
// Tag.1, DeleteTags names c as Tag.1, and a appears in neither.
std::vector<Call> tag_calls(const Form& form) {
    const auto [text, baseline] = tags_texts(form);
    const auto desired = forms::parse_tags(text);
    const auto previous = forms::parse_tags(baseline);
    const std::string id = instance_id(form);
    Pairs created{{"ResourceId.1", id}};
    std::size_t i = 0;
    for (const auto& [key, value] : desired) {
        auto found = previous.find(key);
        // An unchanged tag is skipped before the counter moves, so the numbers sent have no gaps.
        // A changed value needs no deletion, because CreateTags overwrites the value of an
        // existing key.
        if (found != previous.end() && found->second == value) continue;
        const auto prefix = "Tag." + std::to_string(++i);
        created.emplace_back(prefix + ".Key", key);
        created.emplace_back(prefix + ".Value", value);
    }
    Pairs deleted{{"ResourceId.1", id}};
    std::size_t j = 0;
    for (const auto& [key, value] : previous) {
        if (!desired.contains(key))
            deleted.emplace_back("Tag." + std::to_string(++j) + ".Key", key);
    }
    std::vector<Call> calls;
    // A request is made only when it has at least one tag, so an edit without changes gives an
    // empty plan. Additions go first; if the deletion then fails, they remain in place.
    if (i > 0) calls.push_back(change_call("CreateTags", created));
    if (j > 0) calls.push_back(change_call("DeleteTags", deleted));
    return calls;
}

}  // namespace

Resource instance(pugi::xml_node element, const std::string& region) {
    auto details = node_json(element);
    // An element without child elements comes back from `node_json` as a string, and setting
    // members on a string would throw.
    if (!details.is_object()) details = nlohmann::json::object();
    auto states = children_named(element, "instanceState");
    // The reply nests the state's name inside `instanceState`. It is lifted to a plain string
    // under `state`, where `Resource::text` and the checks on the state can find it.
    std::string state = states.empty() ? std::string() : text(states.front(), "name");
    auto tags = nlohmann::json::object();
    for (auto set : children_named(element, "tagSet")) {
        // The list of key and value items becomes one object, so an item with key env and value
        // dev turns into {"env": "dev"}. A repeated key keeps its last value.
        for (auto item : children_named(set, "item")) tags[text(item, "key")] = text(item, "value");
    }
    details["state"] = state;
    details["tags"] = std::move(tags);
    auto resource = Resource::create(text(element, "instanceId"), ResourceKind::Instance, region,
                                     std::move(details));
    resource.summary =
        state + "  " + text(element, "instanceType") + "  " + text(element, "privateIpAddress");
    return resource;
}

Page list(const AwsHttp& client, const std::string& region, const std::optional<std::string>& token,
          std::stop_token stop) {
    Pairs parameters{{"MaxResults", "1000"}};
    if (token) parameters.emplace_back("NextToken", *token);
    auto document = client.call(region, read_call("DescribeInstances", parameters), stop).xml();
    // Without this check, well-formed XML of some other kind would look like a region with no
    // instances.
    if (element_name(document.document_element()) != "DescribeInstancesResponse")
        throw ApiError::local("Malformed instance listing");
    Page page;
    auto next = clients::aws_http::element_text(document, "nextToken");
    // An empty or absent token marks the last page, and `next` then stays unset.
    if (!next.empty()) page.next = std::move(next);
    auto take = [&](pugi::xml_node item) {
        // EC2 replies use "item" for the entries of many lists, among them reservations and tags.
        // The parent's name picks out the instances, whichever reservation holds them.
        if (element_name(item.parent()) == "instancesSet")
            page.push(instance(item, region), kInstanceRowLimit);
    };
    each_element(document, "item", take);
    return page;
}

Resource details(const AwsHttp& client, const Resource& instance, std::stop_token stop) {
    // The request goes to the instance's own region, which the row carries.
    auto document = client
                        .call(instance.region,
                              read_call("DescribeInstances", {{"InstanceId.1", instance.id}}), stop)
                        .xml();
    std::optional<Resource> found;
    auto match = [&](pugi::xml_node item) {
        // The first item with the wanted id is kept. The `ec2::` qualifier is needed because the
        // parameter `instance` hides the function of that name.
        if (!found && text(item, "instanceId") == instance.id)
            found = ec2::instance(item, instance.region);
    };
    each_element(document, "item", match);
    // A reply without the instance is an error, so callers never get a stale or empty row back.
    if (!found) throw ApiError::local("Instance disappeared");
    return std::move(*found);
}

std::string output(const AwsHttp& client, const Resource& instance, std::stop_token stop) {
    auto document = client
                        .call(instance.region,
                              read_call("GetConsoleOutput", {{"InstanceId", instance.id}}), stop)
                        .xml();
    auto bytes = models::base64::decode(clients::aws_http::element_text(document, "output"));
    if (!bytes) throw ApiError::local("Malformed console output");
    // The decoded bytes are whatever the machine wrote to its console and need not be UTF-8, while
    // the viewer takes text.
    return models::utf8::make_valid(*bytes);
}

std::string events(const AwsHttp& client, const Resource& instance, std::stop_token stop) {
    // The result is dropped; the call is made for its error, so an instance that is gone is
    // reported before its events are requested.
    ec2::details(client, instance, stop);
    auto call = Call::rest(
        "GET", "/_quoravin/ec2/instances/" + clients::aws_http::encode(instance.id) + "/events", {},
        "");
    // `Call::rest` is given no service, so it is set here before the call is sent.
    call.service = "ec2";
    auto document = client.call(instance.region, call, stop).json();
    try {
        // Invalid UTF-8 in a string is replaced during the dump, where the default handler would
        // throw. The indent of 2 lays the text out for reading.
        return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

forms::Form form(const AwsHttp& client, const std::string& region,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop) {
    std::optional<Resource> target = resource;
    // The listed row may be out of date, so state and tags are read afresh: the state check below
    // and the tag baseline rest on this answer. A vanished instance ends the preparation here.
    if (target) target = ec2::details(client, *target, stop);
    Form built = Form::create(Service::Ec2, action, region, target);
    switch (action) {
        case Action::Create:
            // Create returns before the checks for a target, since a launch needs no selected
            // instance.
            launch_fields(built, client, region, stop);
            return built;
        case Action::Edit:
        case Action::StartInstance:
        case Action::StopInstance:
        case Action::RebootInstance:
        case Action::TerminateInstance:
            break;
        default:
            throw ApiError::local("Unsupported instance action");
    }
    if (!target) throw ApiError::local("No instance selected");
    if (!allowed(action, target->text("state")))
        throw ApiError::local("Action is unavailable in the current instance state");
    if (action == Action::Edit) {
        auto found = target->details.find("tags");
        // The target comes from `ec2::instance`, which sets `tags` even when there are none, so
        // the null value is only a fallback.
        built.fields.push_back(
            Field::tags(found == target->details.end() ? nlohmann::json() : *found));
        built.note =
            "Edit instance tags. Instance attributes are not editable here; tag changes may "
            "partially apply.";
    } else if (action == Action::TerminateInstance) {
        built.note = "Termination destroys the backing instance. This cannot be undone.";
    } else {
        built.note = kStateNote;
    }
    return built;
}

std::vector<Call> plan(const forms::Form& form) {
    // The target comes from the form's resource as it was at preparation. The state is not checked
    // again here, so a change since then is left for the service to judge.
    const Pairs target{{"InstanceId.1", instance_id(form)}};
    switch (form.action) {
        case Action::Create:
            return {change_call("RunInstances", launch_parameters(form))};
        case Action::Edit:
            return tag_calls(form);
        case Action::StartInstance:
            return {change_call("StartInstances", target)};
        case Action::StopInstance:
            return {change_call("StopInstances", target)};
        case Action::RebootInstance:
            return {change_call("RebootInstances", target)};
        case Action::TerminateInstance:
            return {change_call("TerminateInstances", target)};
        default:
            break;
    }
    throw ApiError::local("Unsupported instance action");
}

}  // namespace quoravin::tui::services::ec2
