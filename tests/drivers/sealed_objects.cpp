// Drives the encrypted object store over a disk store for end-to-end tests:
//   sealed_objects put ROOT KEY FILE         stores FILE's bytes under KEY
//   sealed_objects get ROOT KEY START END    writes bytes [START, END) to standard output
// The key file is ROOT/.sse-key, created on first use. A failure prints "code: message" on
// standard error and exits with status 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "clients/objects/disk_objects.hpp"

int sealed_objects_main(int argc, char** argv) {
    using namespace quoravin::clients;
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "put" && argc == 5) || (command == "get" && argc == 6))) {
        std::fputs("usage: sealed_objects put ROOT KEY FILE | get ROOT KEY START END\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path root = argv[2];
        auto disk = objects::DiskObjects::open(root);
        encrypted_objects::EncryptedObjects store(
            disk, catalog::protection::SecretProtector::open_or_create(root / ".sse-key"));
        if (command == "put") {
            std::ifstream in(argv[4], std::ios::binary);
            const std::string body(std::istreambuf_iterator<char>(in), {});
            store.put(argv[3], body);
            return 0;
        }
        auto reader = store.open_range_reader(argv[3], std::strtoull(argv[4], nullptr, 10),
                                              std::strtoull(argv[5], nullptr, 10));
        std::string buffer(1 << 16, '\0');
        while (const std::size_t n = reader->read(buffer.data(), buffer.size())) {
            std::fwrite(buffer.data(), 1, n, stdout);
        }
        return 0;
    } catch (const quoravin::AwsError& error) {
        std::fprintf(stderr, "%s\n", error.to_string().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
