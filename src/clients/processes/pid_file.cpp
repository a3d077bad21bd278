#include "clients/processes/pid_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "clients/client_error.hpp"
#include "models/hex.hpp"
#include "models/request.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::processes {
namespace {

// A pid file holds about 30 bytes; anything past this is not a pid file and is not read.
constexpr std::size_t max_pid_file_bytes = 4096;

std::string os_error(int code) {
    return std::generic_category().message(code);
}

template <typename Number>
std::optional<Number> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ProcessIdentity> parse_pid_record(std::string_view content) {
    auto text = models::request::trim_space(content);
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto pid = parse_decimal<std::uint32_t>(text.substr(0, space));
    auto start_time = parse_decimal<std::uint64_t>(text.substr(space + 1));
    if (!pid || !start_time) return std::nullopt;
    return ProcessIdentity{*pid, *start_time};
}

std::string quoted(std::string_view content) {
    std::string out = "\"";
    for (char c : content) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f)
                    out += "\\u{" + models::hex::number(byte) + "}";
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

DiskPidFile::DiskPidFile(std::string path) : path_(std::move(path)) {}

std::optional<ProcessIdentity> DiskPidFile::read() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw ClientError(fmt::format("cannot read {}: {}", path_, os_error(errno)));
    }
    std::string content;
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int code = errno;
            ::close(fd);
            throw ClientError(fmt::format("cannot read {}: {}", path_, os_error(code)));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > max_pid_file_bytes) {
            content.resize(max_pid_file_bytes);
            break;
        }
    }
    ::close(fd);
    if (!models::utf8::valid(content))
        throw ClientError(
            fmt::format("cannot read {}: stream did not contain valid UTF-8", path_));
    auto identity = parse_pid_record(content);
    if (!identity)
        throw ClientError(fmt::format("{} does not hold a pid and start time: {}", path_,
                                      quoted(models::request::trim_space(content))));
    return identity;
}

bool DiskPidFile::claim(const ProcessIdentity& identity) const {
    auto parent = std::filesystem::path(path_).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            throw ClientError(fmt::format("cannot create {}: {}", path_, os_error(error.value())));
    }
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw ClientError(fmt::format("cannot create {}: {}", path_, os_error(errno)));
    }
    auto line = fmt::format("{} {}\n", identity.pid, identity.start_time);
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            auto cause = wrote == 0 ? std::string("failed to write whole buffer") : os_error(errno);
            ::close(fd);
            throw ClientError(fmt::format("cannot write {}: {}", path_, cause));
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
    return true;
}

void DiskPidFile::remove() const {
    if (::unlink(path_.c_str()) != 0)
        throw ClientError(fmt::format("cannot remove {}: {}", path_, os_error(errno)));
}

std::string DiskPidFile::location() const {
    return path_;
}

}  // namespace quoravin::clients::processes
