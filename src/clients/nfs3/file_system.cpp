#include "clients/nfs3/file_system.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace quoravin::clients::nfs3 {

namespace {

// The process's start and id in the upper half, a counter of FileSystem objects below: handles
// of one object never match another's, nor those of an earlier process.
std::uint64_t next_server_tag() {
    static const std::uint64_t process_part =
        ((static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 20))
         << 24);
    static std::atomic<std::uint64_t> counter{0};
    return process_part ^ (counter.fetch_add(1) + 1);
}

void put_u64(std::uint8_t* out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

}  // namespace

FileSystem::FileSystem() { put_u64(server_id_.data(), next_server_tag()); }

ServerId FileSystem::server_id() { return server_id_; }

std::string FileSystem::id_to_handle(FileId id) {
    std::string handle(handle_size, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(handle.data());
    bytes[0] = handle_version;
    const ServerId tag = server_id();
    std::memcpy(bytes + 1, tag.data(), tag.size());
    put_u64(bytes + 9, id);
    return handle;
}

Result<FileId> FileSystem::handle_to_id(std::string_view handle) {
    if (handle.size() != handle_size || static_cast<std::uint8_t>(handle[0]) != handle_version) {
        return Status::badhandle;
    }
    const ServerId tag = server_id();
    if (std::memcmp(handle.data() + 1, tag.data(), tag.size()) != 0) return Status::stale;
    FileId id = 0;
    for (std::size_t i = 9; i < handle_size; ++i) {
        id = (id << 8) | static_cast<std::uint8_t>(handle[i]);
    }
    return id;
}

}  // namespace quoravin::clients::nfs3
