/*
 * Turns file ids into signed handles and back. id_to_handle packs version, root and id and appends
 * a tag; handle_to_id checks format, tag and contains, in that order, before it gives the ids out.
 * Both take the key from the virtual handle_key(), so an override that starts returning another
 * key makes handles already issued stale.
 */
#include "clients/nfs3/file_system.hpp"

#include <cstring>
#include <stdexcept>

#include "clients/catalog/os_random.hpp"
#include "models/digest.hpp"

namespace quoravin::clients::nfs3 {

namespace {

constexpr std::size_t signed_size = 17;  // version, root, id
// 33 - 17 = 16 bytes, the part of the MAC that a handle keeps.
constexpr std::size_t tag_size = handle_size - signed_size;

void put_u64(unsigned char* out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

std::uint64_t get_u64(std::string_view bytes) {
    std::uint64_t value = 0;
    // The cast keeps bytes from 0x80 up from sign-extending where char is signed, which would set
    // all the higher bits of the value.
    for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

// The tag of a handle's first `signed_size` bytes under `key`.
std::string tag(const HandleKey& key, std::string_view signed_part) {
    const auto mac = models::digest::hmac(key, signed_part);
    return std::string(reinterpret_cast<const char*>(mac.data()), tag_size);
}

}  // namespace

FileSystem::FileSystem() {
    // Throwing here means no object exists whose key is still the zeros it was initialized with.
    if (!catalog::os_random(handle_key_)) {
        throw std::runtime_error("Cannot draw the NFS handle key");
    }
}

HandleKey FileSystem::handle_key() { return handle_key_; }

Status FileSystem::contains(FileId, FileId) { return Status::ok; }

std::string FileSystem::id_to_handle(FileId root, FileId id) {
    std::string handle(signed_size, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(handle.data());
    bytes[0] = handle_version;
    put_u64(bytes + 1, root);
    put_u64(bytes + 9, id);
    // The tag is computed before the append, so it covers just the 17 bytes written above.
    handle += tag(handle_key(), handle);
    return handle;
}

Result<Handle> FileSystem::handle_to_id(std::string_view handle) {
    // The size is tested first: handle[0] needs a non-empty view, and the fixed offsets below need
    // all 33 bytes.
    if (handle.size() != handle_size || static_cast<std::uint8_t>(handle[0]) != handle_version) {
        return Status::badhandle;
    }
    const auto signed_part = handle.substr(0, signed_size);
    if (!models::digest::same_text(handle.substr(signed_size), tag(handle_key(), signed_part))) {
        return Status::stale;
    }
    const Handle named{get_u64(handle.substr(1, 8)), get_u64(handle.substr(9, 8))};
    // Runs after the tag check, so an override of contains sees only ids signed under this key.
    if (const auto refused = contains(named.root, named.id); refused != Status::ok) return refused;
    return named;
}

}  // namespace quoravin::clients::nfs3
