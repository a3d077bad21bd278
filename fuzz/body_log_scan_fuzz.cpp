// Opens a store whose body log segment, eight records the store wrote, had up to three of its
// bits flipped where the input says (two bytes of offset and one of bit each). The opening never
// fails; every record whose bytes were all left alone reads back whole, and any other key reads
// the body it was written with or fails as the store fails. Three bits cannot forge a header,
// whose checksum catches any three changed bits, so nothing else can stand in for a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/objects/disk_objects.hpp"
#include "models/error.hpp"
#include "test_support/temp_directory.hpp"

namespace {

namespace fs = std::filesystem;
namespace objects = quoravin::clients::objects;

constexpr int kRecords = 8;
constexpr std::size_t kRecord = 40 + 2 + 60;  // header, key "kN", body
const objects::DiskObjects::Options kOptions{100, 1 << 20};

std::string body_of(int seed) {
    std::string body(60, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
    }
    return body;
}

// A store holding the eight records in one segment, made once.
const fs::path& pristine() {
    static quoravin::test_support::TempDirectory made;
    static const bool written = [] {
        auto store = objects::DiskObjects::open(made.path(), kOptions);
        for (int i = 0; i < kRecords; ++i) store->put("k" + std::to_string(i), body_of(i));
        return true;
    }();
    (void)written;
    return made.path();
}

fs::path segment_of(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root / ".bodies")) {
        if (entry.path().filename().string().size() == 16) return entry.path();
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& source = pristine();
    quoravin::test_support::TempDirectory dir;
    const fs::path root = dir.path() / "store";
    fs::copy(source, root, fs::copy_options::recursive);
    const fs::path segment = segment_of(root);
    std::string bytes;
    {
        std::ifstream in(segment, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() != kRecords * kRecord) std::abort();
    std::vector<bool> touched(kRecords, false);
    for (std::size_t at = 0; at + 3 <= size && at < 9; at += 3) {
        const std::size_t offset = (std::size_t{data[at]} << 8 | data[at + 1]) % bytes.size();
        bytes[offset] = static_cast<char>(bytes[offset] ^ (1 << (data[at + 2] % 8)));
        touched[offset / kRecord] = true;
    }
    {
        std::ofstream out(segment, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto store = objects::DiskObjects::open(root, kOptions);
    for (int i = 0; i < kRecords; ++i) {
        const std::string key = "k" + std::to_string(i);
        try {
            if (store->get(key) != body_of(i)) std::abort();
        } catch (const quoravin::AwsError& error) {
            if (!touched[static_cast<std::size_t>(i)]) std::abort();
            if (error.code != objects::storage_failure().code) std::abort();
        }
        (void)store->inspect(key, 60);
    }
    (void)store->body_log()->damage();
    return 0;
}
