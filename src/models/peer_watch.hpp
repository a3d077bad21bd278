// Whether the client of the request that this thread serves has gone away. The HTTP server
// opens a Scope over the connection's socket around each request it serves on the thread;
// work that waits long for a result (a Select on the blocking pool) asks `gone` now and then.
// Thread-local: each serving thread sees only its own connection.
#pragma once

namespace quoravin::models::peer_watch {

class Scope {
  public:
    explicit Scope(int fd);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    int previous_;
};

// True once the peer of this thread's connection closed or reset it; false without a Scope.
bool gone();

}  // namespace quoravin::models::peer_watch
