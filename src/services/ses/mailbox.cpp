#include "services/ses/mailbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

AwsError mailbox_error(const char* message) { return AwsError("InternalFailure", message, 500); }

bool is_link(int directory, const char* name) {
    struct stat info {};
    return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file's bytes, or none when it cannot be read as a regular file.
std::optional<std::string> read_file(int directory, const std::string& name) {
    clients::UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string out;
    char chunk[65536];
    for (;;) {
        const auto n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

struct Exported {
    std::string id;
    std::string mime;
    std::string record;
};

Exported exported(const json& record) {
    const auto id = record.is_object() ? record.find("MessageId") : record.end();
    if (!record.is_object() || id == record.end() || !id->is_string())
        throw mailbox_error("Invalid mailbox record");
    const auto& text = id->get_ref<const std::string&>();
    for (const char c : text) {
        const bool allowed =
            c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!allowed) throw mailbox_error("Invalid mailbox ID");
    }
    const auto base64 = record.find("MimeBase64");
    const auto mime = models::base64::decode(base64 != record.end() && base64->is_string()
                                                 ? base64->get_ref<const std::string&>()
                                                 : std::string());
    if (!mime) throw mailbox_error("Invalid captured MIME");
    return {text, *mime, record.dump()};
}

}  // namespace

Mailbox::Mailbox(std::filesystem::path path, clients::UniqueFd directory, ids::IdSourceHandle ids)
    : path_(std::move(path)), directory_(std::move(directory)), ids_(std::move(ids)) {}

std::shared_ptr<Mailbox> Mailbox::open(const std::filesystem::path& given,
                                       ids::IdSourceHandle ids) {
    auto path = given.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // a trailing "/"
    if (!path.is_absolute()) throw mailbox_error("Cannot create SES mailbox");
    // The path and each ancestor that exists must not be a link.
    for (auto at = path; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw mailbox_error("SES mailbox symlinks are forbidden");
        if (at == at.parent_path()) break;
    }
    // The parents as the umask makes them; the leaf itself owner-only from its creation.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
        throw mailbox_error("Cannot create SES mailbox");
    clients::UniqueFd directory(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) {
        if (errno == ELOOP) throw mailbox_error("SES mailbox symlinks are forbidden");
        throw mailbox_error("Cannot create SES mailbox");
    }
    if (::fchmod(directory.get(), 0700) != 0) throw mailbox_error("Cannot protect SES mailbox");
    return std::shared_ptr<Mailbox>(new Mailbox(path, std::move(directory), std::move(ids)));
}

bool Mailbox::put(const std::string& name, std::string_view bytes, bool only_if_different) {
    const int dir = directory_.get();
    if (is_link(dir, name.c_str())) throw mailbox_error("SES mailbox symlinks are forbidden");
    if (only_if_different) {
        const auto present = read_file(dir, name);
        if (present && *present == bytes) return false;
    }
    const auto dot = name.rfind('.');
    const auto temporary =
        "." + name.substr(0, dot) + "-" + name.substr(dot + 1) + "-" + ids_->uuid() + ".tmp";
    clients::UniqueFd file(::openat(dir, temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw mailbox_error("Cannot create MIME transaction");
    const auto fail = [&](const char* message) {
        file.reset();
        ::unlinkat(dir, temporary.c_str(), 0);
        return mailbox_error(message);
    };
    if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0)
        throw fail("Cannot write captured MIME");
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
        throw fail("Cannot commit captured MIME");
    return true;
}

void Mailbox::write_unsynced(const json& record) {
    const auto files = exported(record);
    try {
        put(files.id + ".eml", files.mime, false);
        put(files.id + ".json", files.record, false);
    } catch (const AwsError& error) {
        if (error.message != "SES mailbox symlinks are forbidden") remove(files.id);
        throw;
    }
}

void Mailbox::write(const json& record) {
    write_unsynced(record);
    sync();
}

void Mailbox::sync() {
    if (::fsync(directory_.get()) != 0) throw mailbox_error("Cannot sync SES mailbox");
}

void Mailbox::remove(std::string_view message_id) noexcept {
    for (const char* extension : {".eml", ".json"}) {
        const auto name = std::string(message_id) + extension;
        if (!is_link(directory_.get(), name.c_str())) ::unlinkat(directory_.get(), name.c_str(), 0);
    }
}

std::size_t Mailbox::refresh(const std::vector<std::shared_ptr<const json>>& records) {
    std::size_t written = 0;
    for (const auto& record : records) {
        const auto files = exported(*record);
        written += put(files.id + ".eml", files.mime, true) ? 1 : 0;
        written += put(files.id + ".json", files.record, true) ? 1 : 0;
    }
    sync();
    return written;
}

}  // namespace quoravin::services::ses
