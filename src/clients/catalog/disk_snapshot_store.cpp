/*
 * Keeps a JSON state in one file and its pieces in sibling files, replacing a file by renaming a
 * finished temporary over it. Loads meet in read_file, which refuses links, bounds the size and
 * hands the bytes to open_envelope. Saves meet in replace_file, either with bytes sealed
 * beforehand or through an EnvelopeWriter that seals while the text arrives. The public loads and
 * saves take lock_ and then call the private helpers, which do not lock; std::mutex cannot be
 * taken twice by one thread, so a helper must not call back into them.
 */
#include "clients/catalog/disk_snapshot_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "clients/catalog/envelope.hpp"
#include "clients/catalog/files.hpp"
#include "clients/catalog/os_random.hpp"
#include "clients/catalog/paths.hpp"
#include "clients/catalog/protection.hpp"
#include "clients/write_all.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog {

namespace {

// replace_file builds its names from these two and remove_unfinished_saves finds them again by the
// same two, so a change here strands temporary files left under the old pattern.
constexpr std::string_view temporary_prefix = ".catalog-";
constexpr std::string_view temporary_suffix = ".tmp";

AwsError symlink_refused() {
    return AwsError::internal("Symlinks are not allowed in catalog paths");
}

// A refusal of what a document's file holds, naming the file: "<message>: <file>".
AwsError in_file(const std::filesystem::path& path, const std::string& message) {
    return AwsError::internal(message + ": " + path.filename().string());
}

// Writes a fresh temporary file beside `path` through `fill` (which writes to the descriptor
// it is given and throws AwsError when it cannot) and renames it over `path`. Any failure
// removes the temporary file; the previous document stays until the rename replaces it.
void replace_file(const std::filesystem::path& path, const std::filesystem::path& directory,
                  const std::function<void(int descriptor)>& fill) {
    const std::optional<std::string> uuid = random_uuid();
    if (!uuid) throw AwsError::internal("Cannot create catalog transaction");
    // The temporary file sits in the document's own directory because rename cannot move a file
    // from one file system to another.
    const std::filesystem::path temporary =
        directory / (std::string(temporary_prefix) + *uuid + std::string(temporary_suffix));
    // O_EXCL makes the open fail if the name is already taken, so the bytes go into a file this
    // call created.
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw AwsError::internal("Cannot create catalog transaction");
    // Removes the file and returns the error for the caller to throw; it is meant for failures
    // after the file exists, which is why the two throws above do not use it.
    const auto abandon = [&temporary](const char* message) {
        ::unlink(temporary.c_str());
        return AwsError::internal(message);
    };
    // The umask may have narrowed the mode; the file is exactly owner read-write.
    if (::fchmod(file.get(), 0600) != 0) throw abandon("Cannot create catalog transaction");
    try {
        fill(file.get());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // document's name on a file whose data was not written.
    if (::fsync(file.get()) != 0 || !file.close()) {
        throw abandon("Cannot sync catalog transaction");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        throw abandon("Cannot commit catalog transaction");
    }
    // Syncing the directory makes the rename itself durable. The new document is already in place
    // here, so an error at this step does not mean that the old one is still there.
    if (!sync_directory(directory)) throw abandon("Cannot sync catalog directory");
}

void write_or_throw(int descriptor, std::string_view bytes) {
    if (!write_all(descriptor, bytes)) throw AwsError::internal("Cannot sync catalog transaction");
}

}  // namespace

DiskSnapshotStore::DiskSnapshotStore(std::filesystem::path path, std::string name_space,
                                     std::shared_ptr<const protection::SecretProtector> protector)
    : path_(std::move(path)), namespace_(std::move(name_space)), protector_(std::move(protector)) {
    // A path without a parent, such as "/", cannot name a document and is refused before any
    // directory is touched.
    const auto parent = parent_of(path_);
    if (!parent) throw AwsError::internal("Invalid catalog path");
    private_directory(*parent);
    reject_symlink(path_);
}

bool DiskSnapshotStore::encrypted() const { return protector_ != nullptr; }

std::optional<nlohmann::json> DiskSnapshotStore::load() { return read(nullptr); }

std::optional<nlohmann::json> DiskSnapshotStore::load_noting_repeats(
    std::vector<std::string>& repeated) {
    return read(&repeated);
}

std::optional<nlohmann::json> DiskSnapshotStore::read(std::vector<std::string>* repeated) {
    // Held until the envelope is opened, so a load and a save through the same store do not
    // overlap.
    std::lock_guard guard(lock_);
    return read_file(path_, namespace_, repeated);
}

std::optional<nlohmann::json> DiskSnapshotStore::read_file(const std::filesystem::path& path,
                                                           const std::string& name_space,
                                                           std::vector<std::string>* repeated) {
    // This check also covers links among the parent directories. O_NOFOLLOW below looks at the
    // last component alone, but does so at the moment of opening.
    reject_symlink(path);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        // A missing file is the normal state before the first save and yields no value; it is not
        // an error. ELOOP means that a link took the file's place after the check above.
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw symlink_refused();
        throw AwsError::internal("Cannot read catalog");
    }
    // The size on record refuses an oversized file without reading it; the bounded read below
    // still holds the line for a file that grows meanwhile.
    std::string bytes;
    struct stat status {};
    // A failed fstat is tolerated, since the size only serves the early refusal and the
    // reservation. The test for a positive size comes before the cast to an unsigned type.
    if (::fstat(file.get(), &status) == 0 && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        if (size > max_catalog_bytes) throw in_file(path, "Catalog exceeds storage limit");
        bytes.reserve(size);
    }
    // The bound is one byte above the limit so that a file grown past it is not cut to exactly the
    // limit and taken for a whole one.
    if (!read_up_to(file.get(), max_catalog_bytes + 1, bytes)) {
        throw AwsError::internal("Cannot read catalog");
    }
    // What the file holds refuses the start: the operator is told which file.
    try {
        return open_envelope(bytes, name_space, protector_.get(), repeated);
    } catch (const AwsError& error) {
        throw in_file(path, error.message);
    }
}

void DiskSnapshotStore::save(const nlohmann::json& state) {
    std::lock_guard guard(lock_);
    reject_symlink(path_);
    // Sealing comes before replace_file, so a state that cannot be encoded fails before a
    // temporary file exists.
    const std::string bytes = seal_envelope(state, namespace_, protector_.get());
    const auto parent = parent_of(path_);
    if (!parent) throw AwsError::internal("Invalid catalog path");
    replace_file(path_, *parent, [&](int descriptor) { write_or_throw(descriptor, bytes); });
}

std::uint64_t DiskSnapshotStore::save_text(const StateText& text) {
    std::lock_guard guard(lock_);
    return write_file(path_, namespace_, text);
}

// Streams the text into the temporary file, so the whole envelope need not be held in memory. An
// exception from `text` or the writer passes through replace_file, which removes the file and
// leaves the old document.
std::uint64_t DiskSnapshotStore::write_file(const std::filesystem::path& path,
                                            const std::string& name_space,
                                            const StateText& text) {
    reject_symlink(path);
    const auto parent = parent_of(path);
    if (!parent) throw AwsError::internal("Invalid catalog path");
    std::uint64_t bytes = 0;
    replace_file(path, *parent, [&](int descriptor) {
        EnvelopeWriter writer(name_space, protector_.get(),
                              [descriptor](std::string_view piece) {
                                  write_or_throw(descriptor, piece);
                              });
        text([&](std::string_view piece) { writer.add(piece); });
        // finish must follow the last piece. Its count is returned to the caller once the rename
        // and the directory sync have succeeded.
        bytes = writer.finish();
    });
    return bytes;
}

// For a document "iam.json" this gives "iam.piece.", so documents with different stems can keep
// their pieces in one directory.
std::string DiskSnapshotStore::piece_prefix() const {
    return path_.stem().string() + ".piece.";
}

// Letters and digits alone are accepted, so a name cannot hold "/" or "." and lead out of the
// directory. With "/data/iam.json" and "a1" the result is "/data/iam.piece.a1.json".
std::filesystem::path DiskSnapshotStore::piece_path(const std::string& name) const {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain) throw AwsError::internal("Invalid catalog piece name");
    return path_.parent_path() / (piece_prefix() + name + ".json");
}

std::uint64_t DiskSnapshotStore::save_piece(const std::string& name, const StateText& text) {
    const auto path = piece_path(name);
    std::lock_guard guard(lock_);
    // The piece's name is part of the namespace: "a1" under "n" is written as "n/piece/a1", so a
    // piece file renamed to another piece's name is refused on load.
    return write_file(path, namespace_ + "/piece/" + name, text);
}

nlohmann::json DiskSnapshotStore::load_piece(const std::string& name) {
    const auto path = piece_path(name);
    std::lock_guard guard(lock_);
    auto piece = read_file(path, namespace_ + "/piece/" + name, nullptr);
    // Unlike the document, a piece that is asked for by name must exist.
    if (!piece) throw AwsError::internal("Catalog piece is missing: " + name);
    return std::move(*piece);
}

// Lists names in directory order, which is unspecified; a caller that needs an order has to sort.
std::vector<std::string> DiskSnapshotStore::piece_names() {
    std::lock_guard guard(lock_);
    const auto prefix = piece_prefix();
    constexpr std::string_view suffix = ".json";
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(path_.parent_path(), error);
    for (const std::filesystem::directory_iterator end; !error && entries != end;
         entries.increment(error)) {
        const auto file = entries->path().filename().string();
        // The length test demands at least one character between prefix and suffix.
        // "iam.piece.json" passes both text tests because they share a dot, but its 14 characters
        // are under 10 + 5; "iam.piece.a1.json" has 17 and yields "a1".
        if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) ||
            !file.ends_with(suffix)) {
            continue;
        }
        names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    // An error ends the loop early, so the partial list is dropped here.
    if (error) throw AwsError::internal("Cannot read catalog");
    return names;
}

void DiskSnapshotStore::remove_piece(const std::string& name) {
    const auto path = piece_path(name);
    std::lock_guard guard(lock_);
    // A piece that is already gone counts as removed, so a removal can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw AwsError::internal("Cannot remove catalog piece");
    }
}

// Works from names alone and cannot tell an abandoned file from one a running save is still
// filling. Errors are not reported: a directory that cannot be opened simply gives the loop
// nothing to do.
void remove_unfinished_saves(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    for (const std::filesystem::directory_iterator end; !error && entries != end;
         entries.increment(error)) {
        const auto name = entries->path().filename().string();
        // The name needs more than 9 + 4 characters, so one made of the bare prefix and suffix is
        // left alone.
        if (name.size() > temporary_prefix.size() + temporary_suffix.size() &&
            name.starts_with(temporary_prefix) && name.ends_with(temporary_suffix) &&
            entries->is_regular_file(error)) {
            ::unlink(entries->path().c_str());
        }
    }
}

}  // namespace quoravin::clients::catalog
