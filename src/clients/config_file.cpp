/*
 * Turns a JSON text into a Config and reports refusals as ConfigError. load_config takes the path
 * from the environment, JsonConfigFile::load reads that file whole and checks its size and
 * encoding, and parse runs the record reader over the text. The message grows from the inside out:
 * parse puts the key path in front of the fault, and load puts the file name in front of that.
 */
#include "clients/config_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "models/config/config_reader.hpp"
#include "models/hex.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::config_file {

namespace {

// Configuration files are small; anything past this is not one.
constexpr std::size_t max_config_bytes = 16 * 1024 * 1024;

// Key names from the file reach the message as they stand; control characters become "\u{..}"
// escapes, so that the message stays one printable line and a NUL cannot cut it short.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\u{" + models::hex::number(c) + "}";
        } else if (c == 0xC2 && k + 1 < text.size() &&
                   static_cast<unsigned char>(text[k + 1]) < 0xA0) {
            out += "\\u{" + models::hex::number(static_cast<unsigned char>(text[k + 1])) + "}";
            ++k;  // a C1 control character, U+0080 to U+009F
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

models::config::Config parse(std::string_view text) {
    models::json::Cursor cursor(text);
    // Stays outside the try block so that the handlers can still ask it for the key path where
    // reading stopped.
    models::config::RecordReader reader(cursor);
    try {
        return models::config::read_config(reader);
    } catch (const models::json::SyntaxError& error) {
        throw ConfigError(printable(reader.path_text() + ": " + error.text()));
    } catch (const models::config::ReadFailure& failure) {
        throw ConfigError(printable(reader.path_text() + ": " + failure.text));
    }
}

models::config::Config JsonConfigFile::load() const {
    const std::string shown = path.string();
    auto unreadable = [&](std::string_view why) {
        return ConfigError("cannot read " + shown + ": " + std::string(why));
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw unreadable(std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Saved first because close may overwrite errno.
            int error = errno;
            ::close(fd);
            if (got < 0) throw unreadable(std::strerror(error));
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so memory use passes the limit by less than one buffer;
        // exactly 16 MiB is still accepted.
        if (text.size() > max_config_bytes) {
            ::close(fd);
            throw unreadable("file too large");
        }
    }
    if (!models::utf8::valid(text)) throw unreadable("stream did not contain valid UTF-8");
    try {
        return parse(text);
    } catch (const ConfigError& error) {
        throw ConfigError("invalid config " + shown + ": " + error.what());
    }
}

models::config::Config load_config() {
    const char* value = std::getenv("QUORAVIN_CONFIG");
    // A value that is not UTF-8 gets the same message as an unset variable.
    if (value == nullptr || !models::utf8::valid(value)) {
        throw ConfigError("environment variable QUORAVIN_CONFIG is not set");
    }
    return JsonConfigFile(value).load();
}

}  // namespace quoravin::clients::config_file
