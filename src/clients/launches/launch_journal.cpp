/*
 * Stores a launch as two lines of text, JSON and its checksum, in one file per machine name.
 * parse_launch is the strict inverse of serialized_launch: it takes contents only if writing the
 * parsed result again gives the same bytes. keep goes through a temporary file and a rename; note
 * reads a kept file, merges into it and hands it back to keep. entries reads the whole directory
 * and carries a damaged file's fault as a value in its Entry, so one bad file does not hide the
 * others.
 */
#include "clients/launches/launch_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "clients/catalog/files.hpp"
#include "clients/write_all.hpp"
#include "models/crc32c.hpp"
#include "models/hex.hpp"
#include "models/json/reader.hpp"

namespace quoravin::clients::launches {

using machines::MachineSpec;
using nlohmann::json;

namespace {

// file_of appends this, entries filters by it and read checks it against the record's name, so
// changing it hides files already kept from entries.
constexpr std::string_view suffix = ".launch";
constexpr std::size_t file_limit = 1 << 20;  // user data is at most 16 KB; the rest is small

// Names no file, since parse_launch sees only contents; read catches it and puts the path in
// front.
ClientError damaged(const std::string& fault) {
    return ClientError("damaged launch record: " + fault);
}

// The members a spec writes, in the order it writes them.
json document_of(const MachineSpec& spec, const machines::MachineNotes& notes) {
    // json sorts object members by key, so the dumped bytes do not depend on the order of these
    // assignments. parse_launch needs that when it compares a second serialization with the file.
    json out = json::object();
    out["name"] = spec.name;
    out["owner"] = spec.owner.text();
    out["record"] = spec.record;
    out["image"] = spec.image;
    // An unset optional leaves its member out instead of writing null, so unset and empty text
    // stay distinct when read back.
    if (spec.user_data) out["user_data"] = *spec.user_data;
    if (spec.cpus) out["cpus"] = *spec.cpus;
    if (spec.memory_mib) out["memory_mib"] = *spec.memory_mib;
    if (spec.address) out["address"] = *spec.address;
    if (spec.pending_key) out["pending_key"] = *spec.pending_key;
    if (notes.requested_state) out["requested_state"] = *notes.requested_state;
    if (notes.tags) out["tags"] = *notes.tags;
    return out;
}

std::string text_of(const json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string()) throw damaged(std::string("no ") + name);
    return found->get<std::string>();
}

std::optional<std::string> optional_text(const json& document, const char* name) {
    // Only a missing member means unset; one of another type, null included, goes to text_of and
    // is refused as damage.
    if (!document.contains(name)) return std::nullopt;
    return text_of(document, name);
}

std::optional<std::uint32_t> optional_count(const json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end()) return std::nullopt;
    // The range is checked at 64 bits before narrowing: 4294967296 is refused here, where the cast
    // below would turn it into 0.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() > UINT32_MAX) {
        throw damaged(std::string("bad ") + name);
    }
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

// Reads errno at the time of the call, so it has to run before any other call that may change
// errno.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// A machine name that is safe as a file name and names no other file.
bool plain_name(std::string_view name) {
    // Without dots or slashes a name such as "../x" cannot leave the directory. The longest file
    // name is 64 + 7 for the suffix + 4 for ".tmp" = 75 bytes.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::string serialized_launch(const MachineSpec& spec, const machines::MachineNotes& notes) {
    std::string line = document_of(spec, notes).dump();
    // The checksum covers the JSON without its newline. dump escapes line breaks inside strings,
    // so the first newline in the file always ends the JSON.
    return line + "\n" + models::hex::number(models::crc32c(line), 8) + "\n";
}

MachineSpec parse_launch(std::string_view contents, machines::MachineNotes* notes) {
    const auto newline = contents.find('\n');
    if (newline == std::string_view::npos) throw damaged("no checksum line");
    const std::string_view line = contents.substr(0, newline);
    const std::string expected = models::hex::number(models::crc32c(line), 8) + "\n";
    // Compares everything after the first newline, so a missing final newline or extra bytes at
    // the end fail as well.
    if (contents.substr(newline + 1) != expected) throw damaged("checksum mismatch");
    json document;
    try {
        document = models::json::parse(line);
    } catch (const std::exception& error) {
        // Turned into a ClientError because that is the only type read catches; a parser exception
        // would otherwise end the whole listing in entries.
        throw damaged(error.what());
    }
    if (!document.is_object()) throw damaged("not an object");
    MachineSpec spec;
    spec.name = text_of(document, "name");
    spec.owner = machines::MachineOwner(text_of(document, "owner"));
    spec.record = text_of(document, "record");
    spec.image = text_of(document, "image");
    spec.user_data = optional_text(document, "user_data");
    spec.cpus = optional_count(document, "cpus");
    spec.memory_mib = optional_count(document, "memory_mib");
    spec.address = optional_text(document, "address");
    spec.pending_key = optional_text(document, "pending_key");
    // Filled apart from the caller's object, so contents that fail the check below leave `notes`
    // as it was.
    machines::MachineNotes kept;
    kept.requested_state = optional_text(document, "requested_state");
    kept.tags = optional_text(document, "tags");
    // Only what serialized_launch writes reads: no member beside these, none repeated.
    if (serialized_launch(spec, kept) != contents) throw damaged("not as written");
    if (notes != nullptr) *notes = std::move(kept);
    return spec;
}

LaunchJournal::LaunchJournal(std::filesystem::path directory) : directory_(std::move(directory)) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) throw ClientError(directory_.string() + ": " + error.message());
    // Set in a separate step because create_directories takes no mode; it also applies to a
    // directory that already existed.
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
}

std::filesystem::path LaunchJournal::file_of(const std::string& name) const {
    // keep, note and done all get their path here, so a bad name throws before any of them touches
    // the disk.
    if (!plain_name(name)) throw ClientError("invalid machine name for a launch record: " + name);
    return directory_ / (name + std::string(suffix));
}

void LaunchJournal::keep(const MachineSpec& spec, const machines::MachineNotes& notes) const {
    const auto file = file_of(spec.name);
    const auto temporary = std::filesystem::path(file.string() + ".tmp");
    const std::string contents = serialized_launch(spec, notes);
    const auto fail = [&](const std::string& step) {
        // Taken before unlink, which may overwrite errno. The lambda always throws, so each step
        // in keep runs only if the one before it succeeded.
        const std::string why = errno_text();
        ::unlink(temporary.c_str());
        throw ClientError(file.string() + ": " + step + ": " + why);
    };
    // O_TRUNC lets a temporary file left by a killed writer be reused. Its name is fixed per
    // machine, which is why a name can have only one writer at a time.
    catalog::FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) fail("open");
    if (!write_all(fd.get(), contents)) fail("write");
    // The data has to be on disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    if (!catalog::sync_data(fd.get())) fail("sync");
    if (!fd.close()) fail("close");
    // rename replaces an earlier record in one step, so a reader finds either the old contents or
    // the new, not a mixture.
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("rename");
    // The new directory entry itself is durable only once the directory is synced too.
    if (!catalog::sync_directory(directory_)) {
        const std::string why = errno_text();
        ::unlink(file.c_str());
        throw ClientError(file.string() + ": directory sync: " + why);
    }
}

bool LaunchJournal::note(const std::string& name, const machines::MachineNotes& notes) const {
    const auto file = file_of(name);
    if (!std::filesystem::exists(file)) return false;
    auto entry = read(file);
    // A damaged record is reported and left as it is, not overwritten.
    if (const auto* error = std::get_if<ClientError>(&entry.launch)) throw *error;
    // A note that is given replaces the kept one; a note not given leaves it standing.
    if (notes.requested_state) entry.notes.requested_state = notes.requested_state;
    if (notes.tags) entry.notes.tags = notes.tags;
    keep(std::get<MachineSpec>(entry.launch), entry.notes);
    return true;
}

void LaunchJournal::done(const std::string& name) const {
    const auto file = file_of(name);
    // A file already gone counts as success, so done can be repeated.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw ClientError(file.string() + ": remove: " + errno_text());
    }
    // Not synced: a launch record that outlives its machine's making is dropped at the next start.
}

LaunchJournal::Entry LaunchJournal::read(const std::filesystem::path& file) const {
    // Starts as an error so that no default-made spec can pass for a launch; the returns below
    // replace it.
    Entry entry{file, ClientError(""), {}};
    std::string contents;
    catalog::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || !catalog::read_up_to(fd.get(), file_limit, contents)) {
        entry.launch = ClientError(file.string() + ": " + errno_text());
        return entry;
    }
    try {
        auto spec = parse_launch(contents, &entry.notes);
        // The checksum cannot tell that a sound file was copied or renamed: a record of "i-2" in
        // i-1.launch is caught only here.
        if (spec.name + std::string(suffix) != file.filename().string()) {
            throw damaged("record is for " + spec.name);
        }
        entry.launch = std::move(spec);
    } catch (const ClientError& fault) {
        entry.launch = ClientError(file.string() + ": " + fault.what());
    }
    return entry;
}

std::vector<LaunchJournal::Entry> LaunchJournal::entries() const {
    std::vector<Entry> found;
    std::error_code error;
    // A missing directory is an error here, not an empty list.
    std::filesystem::directory_iterator listing(directory_, error);
    if (error) throw ClientError(directory_.string() + ": " + error.message());
    for (const auto& item : listing) {
        const auto path = item.path();
        const std::string name = path.filename().string();
        if (name.ends_with(".tmp")) {
            // Never renamed into place, so never answered.
            std::filesystem::remove(path, error);
            continue;
        }
        if (!name.ends_with(suffix)) continue;
        found.push_back(read(path));
    }
    // Directory order is unspecified. Paths compare as text, so i-10.launch comes before
    // i-2.launch.
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.file < b.file; });
    return found;
}

}  // namespace quoravin::clients::launches
