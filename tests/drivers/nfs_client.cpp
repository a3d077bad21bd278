// An NFSv3 client for end-to-end tests, on libnfs: `nfs_client PORT EXPORT OP ARGS...` mounts
// EXPORT from 127.0.0.1 (NFS and MOUNT both on PORT) and runs one operation on paths inside it:
//   mkdir PATH | rename FROM TO | remove PATH (RMDIR for a directory) | truncate PATH SIZE |
//   pwrite PATH OFFSET (the bytes from stdin, the file created when missing, in 128 KiB chunks,
//   each acknowledged chunk's end on stderr as "acknowledged N") | pread PATH OFFSET COUNT (the
//   bytes to stdout).
// It exits 0, or prints the NFS (or MOUNT) status name the server answered and exits 1; bad
// usage exits 2. Nothing here is part of the shipped server.
#include <fcntl.h>
#include <nfsc/libnfs.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The status name of a failed call: the one in libnfs's error text ("... NFS3ERR_NOTEMPTY(-39)");
// its READ and WRITE texts hold the status number as one raw byte instead ("pwrite call failed
// with \"\x1c\""); else the whole text.
int failed(nfs_context* nfs) {
    const std::string text = nfs_get_error(nfs);
    std::smatch match;
    static const std::regex named("(NFS3ERR_|MNT3ERR_)[A-Z_]+");
    static const std::regex raw("failed with \"([\\s\\S])\"");
    static const std::map<int, const char*> by_number = {
        {1, "NFS3ERR_PERM"},      {2, "NFS3ERR_NOENT"},  {5, "NFS3ERR_IO"},
        {13, "NFS3ERR_ACCES"},    {17, "NFS3ERR_EXIST"}, {20, "NFS3ERR_NOTDIR"},
        {21, "NFS3ERR_ISDIR"},    {22, "NFS3ERR_INVAL"}, {27, "NFS3ERR_FBIG"},
        {28, "NFS3ERR_NOSPC"},    {30, "NFS3ERR_ROFS"},  {63, "NFS3ERR_NAMETOOLONG"},
        {66, "NFS3ERR_NOTEMPTY"}, {70, "NFS3ERR_STALE"},
    };
    if (std::regex_search(text, match, named)) {
        std::cout << match.str() << std::endl;
    } else if (std::regex_search(text, match, raw) &&
               by_number.contains(static_cast<unsigned char>(match.str(1)[0]))) {
        std::cout << by_number.at(static_cast<unsigned char>(match.str(1)[0])) << std::endl;
    } else {
        std::cout << text << std::endl;
    }
    return 1;
}

int run(nfs_context* nfs, const std::string& op, const std::vector<std::string>& args) {
    const auto want = [&](std::size_t count) {
        if (args.size() == count) return true;
        std::cerr << "nfs_client: " << op << " takes " << count << " arguments" << std::endl;
        return false;
    };
    if (op == "mkdir") {
        if (!want(1)) return 2;
        return nfs_mkdir(nfs, args[0].c_str()) == 0 ? 0 : failed(nfs);
    }
    if (op == "rename") {
        if (!want(2)) return 2;
        return nfs_rename(nfs, args[0].c_str(), args[1].c_str()) == 0 ? 0 : failed(nfs);
    }
    if (op == "remove") {
        if (!want(1)) return 2;
        nfs_stat_64 st{};
        if (nfs_stat64(nfs, args[0].c_str(), &st) != 0) return failed(nfs);
        const bool directory = S_ISDIR(st.nfs_mode);
        const int done =
            directory ? nfs_rmdir(nfs, args[0].c_str()) : nfs_unlink(nfs, args[0].c_str());
        return done == 0 ? 0 : failed(nfs);
    }
    if (op == "truncate") {
        if (!want(2)) return 2;
        return nfs_truncate(nfs, args[0].c_str(), std::stoull(args[1])) == 0 ? 0 : failed(nfs);
    }
    if (op == "pwrite" || op == "pread") {
        if (!want(op == "pwrite" ? 2 : 3)) return 2;
        // The bytes to write are all read before the file is opened, so that a file it creates
        // is written at once rather than left empty (and quiet) while standard input is read.
        std::string data;
        if (op == "pwrite") {
            std::ostringstream input;
            input << std::cin.rdbuf();
            data = std::move(input).str();
        }
        nfsfh* file = nullptr;
        // A write creates the file when it is not there.
        const bool opened = op == "pwrite"
                                ? nfs_open(nfs, args[0].c_str(), O_WRONLY, &file) == 0 ||
                                      nfs_create(nfs, args[0].c_str(), O_WRONLY, 0666, &file) == 0
                                : nfs_open(nfs, args[0].c_str(), O_RDONLY, &file) == 0;
        if (!opened) return failed(nfs);
        std::uint64_t offset = std::stoull(args[1]);
        int code = 0;
        if (op == "pwrite") {
            std::size_t done = 0;
            while (done < data.size() && code == 0) {
                const auto chunk = std::min<std::size_t>(data.size() - done, 131072);
                const int wrote = nfs_pwrite(nfs, file, offset + done, chunk,
                                             const_cast<char*>(data.data() + done));
                if (wrote <= 0) {
                    code = failed(nfs);
                } else {
                    done += static_cast<std::size_t>(wrote);
                    // What the server has acknowledged so far, for tests that stop it midway.
                    std::cerr << "acknowledged " << done << std::endl;
                }
            }
        } else {
            std::uint64_t left = std::stoull(args[2]);
            std::vector<char> buffer(131072);
            while (left > 0 && code == 0) {
                const auto chunk = std::min<std::uint64_t>(left, buffer.size());
                const int got = nfs_pread(nfs, file, offset, chunk, buffer.data());
                if (got < 0) code = failed(nfs);
                if (got <= 0) break;
                std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), stdout);
                offset += static_cast<std::uint64_t>(got);
                left -= static_cast<std::uint64_t>(got);
            }
            std::fflush(stdout);
        }
        nfs_close(nfs, file);
        return code;
    }
    std::cerr << "nfs_client: unknown operation " << op << std::endl;
    return 2;
}

}  // namespace

int nfs_client_main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: nfs_client PORT EXPORT OP ARGS..." << std::endl;
        return 2;
    }
    const std::string port = argv[1];
    const std::string url =
        "nfs://127.0.0.1" + std::string(argv[2]) + "?nfsport=" + port + "&mountport=" + port;
    nfs_context* nfs = nfs_init_context();
    if (nfs == nullptr) {
        std::cerr << "nfs_client: no libnfs context" << std::endl;
        return 2;
    }
    int code = 0;
    nfs_url* parsed = nfs_parse_url_dir(nfs, url.c_str());
    if (parsed == nullptr) {
        std::cerr << "nfs_client: " << nfs_get_error(nfs) << std::endl;
        code = 2;
    } else if (nfs_mount(nfs, parsed->server, parsed->path) != 0) {
        code = failed(nfs);
    } else {
        code = run(nfs, argv[3], std::vector<std::string>(argv + 4, argv + argc));
    }
    if (parsed != nullptr) nfs_destroy_url(parsed);
    nfs_destroy_context(nfs);
    return code;
}
