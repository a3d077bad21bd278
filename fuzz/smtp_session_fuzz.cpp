// Runs the SMTP capture session over scripted bytes: the first byte sets how the rest arrives
// (in chunks of 1 to 256 bytes) and which submissions SES refuses or fails. The session must end,
// answer only with its own reply lines, greet first, and hand SES only messages with a sender,
// 1 to 50 recipients and at most 10485760 bytes; every "250 Accepted" is one accepted
// submission.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/ses/smtp_session.hpp"

using namespace quoravin;
namespace smtp = services::ses::smtp;

namespace {

// Stands in for the network peer: input comes from the script, and replies pile up in one string
// that is checked once the session has ended. It views the script without owning it, so the fuzz
// input must outlive the channel.
class ScriptedChannel final : public smtp::Channel {
  public:
    ScriptedChannel(std::string_view script, std::size_t chunk) : script_(script), chunk_(chunk) {}

    // Hands out the smallest of the caller's room, the chunk size and what is left. With 10 bytes
    // left, chunk 4 and ample room, calls return 4, 4, 2, then 0 for good. The result always holds
    // a value, so the session never sees nullopt here.
    std::optional<std::size_t> receive(char* into, std::size_t room) override {
        const auto n = std::min({room, chunk_, script_.size()});
        script_.copy(into, n);
        script_.remove_prefix(n);
        return n;
    }
    bool send(std::string_view bytes) override {
        // The reply loop below relies on this: since each send ends in CRLF, its search for a line
        // end cannot miss.
        if (bytes.empty() || !bytes.ends_with("\r\n")) __builtin_trap();
        written_.append(bytes);
        return true;
    }
    const std::string& written() const { return written_; }

  private:
    std::string_view script_;
    std::size_t chunk_;
    std::string written_;
};

bool known_reply(std::string_view line) {
    static const std::set<std::string_view> replies = {
        "220 quoravin capture SMTP",  "250-quoravin",
        "250 SIZE 10485760",          "250 OK",
        "354 End with <CRLF>.<CRLF>", "554 Message rejected",
        "451 Capture failed",         "221 Bye",
        "500 Line too long",          "552 Message too large",
        "501 Invalid sender",         "501 Invalid recipient",
        "503 HELO required",          "503 MAIL required",
        "503 MAIL and RCPT required", "502 Command not implemented"};
    // Takes a line without its CRLF. The accepted reply is matched by prefix because the number
    // after it varies.
    return replies.contains(line) || line.starts_with("250 Accepted id-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto mode = data[0];
    const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Adding 1 keeps the chunk above zero; a zero chunk would make receive return 0 with script
    // still left.
    ScriptedChannel channel(script, 1 + std::size_t{mode});
    std::size_t submitted = 0;
    std::size_t accepted = 0;
    const smtp::Submit submit = [&](const std::string& region, const nlohmann::json& input) {
        if (region != "us-east-1") __builtin_trap();
        const auto& recipients = input.at("Destinations");
        if (input.at("Source").get<std::string>().empty() || recipients.empty() ||
            recipients.size() > smtp::recipient_limit) {
            __builtin_trap();
        }
        const auto raw =
            models::base64::decode(input.at("RawMessage").at("Data").get<std::string>());
        if (!raw || raw->size() > smtp::message_limit) __builtin_trap();
        ++submitted;
        // Every third submission throws: a 400 for odd modes, a 500 for even ones. The count has
        // already gone up, so ids skip those numbers: id-1, id-2, id-4.
        if (submitted % 3 == 0 && (mode & 1)) throw AwsError("MessageRejected", "no", 400);
        if (submitted % 3 == 0) throw AwsError("InternalFailure", "no", 500);
        ++accepted;
        return "id-" + std::to_string(submitted);
    };
    // This channel never fails a send, so a false result is a fault whatever the script holds.
    if (!smtp::session(channel, "us-east-1", submit)) __builtin_trap();

    std::string_view written = channel.written();
    if (!written.starts_with("220 quoravin capture SMTP\r\n")) __builtin_trap();
    std::size_t accepted_replies = 0;
    while (!written.empty()) {
        const auto end = written.find("\r\n");
        const auto line = written.substr(0, end);
        if (!known_reply(line)) __builtin_trap();
        if (line.starts_with("250 Accepted ")) ++accepted_replies;
        written.remove_prefix(end + 2);
    }
    // Equality catches both an acceptance the client was not told of and a reply with no accepted
    // submission behind it.
    if (accepted_replies != accepted) __builtin_trap();
    return 0;
}
