// MemoryFileSystem: a FileSystem held in memory, the stand-in that the server's tests, its fuzz
// target and the test driver serve. Starts with an empty root (file id 1); with_many_files adds
// the directory "many" of 1,500 empty files. Safe for concurrent calls (one mutex).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "clients/nfs3/file_system.hpp"

namespace quoravin::clients::nfs3 {

class MemoryFileSystem : public FileSystem {
  public:
    MemoryFileSystem();
    // Adds "many/" with the files "f0000" … "f1499".
    void with_many_files();

    Capabilities capabilities() override { return Capabilities::read_write; }
    FileId root() override { return root_id; }
    Result<FileId> lookup(FileId dir, std::string_view name) override;
    Result<Attributes> getattr(FileId id) override;
    Result<Attributes> setattr(FileId id, const SetAttributes& changes) override;
    Result<ReadData> read(FileId id, std::uint64_t offset, std::uint32_t count) override;
    Result<Attributes> write(FileId id, std::uint64_t offset, std::string_view data) override;
    Result<Created> create(FileId dir, std::string_view name,
                           const SetAttributes& attributes) override;
    Result<FileId> create_exclusive(FileId dir, std::string_view name) override;
    Result<Created> mkdir(FileId dir, std::string_view name) override;
    Status remove(FileId dir, std::string_view name) override;
    Status rename(FileId from_dir, std::string_view from_name, FileId to_dir,
                  std::string_view to_name) override;
    Result<DirectoryPage> readdir(FileId dir, FileId after, std::size_t wanted) override;
    Result<Created> symlink(FileId, std::string_view, std::string_view,
                            const SetAttributes&) override {
        return Status::notsupp;
    }
    Result<std::string> readlink(FileId) override { return Status::notsupp; }
    Result<FsInfo> fsinfo(FileId id) override;
    Result<FileId> resolve_mount_path(std::string_view path) override;

    static constexpr FileId root_id = 1;
    // The largest file; also what FSINFO and FSSTAT report.
    static constexpr std::uint64_t max_file_size = 64 * 1024 * 1024;

  private:
    struct Node {
        bool directory = false;
        std::uint32_t mode = 0;
        std::string data;
        std::uint32_t modified = 0;
        std::map<std::string, FileId, std::less<>> children;
    };

    Node* find(FileId id);
    Result<Node*> directory(FileId id);
    Result<Created> make(FileId dir, std::string_view name, bool as_directory);
    Attributes attributes_of(FileId id, const Node& node) const;
    void apply(Node& node, const SetAttributes& changes);

    std::mutex mutex_;
    std::map<FileId, Node> nodes_;
    FileId next_id_ = root_id + 1;
};

}  // namespace quoravin::clients::nfs3
