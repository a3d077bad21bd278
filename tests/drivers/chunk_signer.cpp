// Builds a chunk-signed aws-chunked body with the server's own signing chain, for end-to-end
// tests that sign the request head with a real SDK signer and the body here.
//
// Reads one JSON object on stdin: "secret", "method", "path", "headers": [[name, value]…] (the
// signed head: "authorization" and "x-amz-date" among them), "payload_hex", "chunk_size",
// "trailers": [[name, value]…] (sent after the final chunk), "trailer_signed" (adds the
// "x-amz-trailer-signature" line) and "alter_chunk" (the index of a chunk whose signature is
// spoiled; -1 for none). Prints {"body_hex": …}.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "models/raw_call.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "models/sigv4/primitives.hpp"

namespace sig = quoravin::services::iam::authentication::signature;

namespace {

std::string bytes_of(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string size_hex(std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[size % 16]);
        size /= 16;
    } while (size > 0);
    return out;
}

}  // namespace

int chunk_signer_main(int, char**) try {
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    const auto input = nlohmann::json::parse(text);
    quoravin::models::raw_call::RawCall call;
    call.method = input.value("method", "PUT");
    call.path = input.value("path", "/");
    for (const auto& pair : input.at("headers"))
        call.add_header(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    auto chain = sig::chunk_signature(call, input.at("secret").get<std::string>());
    const auto payload = bytes_of(input.value("payload_hex", ""));
    const std::size_t chunk_size = input.value("chunk_size", 65536);
    const int altered = input.value("alter_chunk", -1);

    std::string body;
    int index = 0;
    const auto add_chunk = [&](std::string_view data) {
        auto signature = chain.sign_chunk(sig::hash(data));
        if (index++ == altered) signature[0] = signature[0] == '0' ? '1' : '0';
        body += size_hex(data.size()) + ";chunk-signature=" + signature + "\r\n";
        if (!data.empty()) {
            body.append(data);
            body += "\r\n";
        }
    };
    for (std::size_t at = 0; at < payload.size(); at += chunk_size) {
        add_chunk(std::string_view(payload).substr(at, chunk_size));
    }
    add_chunk({});
    std::string canonical;
    for (const auto& pair : input.value("trailers", nlohmann::json::array())) {
        const auto name = pair.at(0).get<std::string>();
        const auto value = pair.at(1).get<std::string>();
        body += name + ":" + value + "\r\n";
        canonical += name + ":" + value + "\n";
    }
    if (input.value("trailer_signed", false)) {
        body += "x-amz-trailer-signature:" + chain.sign_trailer(canonical) + "\r\n";
    }
    body += "\r\n";
    std::cout << nlohmann::json{{"body_hex", hex_of(body)}}.dump() << "\n";
    return 0;
} catch (const std::exception& error) {
    std::cerr << "chunk_signer: " << error.what() << "\n";
    return 1;
}
