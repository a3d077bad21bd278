// Drives the code package store from the command line for end-to-end tests:
//   code_unpack unpack ARCHIVE DESTINATION
//   code_unpack discard DIRECTORY
// A failure prints the store's error text on standard output and exits with status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "clients/code_store.hpp"

int code_unpack_main(int argc, char** argv) {
    using quoravin::clients::code_store::CodeDirectory;
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        CodeDirectory store;
        if (command == "unpack" && argc == 4) {
            std::ifstream in(argv[2], std::ios::binary);
            const std::string archive(std::istreambuf_iterator<char>(in), {});
            store.unpack(archive, argv[3]);
        } else if (command == "discard" && argc == 3) {
            store.discard(argv[2]);
        } else {
            std::fputs("usage: code_unpack unpack ARCHIVE DESTINATION | discard DIRECTORY\n",
                       stderr);
            return 2;
        }
    } catch (const quoravin::clients::ClientError& error) {
        std::fputs(error.what(), stdout);
        return 1;
    }
    return 0;
}
