// Feeds arbitrary reply bytes to the invocation outcome: the first byte picks whether the reply
// carries a function-error header (the bytes up to the first NUL being its value) and whether a
// log came with it; the rest is the body. The result must keep a header's value, carry the body
// unchanged unless it was a time-out, and its outcome must be a JSON value, a function error or
// the one "not JSON" error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/lambda/outcome.hpp"

using namespace quoravin;
using namespace quoravin::services::lambda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    pool::RuntimeExchange exchange;
    if ((flags & 1) == 0) {
        clients::invocation_channel::ChannelReply reply;
        if (flags & 2) {
            const auto nul = rest.find('\0');
            reply.function_error = std::string(rest.substr(0, nul));
            rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        }
        reply.body = std::string(rest);
        reply.status = 200;
        exchange.reply = std::move(reply);
    }
    if (flags & 4) exchange.log = std::string(rest);
    const auto had_header = exchange.reply && exchange.reply->function_error;
    const auto header = had_header ? *exchange.reply->function_error : std::string();
    const auto body = exchange.reply ? exchange.reply->body : std::string();
    const auto result = outcome::invocation_result(exchange, flags, "$LATEST");
    if (had_header && result.function_error != header) std::abort();
    if (exchange.reply && !result.function_error && result.payload != body) std::abort();
    if (exchange.log.has_value() != result.log_result.has_value()) std::abort();
    if (result.log_result && result.log_result->size() > (outcome::log_tail_bytes + 2) / 3 * 4) {
        std::abort();
    }
    try {
        const auto outcome = outcome::function_outcome(result);
        const bool returned = std::holds_alternative<services::invocation::Returned>(outcome);
        if (returned == result.function_error.has_value()) std::abort();
    } catch (const AwsError& error) {
        if (error.status != 500 || error.code != "ServiceException") std::abort();
    }
    return 0;
}
