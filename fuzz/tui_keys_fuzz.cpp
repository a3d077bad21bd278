// Feeds arbitrary terminal bytes through the key decoder into the console state on fixture
// listings of each service (buckets, a prefix and an object; a queue; running, stopped and
// terminated instances; a log group, stream and event): every command is admitted and answered
// at once (a listing, a one-field form, an outcome or a failure), and after every key the state's
// invariants hold — the region index names a region, a screen's focus and selection stay inside
// what it shows, a discard question keeps its previous screen, and a request in flight belongs to
// the current generation — and the last state draws. A watched stream is polled after every key.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "tui/state/app.hpp"
#include "tui/term/buffer.hpp"
#include "tui/term/key.hpp"
#include "tui/view/draw.hpp"

namespace {

using namespace quoravin::tui;
namespace clients = quoravin::clients;
using services::ResourceKind;

services::Page fuzz_page(services::Service service) {
    services::Page page;
    auto add = [&](std::string id, ResourceKind kind, nlohmann::json details) {
        auto row = services::Resource::create(std::move(id), kind, "us-east-1", std::move(details));
        row.summary = "summary";
        page.push(std::move(row), state::row_window);
    };
    switch (service) {
        case services::Service::S3:
            add("bucket-a", ResourceKind::Bucket, {{"CreationDate", "2024-01-01"}});
            add("bucket-b", ResourceKind::Bucket, nlohmann::json::object());
            add("logs/", ResourceKind::Prefix, nlohmann::json::object());
            add("logs/a.txt", ResourceKind::Object, {{"Size", 3}});
            break;
        case services::Service::Sqs:
            add("http://127.0.0.1:4566/000000000000/q1", ResourceKind::Queue,
                nlohmann::json::object());
            break;
        case services::Service::Ec2:
            add("i-0123abcd", ResourceKind::Instance, {{"state", "running"}});
            add("i-0456cdef", ResourceKind::Instance, {{"state", "stopped"}});
            add("i-0789abcd", ResourceKind::Instance, {{"state", "terminated"}});
            break;
        case services::Service::Logs:
            add("group-1", ResourceKind::LogGroup, nlohmann::json::object());
            add("stream-1", ResourceKind::LogStream, nlohmann::json::object());
            add("event-1", ResourceKind::LogEvent, nlohmann::json::object());
            break;
    }
    return page;
}

void check(const state::App& app) {
    if (app.region_index >= app.regions.size()) __builtin_trap();
    if (const auto* editor = std::get_if<state::EditorScreen>(&app.screen)) {
        if (editor->focus > editor->form.fields.size() + 1) __builtin_trap();
    }
    if (const auto* menu = std::get_if<state::MenuScreen>(&app.screen)) {
        if (!menu->actions.empty() && menu->selected >= menu->actions.size()) __builtin_trap();
    }
    if (const auto* picker = std::get_if<state::RegionPickerScreen>(&app.screen)) {
        if (picker->selected >= app.regions.size()) __builtin_trap();
    }
    if (const auto* discard = std::get_if<state::DiscardScreen>(&app.screen)) {
        if (!discard->previous) __builtin_trap();
    }
    if (app.inflight && app.inflight->generation != app.generation) __builtin_trap();
}

// Admits the command and answers it at once, as a request task would: a listing for Load, a
// one-field form for Prepare, an outcome for Apply and a failure for the rest.
std::optional<state::Command> answer(state::App& app, const state::Command& command) {
    const auto ticket = app.begin(command);
    if (!ticket) return std::nullopt;
    state::Result result = clients::aws_http::ApiError::local("fuzzed failure");
    if (std::holds_alternative<state::Load>(command)) {
        result = state::Response{state::Listed{false, fuzz_page(app.location.service)}};
    } else if (const auto* prepare = std::get_if<state::Prepare>(&command)) {
        auto form = forms::Form::create(app.location.service, prepare->action, app.region(),
                                        prepare->resource);
        form.fields.push_back(forms::Field::text("name", "Name", "", false));
        result = state::Response{state::Prepared{std::move(form)}};
    } else if (std::holds_alternative<state::Apply>(command)) {
        result = state::Response{state::Applied{"Applied"}};
    }
    return app.complete(ticket->serial, ticket->generation, std::move(result), state::Instant{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    state::App app("http://127.0.0.1:4566", "000000000000", "arn:aws:iam::000000000000:user/c",
                   {"us-east-1", "eu-west-1"}, 0, false);
    answer(app, state::Load{false});
    term::KeyDecoder decoder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto keys = decoder.feed(bytes, term::KeyDecoder::Clock::time_point{});
    const auto rest =
        decoder.expire(term::KeyDecoder::Clock::time_point{} + term::KeyDecoder::escape_delay);
    keys.insert(keys.end(), rest.begin(), rest.end());
    term::Buffer buffer(term::Rect{0, 0, 80, 24});
    for (const term::Key& key : keys) {
        auto command = app.key(key);
        // A few follow-ups at most, as the event loop runs them one per turn.
        for (int turn = 0; command && turn < 4; ++turn) {
            if (std::holds_alternative<state::Quit>(*command)) return 0;
            command = answer(app, *command);
        }
        // A watched stream is polled between keys, as the session's tick does.
        if (app.location.events && !app.paused && !app.inflight) answer(app, state::Load{true, true});
        check(app);
    }
    buffer.reset();
    view::draw(buffer, app, state::Instant{});
    return 0;
}
