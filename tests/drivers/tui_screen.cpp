// Draws one console screen without a server or a terminal: tui_screen WIDTHxHEIGHT FIXTURE.json
// with the key bytes on stdin. The fixture names the `service` ("S3", "SQS", "EC2" or
// "CloudWatch Logs"), the `region`, the `rows` [{"id", "name", "summary"}] of the top-level list
// (with an optional "kind" and "details"), and optionally a `form` {"action": label, "resource":
// row id, "fields": [{"key", "label", "value"}], "note"} opened as a finished Prepare opens it.
// The keys go through the key decoder into the console state (below 80 x 24 only "q" and
// Control+c count, as in the console); then the screen is printed row by row, followed by
// "command: " and the last command's text ("none").
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tui/state/app.hpp"
#include "tui/term/backend.hpp"
#include "tui/term/key.hpp"
#include "tui/view/draw.hpp"

namespace {

using namespace quoravin::tui;
using services::ResourceKind;
using services::Service;

// A fixture must spell the service exactly as service_name returns it. Other text throws, which
// ends the run with status 1.
Service service_named(const std::string& name) {
    for (const auto service : {Service::S3, Service::Sqs, Service::Ec2, Service::Logs}) {
        if (services::service_name(service) == name) {
            return service;
        }
    }
    throw std::runtime_error("unknown service: " + name);
}

// The position of a name in the table becomes the enum's value, so the table must keep the order
// of ResourceKind: "Queue" at index 3 gives the kind numbered 3. An empty name falls back to the
// kind that the service lists at its top level.
ResourceKind kind_named(const std::string& name, Service service) {
    static const char* const names[] = {"Bucket",   "Object",   "Prefix",    "Queue",
                                        "Instance", "LogGroup", "LogStream", "LogEvent"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (name == names[i]) {
            return static_cast<ResourceKind>(i);
        }
    }
    if (!name.empty()) {
        throw std::runtime_error("unknown kind: " + name);
    }
    // The top-level list of each service.
    static constexpr ResourceKind top[] = {ResourceKind::Bucket, ResourceKind::Queue,
                                           ResourceKind::Instance, ResourceKind::LogGroup};
    // The service's number is the index, so this table must follow the order of Service: S3 is 0
    // and gives Bucket, Logs is 3 and gives LogGroup.
    return top[static_cast<std::size_t>(service)];
}

forms::Action action_named(const std::string& label) {
    // Tries the values from 0 through CreateStream, so an action numbered after CreateStream would
    // not be found until this bound moves. If two actions shared a label, the lower number would
    // win.
    for (std::uint8_t value = 0; value <= static_cast<std::uint8_t>(forms::Action::CreateStream);
         ++value) {
        if (forms::action_label(static_cast<forms::Action>(value)) == label) {
            return static_cast<forms::Action>(value);
        }
    }
    throw std::runtime_error("unknown action: " + label);
}

}  // namespace

int tui_screen_main(int argc, char** argv) {
    unsigned width = 0;
    unsigned height = 0;
    // Both numbers must convert: "80x24" gives 2, while "80" gives 1 and prints the usage. The
    // limit of 1000 also keeps the later casts to 16 bits from losing anything.
    if (argc != 3 || std::sscanf(argv[1], "%ux%u", &width, &height) != 2 || width > 1000 ||
        height > 1000) {
        std::cerr << "usage: tui_screen WIDTHxHEIGHT FIXTURE.json < keys\n";
        return 2;
    }
    try {
        std::ifstream file(argv[2]);
        const nlohmann::json fixture = nlohmann::json::parse(file);
        const Service service = service_named(fixture.at("service").get<std::string>());
        const std::string region = fixture.at("region").get<std::string>();
        state::App app("http://127.0.0.1:4566", "000000000000",
                       "arn:aws:iam::000000000000:user/console", {region}, 0, false);
        // One fixed instant serves the completions, the key decoder and the drawing, so none of
        // these calls is given the real time.
        const state::Instant now{};
        app.switch_service(service);
        services::Page page;
        for (const auto& row : fixture.value("rows", nlohmann::json::array())) {
            auto resource =
                services::Resource::create(row.at("id").get<std::string>(),
                                           kind_named(row.value("kind", std::string{}), service),
                                           region, row.value("details", nlohmann::json::object()));
            resource.name = row.value("name", resource.id);
            resource.summary = row.value("summary", std::string{});
            page.push(std::move(resource), state::row_window);
        }
        // The rows go in as the answer to a load: the serial and generation of the ticket from
        // begin are handed back with the page, which ties the answer to this request.
        auto ticket = app.begin(state::Load{false});
        app.complete(ticket->serial, ticket->generation,
                     state::Response{state::Listed{false, std::move(page)}}, now);
        if (fixture.contains("form")) {
            const auto& wanted = fixture["form"];
            const forms::Action action = action_named(wanted.at("action").get<std::string>());
            std::optional<services::Resource> resource;
            if (wanted.contains("resource")) {
                const auto id = wanted["resource"].get<std::string>();
                // Searches the rows the state now holds, so the page must be completed first. The
                // loop has no break, so the last of several rows with the same id is taken.
                for (const auto& row : app.rows) {
                    if (row.id == id) {
                        resource = row;
                    }
                }
                // A resource that is named but not listed is an error; a form that names none is
                // opened without a resource.
                if (!resource) {
                    throw std::runtime_error("no row " + id);
                }
            }
            auto form = forms::Form::create(service, action, region, resource);
            for (const auto& field : wanted.value("fields", nlohmann::json::array())) {
                // Fields are added in the fixture's order, behind whatever create has already put
                // into the form. The key and label are required, while a missing value becomes
                // empty text.
                form.fields.push_back(forms::Field::text(
                    field.at("key").get<std::string>(), field.at("label").get<std::string>(),
                    field.value("value", std::string{}), false));
            }
            form.note = wanted.value("note", std::string{});
            // The form needs a ticket of its own, since the earlier one belonged to the load.
            ticket = app.begin(state::Prepare{resource, action});
            app.complete(ticket->serial, ticket->generation,
                         state::Response{state::Prepared{std::move(form)}}, now);
        }

        const std::string bytes{std::istreambuf_iterator<char>(std::cin), {}};
        term::KeyDecoder decoder;
        auto keys = decoder.feed(bytes, now);
        // An Escape at the end of the input may be the start of a longer sequence, so the decoder
        // is asked again with a time escape_delay later to give up what it still holds. Those keys
        // are appended last, which keeps the typed order.
        const auto rest = decoder.expire(now + term::KeyDecoder::escape_delay);
        keys.insert(keys.end(), rest.begin(), rest.end());
        std::optional<state::Command> last;
        // One short side is enough: 100x20 counts as small because 20 is below 24.
        const bool small = width < 80 || height < 24;
        for (const term::Key& key : keys) {
            if (small) {
                if ((key.code == term::KeyCode::Char && key.ch == U'q' && !key.ctrl) ||
                    (key.ctrl && key.ch == U'c')) {
                    last = state::Quit{};
                    break;
                }
                // Other keys are dropped before they reach the state, so on a small screen the
                // last command is either Quit or none.
                continue;
            }
            // A key without a command leaves the previous one in place, so the text printed at the
            // end may come from an earlier key. Commands are only recorded here, not carried out;
            // after Quit the remaining keys are ignored.
            if (auto command = app.key(key)) {
                last = std::move(command);
                if (std::holds_alternative<state::Quit>(*last)) {
                    break;
                }
            }
        }

        term::TestBackend backend(static_cast<std::uint16_t>(width),
                                  static_cast<std::uint16_t>(height));
        term::Terminal terminal(backend);
        // Drawn once, after the keys are handled, so only the final state is printed, even when
        // Quit ended the loop.
        terminal.draw([&](term::Buffer& buffer) { view::draw(buffer, app, now); });
        for (const std::string& line : backend.lines()) {
            std::cout << line << '\n';
        }
        std::cout << "command: " << (last ? state::debug_text(*last) : "none") << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tui_screen: " << error.what() << '\n';
        return 1;
    }
}
