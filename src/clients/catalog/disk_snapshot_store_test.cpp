/*
 * Runs DiskSnapshotStore against real files in temporary directories, comparing what it writes
 * byte for byte and what it refuses by exact error message. Most tests repeat their checks with
 * and without a protector, since the two forms differ in layout, depth limit and errors. The
 * failure tests share one pattern: save a first document, make the next operation fail, then check
 * that the old bytes are unchanged and that no temporary file remains. Documents that the store
 * would not write itself are put in place by hand before it loads them.
 */
#include "clients/catalog/disk_snapshot_store.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/catalog/envelope.hpp"
#include "clients/catalog/protection.hpp"
#include "models/error.hpp"
#include "test_support/internal_failure.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::catalog {
namespace {

using protection::SecretProtector;
using test_support::read_file;
using test_support::TempDirectory;
using test_support::write_file;

// The key bytes are fixed, so protectors from separate calls share one key.
std::shared_ptr<const SecretProtector> test_protector() {
    std::array<unsigned char, SecretProtector::key_size> key{};
    key.fill(42);
    return SecretProtector::from_key(key);
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    // lstat describes a link itself and not its target, so a link in the file's place would not
    // pass for the file.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // Drops the file type bits: a regular file's 0100600 becomes 0600, which can be compared with
    // the mode passed to chmod.
    return status.st_mode & 07777;
}

// Every entry of the directory other than the catalog files themselves.
std::vector<std::string> leftovers(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename();
        // Repeats the prefix that the store gives its temporary files. If the two drift apart, the
        // checks for an empty result pass without looking at anything.
        if (name.starts_with(".catalog-")) names.push_back(name);
    }
    return names;
}

TEST(DiskSnapshotStore, RoundTripsStatesPlainAndSealed) {
    // The values include a null state, which must load as a value and not as "no state", and the
    // largest 64-bit unsigned integer, which would lose digits if it passed through a double.
    const nlohmann::json states[] = {
        nlohmann::json::parse(R"({"users":{"b":[1,2.5,"x"],"a":{"nested":[[[]]]}},"n":-3})"),
        nlohmann::json(nullptr),
        nlohmann::json::array(),
        nlohmann::json("caf\u00e9 \u2603 \"quoted\"\n"),
        nlohmann::json(18446744073709551615ull),
    };
    for (const bool sealed : {false, true}) {
        TempDirectory temp;
        // The "catalogs" directory does not exist yet; the constructor has to create it, and its
        // mode is checked at the end.
        DiskSnapshotStore store(temp / "catalogs" / "iam.json", "123456789012/iam",
                                sealed ? test_protector() : nullptr);
        EXPECT_EQ(store.encrypted(), sealed);
        EXPECT_EQ(store.load(), std::nullopt) << "an empty directory holds no state";
        for (const auto& state : states) {
            store.save(state);
            const auto loaded = store.load();
            ASSERT_TRUE(loaded.has_value()) << state.dump();
            EXPECT_EQ(*loaded, state);
            // Equality in nlohmann::json treats 1 and 1.0 as equal, so the text is compared as
            // well to catch a number that changed its type.
            EXPECT_EQ(loaded->dump(), state.dump());
            EXPECT_EQ(mode_of(store.path()), 0600);
        }
        EXPECT_EQ(mode_of(temp / "catalogs"), 0700);
        EXPECT_TRUE(leftovers(temp / "catalogs").empty());
    }
}

TEST(DiskSnapshotStore, WritesTheCompactEnvelopeInNameOrder) {
    TempDirectory temp;
    // The members are given out of order on purpose: nlohmann::json keeps object members sorted by
    // name, and the expected text below relies on that.
    const auto state = nlohmann::json::parse(R"({"zeta":1,"alpha":{"y":true,"b":null}})");
    DiskSnapshotStore plain(temp / "plain.json", "123456789012/iam", nullptr);
    plain.save(state);
    EXPECT_EQ(read_file(temp / "plain.json"),
              R"({"format":1,"namespace":"123456789012/iam",)"
              R"("state":{"alpha":{"b":null,"y":true},"zeta":1}})");

    const auto protector = test_protector();
    DiskSnapshotStore sealed(temp / "sealed.json", "123456789012/iam", protector);
    sealed.save(state);
    const std::string bytes = read_file(temp / "sealed.json");
    const std::string head =
        R"({"format":1,"namespace":"123456789012/iam","protected":"quoravin:v1:)";
    // Fatal checks, because the substr below counts on both the head and the closing characters
    // being there.
    ASSERT_TRUE(bytes.starts_with(head)) << bytes;
    ASSERT_TRUE(bytes.ends_with("\"}"));
    // The head ends with the 12 characters "quoravin:v1:", which belong to the protected value.
    // The slice therefore starts 12 before the head's end and stops 2 short of the end of the
    // file, leaving out the closing quote and brace.
    const std::string text = bytes.substr(head.size() - 12, bytes.size() - head.size() + 12 - 2);
    // The protected text is the bare state: format and namespace stay outside it in plain, and the
    // namespace has to be supplied again to open it.
    EXPECT_EQ(protector->unprotect(text, "123456789012/iam"),
              R"({"alpha":{"b":null,"y":true},"zeta":1})");
}

TEST(DiskSnapshotStore, NamesTheMembersAStateRepeatsWhenAsked) {
    TempDirectory temp;
    const auto protector = test_protector();
    const std::string ns = "123456789012/secretsmanager";
    // An nlohmann::json value cannot hold a repeated member, so these files are written as text.
    // "x" repeats with different values and "y" with equal ones; both have to be reported.
    const std::string state = R"({"a":{"x":1,"x":2},"b":[{"y":1,"y":1}]})";
    write_file(temp / "sealed.json", R"({"format":1,"namespace":")" + ns + R"(","protected":")" +
                                         protector->protect(state, ns) + R"("})");
    write_file(temp / "plain.json", R"({"format":1,"namespace":")" + ns +
                                        R"(","state":)" + state + "}");
    // The second pair carries a null protector of the same type, which makes the store read the
    // plain file.
    for (const auto& [file, sealer] :
         {std::pair{"sealed.json", protector}, std::pair{"plain.json", decltype(protector){}}}) {
        DiskSnapshotStore store(temp / file, ns, sealer);
        std::vector<std::string> repeated;
        const auto loaded = store.load_noting_repeats(repeated);
        ASSERT_TRUE(loaded) << file;
        // The last of the repeated members wins, so "x" is 2.
        EXPECT_EQ((*loaded)["a"]["x"], 2) << file;
        // Each repeat is named by its path from the state's root, with array positions as numbers,
        // and the envelope's own "state" member is not part of the path.
        EXPECT_EQ(repeated, (std::vector<std::string>{"/a/x", "/b/0/y"})) << file;
        EXPECT_EQ(store.load(), loaded) << file;
    }
}

TEST(DiskSnapshotStore, RefusesDocumentsThatDoNotMatchTheStore) {
    const auto protector = test_protector();
    const std::string ns = "123456789012/iam";
    const std::string sealed_state = protector->protect(R"({"a":1})", ns);
    // A genuine seal made for another namespace. Under the "iam" header it passes the header check
    // and must then fail to authenticate.
    const std::string sealed_elsewhere = protector->protect(R"({"a":1})", "123456789012/sqs");
    // This text authenticates but is cut-off JSON, which separates the payload error from the
    // authentication error.
    const std::string sealed_garbage = protector->protect("{\"a\":", ns);
    std::string flipped = sealed_state;
    // Position 20 lies behind the 12-character marker, so the marker stays valid and the damage
    // falls in the encoded part. Choosing between two letters guarantees that the character really
    // changes.
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    // Ends inside the opening quote of the protected value; the cases append a value and then the
    // closing quote and brace.
    const std::string sealed_iam = R"({"format":1,"namespace":"123456789012/iam","protected":")";
    struct Case {
        // Tells whether the store gets a protector, not whether the document is sealed; several
        // cases set the two against each other.
        bool encrypted;
        std::string document;
        const char* message;
    };
    const Case cases[] = {
        {false, R"({"format":1.0,"namespace":"123456789012/iam","state":1})",
         "Catalog format or namespace does not match"},
        {false, R"({"format":"1","namespace":"123456789012/iam","state":1})",
         "Catalog format or namespace does not match"},
        {false, R"({"namespace":"123456789012/iam","state":1})",
         "Catalog format or namespace does not match"},
        {false, R"({"format":2,"namespace":"123456789012/iam","state":1})",
         "Catalog format or namespace does not match"},
        {false, R"({"format":1,"namespace":"123456789012/IAM","state":1})",
         "Catalog format or namespace does not match"},
        {false, R"({"format":1,"state":1})", "Catalog format or namespace does not match"},
        {false, R"([1])", "Catalog format or namespace does not match"},
        {false, R"({"format":1,"namespace":"123456789012/iam","state":1} x)", "Catalog is corrupt"},
        {false, "", "Catalog is corrupt"},
        {false, R"({"format":1,"namespace":"123456789012/iam"})", "Catalog has no state"},
        {false, R"({"format":1,"namespace":"123456789012/iam","protected":"quoravin:v1:"})",
         "Catalog encryption key required"},
        {false, R"({"format":1,"namespace":"123456789012/iam","protected":null,"state":1})",
         "Catalog encryption key required"},
        {true, R"({"format":1,"namespace":"123456789012/iam","state":{"a":1}})",
         "Encrypted catalog expected"},
        {true, R"({"format":1,"namespace":"123456789012/iam","protected":7})",
         "Encrypted catalog expected"},
        {true, sealed_iam + flipped + "\"}",
         "Cannot authenticate encrypted value"},
        {true, sealed_iam + sealed_elsewhere + "\"}",
         "Cannot authenticate encrypted value"},
        {true, R"({"format":1,"namespace":"123456789012/sqs","protected":")" + sealed_elsewhere +
                   "\"}",
         "Catalog format or namespace does not match"},
        {true, sealed_iam + sealed_garbage + "\"}",
         "Catalog payload is corrupt"},
        {true, R"({"format":1,"namespace":"123456789012/iam","protected":"quoravin:v2:AAAA"})",
         "Unknown protected value format"},
    };
    for (const auto& c : cases) {
        TempDirectory temp;
        write_file(temp / "iam.json", c.document);
        DiskSnapshotStore store(temp / "iam.json", ns, c.encrypted ? protector : nullptr);
        // The file name is appended here once for the whole table, so the cases list the bare
        // message.
        EXPECT_EQ(test_support::internal_failure_of([&] { store.load(); }),
                  std::string(c.message) + ": iam.json")
            << c.document;
        // A refused load must leave the file as it was, so that its contents can still be examined
        // or recovered.
        EXPECT_EQ(read_file(temp / "iam.json"), c.document);
    }
    // Surrounding white space is part of JSON, not of the document.
    TempDirectory temp;
    write_file(temp / "iam.json",
               " \n{\"format\":1,\"namespace\":\"123456789012/iam\",\"state\":5}\n ");
    EXPECT_EQ(DiskSnapshotStore(temp / "iam.json", ns, nullptr).load(), nlohmann::json(5));
}

TEST(DiskSnapshotStore, ReadsFilesUpToTheSizeLimitAndNotOneByteMore) {
    // Sparse files of zero bytes: at the limit the document is read and found not to be JSON;
    // one byte more is refused before any parsing.
    TempDirectory temp;
    DiskSnapshotStore store(temp / "c.json", "n", nullptr);
    // resize_file needs an existing file, so an empty one is made first. The first round extends
    // it to the limit and the second adds one byte.
    write_file(store.path(), "");
    for (const auto& [size, message] :
         {std::pair{max_catalog_bytes, "Catalog is corrupt: c.json"},
          std::pair{max_catalog_bytes + 1, "Catalog exceeds storage limit: c.json"}}) {
        std::filesystem::resize_file(store.path(), size);
        EXPECT_EQ(test_support::internal_failure_of([&] { store.load(); }), message) << size;
    }
}

// Wraps the number 0 in `depth` arrays: nested(0) is 0 and nested(2) is [[0]].
nlohmann::json nested(std::size_t depth) {
    nlohmann::json value = 0;
    for (std::size_t i = 0; i < depth; ++i) value = nlohmann::json::array({std::move(value)});
    return value;
}

TEST(DiskSnapshotStore, AFailedSaveLeavesThePreviousDocumentAndNoTemporaryFile) {
    struct Case {
        const char* name;
        bool encrypted;
        nlohmann::json state;
        const char* message;
    };
    // In the first case no byte can occur in UTF-8 at all; in the second, 0xC3 opens a two-byte
    // character whose second byte is absent.
    const Case cases[] = {
        {"invalid UTF-8, plain", false, nlohmann::json("\xff\xfe"), "Cannot encode catalog"},
        {"invalid UTF-8, sealed", true, nlohmann::json({{"k", "\xc3"}}), "Cannot encode catalog"},
        // The reader takes 127 levels; the envelope adds one to a plain state.
        {"too deep, plain", false, nested(127), "Cannot encode catalog"},
        {"too deep, sealed", true, nested(128), "Cannot encode catalog"},
    };
    for (const auto& c : cases) {
        TempDirectory temp;
        DiskSnapshotStore store(temp / "c.json", "n", c.encrypted ? test_protector() : nullptr);
        store.save({{"previous", true}});
        const std::string before = read_file(temp / "c.json");
        EXPECT_EQ(test_support::internal_failure_of([&] { store.save(c.state); }), c.message) << c.name;
        EXPECT_EQ(read_file(temp / "c.json"), before) << c.name;
        EXPECT_TRUE(leftovers(temp.path()).empty()) << c.name;
    }
    // The deepest states that can be read back are saved and load again.
    TempDirectory temp;
    DiskSnapshotStore plain(temp / "plain.json", "n", nullptr);
    // 126 arrays inside the envelope's object make exactly 127 levels.
    plain.save(nested(126));
    EXPECT_EQ(plain.load(), nested(126));
    DiskSnapshotStore sealed(temp / "sealed.json", "n", test_protector());
    // A sealed state is a string inside the envelope and is parsed by itself, so it may use all
    // 127 levels.
    sealed.save(nested(127));
    EXPECT_EQ(sealed.load(), nested(127));
}

// Hands `text` to the sink in pieces of the sizes given, in turn.
SnapshotStore::StateText in_pieces(std::string text, std::vector<std::size_t> sizes) {
    // The returned function owns its text and sizes, so it can outlive this call and be run more
    // than once.
    return [text = std::move(text), sizes = std::move(sizes)](const SnapshotStore::TextSink& sink) {
        std::string_view rest(text);
        for (std::size_t i = 0; !rest.empty(); ++i) {
            // The sizes repeat in a cycle: "abcdef" with {1, 2} arrives as "a", "bc", "d", "ef".
            // The list must not be empty, and it needs a size above zero or the loop would not
            // end.
            const auto size = std::min(rest.size(), sizes[i % sizes.size()]);
            sink(rest.substr(0, size));
            rest.remove_prefix(size);
        }
    };
}

TEST(DiskSnapshotStore, SavesAStateGivenAsTextInPiecesAsTheSameBytesItsValueSavesAs) {
    // The same nonce for every seal, so that sealed files compare byte for byte.
    std::array<unsigned char, SecretProtector::key_size> key{};
    key.fill(7);
    const auto fixed = SecretProtector::with_nonces_for_tests(
        key, [](std::string_view, std::span<unsigned char> nonce) {
            for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(i);
        });
    // The first state hides brackets, an escaped quote and a backslash inside a string; a depth
    // count that did not follow strings and escapes would go wrong on it.
    const nlohmann::json states[] = {
        nlohmann::json::parse(R"({"a":"[[[{{ \"]] \\","b":[1,{"c":null}],"d":"caf\u00e9"})"),
        // Across the writer's pieces, with every remainder of the base64 groups.
        {{"big", std::string(3'000'001, 'x')}},
        {{"big", std::string(3'000'002, 'y')}},
        nlohmann::json::object(),
        nested(126),
    };
    for (const bool sealed : {false, true}) {
        for (const auto& state : states) {
            // The first size exceeds every state here, so the text arrives whole. The second cuts
            // after bytes 1, 3 and 10, which falls inside names and strings.
            for (const auto& sizes : {std::vector<std::size_t>{1'000'000'000},
                                      std::vector<std::size_t>{1, 2, 7, 65'537}}) {
                TempDirectory temp;
                DiskSnapshotStore store(temp / "c.json", "000000000000/logs",
                                        sealed ? fixed : nullptr);
                // The file written from the value serves as the reference; save_text then replaces
                // it at the same path.
                store.save(state);
                const auto saved = read_file(temp / "c.json");
                const auto text = state.dump();
                // The count covers the state's text alone, without the envelope, and is the same
                // whether or not the file is sealed.
                EXPECT_EQ(store.save_text(in_pieces(text, sizes)), text.size());
                ASSERT_EQ(read_file(temp / "c.json"), saved)
                    << "sealed " << sealed << ", " << text.substr(0, 40);
                EXPECT_EQ(store.load(), state);
                EXPECT_TRUE(leftovers(temp.path()).empty());
            }
        }
    }
    // What the value refuses, the text refuses, and the previous file stays.
    for (const bool sealed : {false, true}) {
        TempDirectory temp;
        DiskSnapshotStore store(temp / "c.json", "n", sealed ? test_protector() : nullptr);
        store.save({{"previous", true}});
        const std::string before = read_file(temp / "c.json");
        // One level more than each form allows, fed five bytes at a time, so the limit has to hold
        // across pieces.
        const auto deep = nested(sealed ? 128 : 127).dump();
        EXPECT_EQ(test_support::internal_failure_of(
                      [&] { store.save_text(in_pieces(deep, {5})); }),
                  "Cannot encode catalog");
        EXPECT_EQ(test_support::internal_failure_of([&] {
                      store.save_text([](const SnapshotStore::TextSink& sink) {
                          // A piece has already gone to the writer when the source throws. By then
                          // the temporary file exists, so this checks that it is removed and that
                          // the source's own error comes through.
                          sink("{\"a\":");
                          throw AwsError::internal("Cannot encode catalog");
                      });
                  }),
                  "Cannot encode catalog");
        EXPECT_EQ(read_file(temp / "c.json"), before);
        EXPECT_TRUE(leftovers(temp.path()).empty());
    }
}

TEST(DiskSnapshotStore, AWriteFailureLeavesThePreviousDocumentAndNoTemporaryFile) {
    TempDirectory temp;
    DiskSnapshotStore store(temp / "c.json", "n", test_protector());
    store.save({{"previous", true}});
    const std::string before = read_file(temp / "c.json");

    // A child process whose file size limit stops the temporary file half-way through.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The limit is set in a child because it holds for a whole process and would otherwise hamper
    // the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors; a normal return would delete the
    // temporary directory that the parent still checks.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond 4096 bytes fails with an error and does not kill
        // the process. The 100,000 characters saved below are well over that.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // This text reaches the parent if the save unexpectedly succeeds, and fails the comparison
        // there.
        std::string message = "no error";
        try {
            store.save({{"big", std::string(100'000, 'x')}});
        } catch (const AwsError& error) {
            message = error.message;
        }
        (void)!::write(report[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string message(256, '\0');
    // The parent has closed its own writing end, so if the child dies without reporting, this read
    // returns 0 and does not wait forever.
    const ssize_t got = ::read(report[0], message.data(), message.size());
    ::close(report[0]);
    // A failed read gives -1, which must not be cast to a size; it becomes an empty message and
    // fails the comparison.
    message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(message, "Cannot sync catalog transaction");
    EXPECT_EQ(read_file(temp / "c.json"), before);
    EXPECT_TRUE(leftovers(temp.path()).empty());
    // The parent's store still works after the child's failed save, and the old document opens
    // with its key.
    EXPECT_EQ(store.load(), nlohmann::json({{"previous", true}}));
}

TEST(DiskSnapshotStore, AFailedRenameRemovesTheTemporaryFile) {
    TempDirectory temp;
    DiskSnapshotStore store(temp / "c.json", "n", nullptr);
    // A directory with something in it takes the document's place. The save can write and sync its
    // temporary file as usual and fails at the rename, since a file cannot replace a directory.
    std::filesystem::create_directories(temp / "c.json" / "occupied");
    EXPECT_EQ(test_support::internal_failure_of([&] { store.save(1); }), "Cannot commit catalog transaction");
    EXPECT_TRUE(leftovers(temp.path()).empty());
    // The directory exists, so this must be reported as an error and not as a missing document.
    EXPECT_EQ(test_support::internal_failure_of([&] { store.load(); }), "Cannot read catalog");
}

// Swaps the real directory `real` for a symbolic link of the same name to its moved contents.
void replace_with_link(const std::filesystem::path& real) {
    // The old path still leads to the same contents afterwards, so a store that simply followed
    // the link would notice nothing.
    const auto moved = real.string() + ".moved";
    std::filesystem::rename(real, moved);
    std::filesystem::create_directory_symlink(moved, real);
}

TEST(DiskSnapshotStore, RefusesSymbolicLinksAtTheFileTheDirectoryAndAnAncestor) {
    enum class Where { File, Directory, Ancestor };
    for (const Where where : {Where::File, Where::Directory, Where::Ancestor}) {
        TempDirectory temp;
        const auto directory = temp / "data" / "catalogs";
        const auto path = directory / "iam.json";
        // This store is built while the path is free of links, so the load and save below show
        // that the path is checked on every use and not just at construction.
        DiskSnapshotStore store(path, "n", nullptr);
        store.save("original");
        const std::string original = read_file(path);
        switch (where) {
            case Where::File:
                std::filesystem::rename(path, temp / "target.json");
                std::filesystem::create_symlink(temp / "target.json", path);
                break;
            case Where::Directory:
                replace_with_link(directory);
                break;
            case Where::Ancestor:
                replace_with_link(temp / "data");
                break;
        }
        const std::string refused = "Symlinks are not allowed in catalog paths";
        EXPECT_EQ(test_support::internal_failure_of([&] { DiskSnapshotStore(path, "n", nullptr); }), refused);
        // A link at "iam.json" does not concern a sibling file, so that store is accepted; a
        // linked directory affects every file below it. "no error" is what the helper returns when
        // nothing is thrown.
        EXPECT_EQ(test_support::internal_failure_of([&] { DiskSnapshotStore(directory / "other.json", "n", nullptr); }),
                  where == Where::File ? "no error" : refused);
        EXPECT_EQ(test_support::internal_failure_of([&] { store.load(); }), refused);
        EXPECT_EQ(test_support::internal_failure_of([&] { store.save("changed"); }), refused);
        // This read follows the link, so it looks at the document the link leads to.
        EXPECT_EQ(read_file(path), original) << "the linked document stays as it was";
        EXPECT_TRUE(leftovers(directory).empty());
    }
}

TEST(DiskSnapshotStore, MakesAnExistingDirectoryPrivate) {
    TempDirectory temp;
    std::filesystem::create_directories(temp / "open");
    // Sets the mode explicitly, because the one create_directories gives depends on the umask and
    // might already be narrow.
    ASSERT_EQ(::chmod((temp / "open").c_str(), 0755), 0);
    DiskSnapshotStore store(temp / "open" / "c.json", "n", nullptr);
    EXPECT_EQ(mode_of(temp / "open"), 0700);
    // The root has no parent directory to hold a document, so the constructor refuses it.
    EXPECT_EQ(test_support::internal_failure_of([] { DiskSnapshotStore("/", "n", nullptr); }), "Invalid catalog path");
}

}  // namespace
}  // namespace quoravin::clients::catalog
