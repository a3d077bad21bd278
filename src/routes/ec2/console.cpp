#include "routes/ec2/console.hpp"

#include <random>

#include "models/ec2/console.hpp"
#include "routes/ec2/console_control.hpp"
#include "routes/gateway/call_facts.hpp"
#include "services/ec2/consoles.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::ec2::console {

namespace {

using clients::terminals::TerminalInput;
using clients::terminals::TerminalOutput;
using models::ec2::console::TerminalSize;
using server::websocket::WebSocket;

const AwsError upgrade_required("UpgradeRequired",
                                "The console is a WebSocket; send an Upgrade: websocket request",
                                426);

// One chunk of terminal output to the socket; false once the session ends.
bool forward_output(WebSocket& socket, TerminalOutput& output) {
    std::optional<std::string> chunk;
    try {
        chunk = output.read();
    } catch (const clients::ClientError& error) {
        socket.close(1011, close_reason(error.what()));
        return false;
    }
    if (!chunk) {
        socket.close(1000, "session ended");
        return false;
    }
    return socket.send_binary(*chunk);
}

// A control message: a valid resize is applied; anything else changes nothing.
bool control(std::string_view text, TerminalInput& input) {
    const auto message = parse_control(text);
    const auto* resize = message ? std::get_if<Resize>(&*message) : nullptr;
    if (resize == nullptr) return true;
    try {
        TerminalSize::make(resize->cols, resize->rows);
    } catch (const AwsError&) {
        return true;
    }
    try {
        input.resize(resize->cols, resize->rows);
    } catch (const clients::ClientError&) {
        return false;
    }
    return true;
}

// One message from the socket; false once the session ends.
bool forward_input(WebSocket& socket, TerminalInput& input) {
    auto message = socket.receive();
    switch (message.kind) {
        case WebSocket::Message::Kind::binary:
            try {
                input.write(message.data);
            } catch (const clients::ClientError&) {
                return false;
            }
            return true;
        case WebSocket::Message::Kind::text:
            return control(message.data, input);
        case WebSocket::Message::Kind::ended:
            break;
    }
    return false;
}

bool coin() {
    thread_local std::minstd_rand random{std::random_device{}()};
    return (random() & 1) != 0;
}

}  // namespace

ConsoleClose::ConsoleClose(
    const std::string& instance_id, const std::optional<Region>& region,
    const std::shared_ptr<const services::observability::Observability>& observability) {
    if (!observability || !region) return;
    auto opened =
        gateway::instance_capture(observability, region->name(), "ConsoleClose", instance_id);
    if (!opened) return;
    capture_.emplace(std::move(*opened));
    try {
        capture_->require_intent();
    } catch (...) {
        capture_->withdraw();  // refused: the console never opens, nor closes
        throw;
    }
}

ConsoleClose::~ConsoleClose() {
    if (!capture_) return;
    if (opened_) {
        capture_->finish(quoravin::audit_summary(200));
    } else {
        capture_->withdraw();
    }
}

void relay(WebSocket& socket, clients::terminals::TerminalSession& terminal) {
    for (;;) {
        const auto ready = socket.wait(terminal.output->descriptor());
        const bool output_turn = ready.other && (!ready.socket || coin());
        const bool going = output_turn ? forward_output(socket, *terminal.output)
                                       : forward_input(socket, *terminal.input);
        if (!going) break;
    }
    terminal.output.reset();
    terminal.input.reset();
}

InstanceConsoleRoute::InstanceConsoleRoute(
    RegionCatalog regions, std::shared_ptr<const services::ec2::consoles::Consoles> consoles,
    quoravin::Access access)
    : regions_(std::move(regions)), consoles_(std::move(consoles)), access_(std::move(access)) {}

InstanceConsoleRoute& InstanceConsoleRoute::with_observability(
    std::shared_ptr<const services::observability::Observability> observability) {
    observability_ = std::move(observability);
    return *this;
}

AwsResponse InstanceConsoleRoute::connect(const std::string& id, const QueryMap& query,
                                          const quoravin::RawCall& call) const {
    std::optional<Region> region;
    try {
        region = quoravin::scoped_region(regions_, query, call.headers);
    } catch (const AwsError&) {
        // The session's own region check meets the same failure and answers it.
    }
    return quoravin::audited(observability_, region, "ConsoleOpen", id, 101,
                             [&](services::observability::Capture* capture) {
                                 return session(id, query, call, region, capture);
                             });
}

AwsResponse InstanceConsoleRoute::session(const std::string& id, const QueryMap& query,
                                          const quoravin::RawCall& call,
                                          const std::optional<Region>& remembered,
                                          services::observability::Capture* capture) const {
    const auto region = quoravin::scoped_region(regions_, query, call.headers);
    quoravin::check_caller(access_, call, region,
                           "ec2-instance-connect:SendSerialConsoleSSHPublicKey", id, capture);
    const auto upgrade = server::websocket::upgrade_of(call.headers, call.method);
    if (!upgrade.upgrade) throw upgrade_required;
    const auto size = TerminalSize::parse(query);
    auto close = std::make_shared<ConsoleClose>(id, remembered, observability_);
    auto terminal = std::make_shared<clients::terminals::TerminalSession>(
        consoles_->open(region, id, size));
    close->opened();
    return upgrade.upgrade->accept(
        [terminal, close](WebSocket& socket) mutable {
            relay(socket, *terminal);
            terminal.reset();
        });
}

}  // namespace quoravin::routes::ec2::console
