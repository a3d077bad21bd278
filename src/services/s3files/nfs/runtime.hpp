// ExportRuntime: one running export of a mount target. Its accept thread takes the connections
// of the public listener, admits only the clients that `client_allowed` (admission.hpp) lets
// in (a refused one is closed before a byte is read or written), at most `slots` at a time, and
// serves each admitted one with the NFSv3 server on a thread of its own, checking the admission
// again between records and at least every 250 ms. With every slot taken, the connection waiting
// on its client whose last progress (its admission, or its last call that went to the file
// system: NULL calls do not count) is oldest, at least the provider's `client_idle_seconds` by
// the store's monotonic clock, is closed to admit the new one; without one the new one is
// closed. Owned by the store's running exports; `abort` (or the destructor) closes the listener
// and cuts every connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "clients/net/listener.hpp"

namespace quoravin::services::s3files {
class Files;
}

namespace quoravin::services::s3files::nfs {

class Export;

class ExportRuntime {
  public:
    // Connections served at once; the next is closed at once unless one of them is idle.
    static constexpr std::size_t slots = 32;

    // Starts the accept thread on `listener` (bound) for `exported`.
    ExportRuntime(clients::net::TcpListener listener, std::shared_ptr<Export> exported,
                  std::weak_ptr<Files> store);
    ExportRuntime(const ExportRuntime&) = delete;
    ExportRuntime& operator=(const ExportRuntime&) = delete;
    ~ExportRuntime();

    // The public port.
    std::uint16_t port() const { return port_; }
    // Stops accepting (the listener closes), cuts the connections and waits a moment for their
    // threads to end. Once; later calls do nothing.
    void abort();

    // What the accept thread and the connection threads share.
    struct Shared;

  private:
    std::uint16_t port_ = 0;
    std::shared_ptr<Shared> shared_;
    std::thread accepting_;
};

}  // namespace quoravin::services::s3files::nfs
