// Serves the NFSv3 server over an in-memory file system, for tests that drive it with real NFS
// clients: `nfs_fake_server PORT` binds 127.0.0.1:PORT (0 picks a free port), prints
// "nfs3 listening on 127.0.0.1:<port>" and serves every connection on a thread of its own until
// it is killed. The tree starts with "many/" of 1,500 empty files. Nothing here is part of the
// shipped server.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "test_support/memory_file_system.hpp"
#include "clients/nfs3/server.hpp"

namespace nfs3 = quoravin::clients::nfs3;
namespace net = quoravin::clients::net;

int nfs_fake_server_main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: nfs_fake_server PORT" << std::endl;
        return 2;
    }
    try {
        auto listener = net::TcpListener::bind(std::string("127.0.0.1:") + argv[1]);
        auto file_system = std::make_shared<nfs3::MemoryFileSystem>();
        file_system->with_many_files();
        nfs3::ServeOptions options;
        options.port = listener.port();
        std::cout << "nfs3 listening on 127.0.0.1:" << listener.port() << std::endl;
        for (;;) {
            pollfd ready{listener.ready_handle(), POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0) continue;
            auto accepted = listener.accept();
            if (!accepted.transport) {
                if (net::socket_unusable(accepted.error)) {
                    std::cerr << "nfs_fake_server: accept failed" << std::endl;
                    return 1;
                }
                if (accepted.error == EMFILE || accepted.error == ENFILE) {
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(50));  // descriptors run out: back off
                }
                continue;
            }
            std::thread([transport = std::move(accepted.transport), file_system, options] {
                nfs3::serve_connection(*transport, *file_system, options);
            }).detach();
        }
    } catch (const std::exception& error) {
        std::cerr << "nfs_fake_server: " << error.what() << std::endl;
        return 1;
    }
}
