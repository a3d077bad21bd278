// Runs the SigV4 verifier over requests given as JSON lines on stdin and prints one JSON line
// per request: {"ok":true} or {"code":…,"message":…}. End-to-end tests sign the requests with a
// real SDK signer and check the outcome here.
//
// A line: {"op": "verify" | "stream" | "chain" | "post" | "authenticate", "now": unix seconds,
//          "secret": text, "method", "path", "query": [[name, value]…],
//          "headers": [[name, value]…], "body_hex": hex bytes, "payload_hash": text (optional),
//          "fields": {…} (post only), and for "authenticate" the credentials the directory holds:
//          "service", "refuse_unknown", "root": [id, secret], "keys": {id: {user, status,
//          secret}}, "sessions": {id: {secret, token, expires, arn, directory_user}}}
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "models/error.hpp"
#include "models/raw_call.hpp"
#include "services/iam/authentication/authenticator.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/iam/authentication/signature/post.hpp"
#include "services/iam/authentication/signature/verify.hpp"

namespace auth = quoravin::services::iam::authentication;
namespace sig = quoravin::services::iam::authentication::signature;
using quoravin::models::raw_call::RawCall;

namespace {

// Each pair of digits becomes one byte: "0d0a" gives CR and LF. The condition i + 1 < size leaves
// a last unpaired digit out, and empty text gives an empty body. A pair that does not start with a
// hex digit makes std::stoi throw, which the main loop reports as a DriverError.
std::string from_hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Absent members fall back to a GET of "/" with no query, headers or body. Query and header pairs
// are appended in the order given, so a test can repeat a name.
RawCall call_of(const nlohmann::json& line) {
    RawCall call;
    call.method = line.value("method", "GET");
    call.path = line.value("path", "/");
    for (const auto& pair : line.value("query", nlohmann::json::array()))
        call.query.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    for (const auto& pair : line.value("headers", nlohmann::json::array()))
        call.add_header(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    call.body = from_hex(line.value("body_hex", ""));
    return call;
}

// Returns the text from `at` up to the next CRLF and moves `at` past that CRLF: in "5\r\nab" with
// `at` 0 it returns "5" and leaves `at` at 3. `at` is unchanged when it throws.
std::string take_line(std::string_view body, std::size_t& at) {
    auto end = body.find("\r\n", at);
    if (end == std::string_view::npos) throw std::runtime_error("unterminated line");
    std::string line(body.substr(at, end - at));
    at = end + 2;
    return line;
}

// Just enough aws-chunked framing to hand every chunk and the trailer to the chain.
void read_chunks(std::string_view body, sig::ChunkSignature& chain, bool signed_trailer) {
    std::size_t at = 0;
    while (true) {
        auto header = take_line(body, at);
        // A chunk header reads "400;chunk-signature=…": the size before the semicolon is
        // hexadecimal, here 1024 bytes, and the signature starts 17 characters after the
        // semicolon, the length of ";chunk-signature=".
        auto semicolon = header.find(";chunk-signature=");
        if (semicolon == std::string::npos) throw std::runtime_error("chunk without signature");
        auto size = std::stoul(header.substr(0, semicolon), nullptr, 16);
        if (at + size > body.size()) throw std::runtime_error("short chunk");
        // Chunks must reach the chain in body order, since each signature builds on the one before
        // it.
        chain.chunk(sig::hash(body.substr(at, size)), header.substr(semicolon + 17));
        at += size;
        // The zero-size chunk has gone through the chain like the others. The loop ends before the
        // CRLF check because trailer lines, or the closing empty line, come straight after its
        // header.
        if (size == 0) break;
        if (take_line(body, at) != "") throw std::runtime_error("chunk not followed by CRLF");
    }
    if (!signed_trailer) return;
    std::map<std::string, std::string> trailers;
    std::string trailer_signature;
    // Trailer lines run up to an empty line; a body that ends without one throws from take_line.
    for (auto line = take_line(body, at); !line.empty(); line = take_line(body, at)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("bad trailer");
        auto name = line.substr(0, colon);
        // The signature cannot be part of the text it signs, so it is kept out of the map.
        if (name == "x-amz-trailer-signature") {
            trailer_signature = line.substr(colon + 1);
        } else {
            trailers[name] = line.substr(colon + 1);
        }
    }
    // The map yields the names in sorted order, whatever order they were sent in, and each entry
    // becomes "name:value\n". A name sent twice keeps its last value.
    std::string text;
    for (const auto& [name, value] : trailers) text += name + ":" + value + "\n";
    chain.trailer(text, trailer_signature);
}

// The credentials a test line says the directory holds.
class Directory : public auth::CredentialSource {
  public:
    explicit Directory(const nlohmann::json& line) : line_(line) {}

    std::optional<auth::StoredSession> session(std::string_view id) const override {
        // value() returns a copy, so the iterator below stays valid only while this local lives. A
        // line without "sessions" acts as an empty directory.
        auto sessions = line_.value("sessions", nlohmann::json::object());
        auto it = sessions.find(std::string(id));
        if (it == sessions.end()) return std::nullopt;
        auth::StoredSession session;
        session.secret = it->at("secret").get<std::string>();
        session.token = it->at("token").get<std::string>();
        session.expires = sig::Instant(std::chrono::seconds(it->at("expires").get<long long>()));
        session.arn = it->at("arn").get<std::string>();
        // The binding is left unset unless the line names a directory user, so a test can cover
        // sessions with and without one.
        if (it->contains("directory_user"))
            session.directory_binding = nlohmann::json{{"user_name", it->at("directory_user")}};
        return session;
    }
    std::optional<auth::StoredAccessKey> access_key(std::string_view id) const override {
        auto keys = line_.value("keys", nlohmann::json::object());
        auto it = keys.find(std::string(id));
        if (it == keys.end()) return std::nullopt;
        return auth::StoredAccessKey{it->at("user").get<std::string>(),
                                     it->at("status").get<std::string>(),
                                     it->at("secret").get<std::string>()};
    }
    std::string user_arn(std::string_view user) const override {
        return "arn:aws:iam::000000000000:user/" + std::string(user);
    }

  private:
    nlohmann::json line_;
};

nlohmann::json authenticate(const nlohmann::json& line, const RawCall& call, sig::Instant now) {
    std::optional<auth::RootCredentials> root;
    if (line.contains("root"))
        root = auth::RootCredentials{line["root"].at(0).get<std::string>(),
                                     line["root"].at(1).get<std::string>()};
    // The clock is fixed at the line's "now", so expiry and date checks give the same outcome
    // whenever the test runs. The account matches the one in user_arn.
    auth::Authenticator authenticator(std::make_shared<Directory>(line), root, "000000000000",
                                      [now] { return now; });
    auto unknown = line.value("refuse_unknown", false) ? auth::UnknownKeys::Refused
                                                       : auth::UnknownKeys::Unauthenticated;
    auto identity = authenticator.authenticate_digest(call, line.at("service").get<std::string>(),
                                                      unknown, sig::hash(call.body.view()));
    // An empty identity is a successful outcome here, printed as null; refusals arrive as
    // exceptions.
    if (!identity) return {{"ok", true}, {"identity", nullptr}};
    return {{"ok", true},
            {"identity",
             {{"user_name", identity->user_name},
              {"arn", identity->arn},
              {"access_key_id", identity->access_key_id}}}};
}

// Returns only on success: a failed check throws, and the main loop turns the exception into the
// printed line.
nlohmann::json run(const nlohmann::json& line) {
    auto now = sig::Instant(std::chrono::seconds(line.at("now").get<long long>()));
    auto op = line.at("op").get<std::string>();
    // Handled before "secret" is read, because these lines carry their secrets inside "root",
    // "keys" and "sessions", and at() would throw on the absent member.
    if (op == "authenticate") return authenticate(line, call_of(line), now);
    auto secret = line.at("secret").get<std::string>();
    if (op == "post") {
        sig::FormFields fields;
        for (const auto& [name, value] : line.at("fields").items())
            fields[name] = value.get<std::string>();
        sig::post(fields, secret, now);
        return {{"ok", true}};
    }
    auto call = call_of(line);
    if (op == "verify") {
        // A given "payload_hash" replaces the hash of the body, so a test can verify a request
        // against a value that differs from the bytes it sends.
        auto payload = line.contains("payload_hash") ? line["payload_hash"].get<std::string>()
                                                     : sig::hash(call.body.view());
        sig::verify_digest(call, secret, now, payload);
        return {{"ok", true}};
    }
    // "chain" checks only the body's chain, seeded from the request as sent; "stream" first
    // verifies the request itself against its declared payload value.
    if (op == "stream" || op == "chain") {
        // The declared value serves twice: as the payload value "stream" verifies the request
        // with, and to decide whether a signed trailer is read after the last chunk.
        auto declared = std::string(call.header("x-amz-content-sha256").value_or(""));
        if (op == "stream") sig::verify_digest(call, secret, now, declared);
        auto chain = sig::chunk_signature(call, secret);
        read_chunks(call.body.view(), chain, declared == sig::kStreamingPayloadTrailer);
        return {{"ok", true}};
    }
    throw std::runtime_error("unknown op " + op);
}

}  // namespace

int sigv4_verify_main(int, char**) {
    std::string text;
    while (std::getline(std::cin, text)) {
        nlohmann::json out;
        try {
            // Parsing happens inside the try, so a malformed or blank line yields a DriverError
            // line and the loop goes on; output lines stay matched one to one with input lines.
            out = run(nlohmann::json::parse(text));
        } catch (const quoravin::AwsError& error) {
            out = {{"code", error.code}, {"message", error.message}, {"status", error.status}};
        } catch (const std::exception& error) {
            out = {{"code", "DriverError"}, {"message", error.what()}};
        }
        // std::endl flushes after each answer, so a caller can write one request and wait for its
        // result while keeping the process open.
        std::cout << out.dump() << std::endl;
    }
    // Failed requests do not change the exit status; callers read the outcome from the printed
    // lines.
    return 0;
}
