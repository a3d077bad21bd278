// docker-credential-quoravin: the docker client's credential helper for the server's own pulls:
// from its registry, and of task images from other registries. `get` answers the server address
// read from standard input with the user "AWS" (or the one engine_login::user_variable holds)
// and the password in its environment (engine_login::password_variable), which the server sets
// for that one pull; without it, the credentials are not found, and the client pulls without
// any. It keeps nothing: `store` and `erase` are refused, `list` names none.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "models/ecr/engine_login.hpp"
#include "models/hex.hpp"

namespace {

namespace login = quoravin::models::ecr::engine_login;

// `text` as a JSON string.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            quoravin::models::hex::append_byte(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view action = argc == 2 ? argv[1] : "";
    if (action == "list") {
        std::cout << "{}\n";
        return 0;
    }
    if (action != "get") {
        std::cout << "the quoravin credential helper keeps no credentials\n";
        return 1;
    }
    std::string server(std::istreambuf_iterator<char>(std::cin), {});
    while (!server.empty() && (server.back() == '\n' || server.back() == '\r')) server.pop_back();
    const char* password = std::getenv(std::string(login::password_variable).c_str());
    if (password == nullptr || *password == '\0') {
        // The text by which the docker client tells "none here" from a failure.
        std::cout << "credentials not found in native keychain\n";
        return 1;
    }
    const char* user = std::getenv(std::string(login::user_variable).c_str());
    const std::string_view username = user != nullptr && *user != '\0' ? user : login::user;
    std::cout << "{\"ServerURL\":" << quoted(server) << ",\"Username\":" << quoted(username)
              << ",\"Secret\":" << quoted(password) << "}\n";
    return 0;
}
