// Feeds arbitrary bytes to the NFS server as one connection's stream: the first byte picks the
// size of the chunks the stream arrives in, the record assembler joins them, and every record
// is decoded and dispatched to an in-memory file system. The handles a record names are signed
// under the file system's fixed key before it is dispatched, so that inputs can name its files. No
// record may pass the size limit, and every answered call's reply starts with its xid and the REPLY
// type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/nfs3/dispatch.hpp"
#include "test_support/memory_file_system.hpp"
#include "clients/nfs3/record.hpp"
#include "signed_handles.hpp"

namespace nfs3 = quoravin::clients::nfs3;

namespace {

class FixedKeyFileSystem final : public nfs3::MemoryFileSystem {
  public:
    nfs3::HandleKey handle_key() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    FixedKeyFileSystem file_system;
    file_system.mkdir(nfs3::MemoryFileSystem::root_id, "d");
    file_system.create(nfs3::MemoryFileSystem::root_id, "f", {});
    nfs3::Dispatcher dispatcher(file_system, 2049);
    nfs3::RecordAssembler records;
    while (!stream.empty()) {
        const std::size_t take = std::min(chunk, stream.size());
        if (!records.feed(stream.substr(0, take))) return 0;
        stream.remove_prefix(take);
        while (auto record = records.next()) {
            if (record->size() > nfs3::max_record_size) __builtin_trap();
            quoravin::fuzz::sign_handles(*record, file_system.handle_key());
            const auto reply = dispatcher.answer(*record);
            if (!reply) return 0;
            if (reply->size() < 12 || reply->compare(0, 4, *record, 0, 4) != 0 ||
                reply->compare(4, 4, std::string_view("\0\0\0\1", 4)) != 0) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
