/*
 * Exercises the docker adapter at three levels: the pure functions that build argument lists and
 * env files or read inspect output, a DockerCli driving the program QUORAVIN_DOCKER_STANDIN, and
 * one run against a real engine. The StandIn fixture gives that program its images and state
 * directory. Its tests make calls through DockerCli, then read back with calls() what the program
 * recorded of each: arguments, environment names, open descriptors. Secrets in the test data
 * contain the marker "s3cr3t", so one search of a record or an error text shows whether a value
 * leaked into it.
 */
#include "clients/docker/docker_cli.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "clients/unique_fd.hpp"
#include "test_support/ci.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/loopback_answer.hpp"
#include "test_support/loopback_server.hpp"
#include "test_support/standin_state.hpp"

namespace quoravin::clients::docker {
namespace {

using containers::ContainerState;
using Args = std::vector<std::string>;
using Ports = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// Turns a refusal into text that can be compared whole. A call that throws nothing yields "(no
// failure)", so tests also compare with that string to tell success from refusal. The call's own
// result is dropped.
std::string error_of(const std::function<void()>& call) {
    return test_support::failure_text<ClientError>(call, "(no failure)");
}

// Compares whole lists, so a misplaced, missing or additional argument fails a case just as a
// wrong value does.
TEST(RunArgs, ExactLists) {
    struct Case {
        std::string name;
        std::function<void(ContainerSpec&)> fill;
        Args expected;
    };
    // What a spec fresh from make("N", "I") gives before the image. The managed-by label comes
    // from make itself, and the pull is "never" because these calls pass no prefix and no spec
    // asks for a pull.
    const Args head{"run", "-d", "--pull", "never", "--name", "N", "--label", "managed-by=quoravin"};
    // Serves the cases whose options all come after the labels. A user is placed before the
    // labels, so the case with a user has to spell out its whole list.
    auto with = [&](Args tail) {
        Args all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"bare", [](ContainerSpec&) {}, with({"I"})},
        {"entry point",
         [](ContainerSpec& s) {
             // Docker's --entrypoint takes a single word. The other entry point words therefore
             // follow the image, ahead of the command: {"sh", "-c", "x"} with {"y"} becomes
             // "--entrypoint sh I -c x y".
             s.entrypoint = {"sh", "-c", "x"};
             s.command = {"y"};
         },
         with({"--entrypoint", "sh", "I", "-c", "x", "y"})},
        {"published pair", [](ContainerSpec& s) { s.published = {{5000, 5001}}; },
         with({"-p", "127.0.0.1:5001:5000", "I"})},
        {"port", [](ContainerSpec& s) { s.ports = {8080}; }, with({"-p", "127.0.0.1::8080", "I"})},
        {"quarter cpu", [](ContainerSpec& s) { s.cpus = 0.25f; }, with({"--cpus", "0.25", "I"})},
        {"two cpus", [](ContainerSpec& s) { s.cpus = 2.0f; }, with({"--cpus", "2", "I"})},
        {"memory", [](ContainerSpec& s) { s.memory_mb = 512; }, with({"--memory", "512m", "I"})},
        {"environment from standard input",
         [](ContainerSpec& s) { s.env = {{"TOKEN", "secret"}, {"PATH", "/opt/bin"}}; },
         with({"--env-file", "/dev/stdin", "I"})},
        {"every field in order",
         [](ContainerSpec& s) {
             // Fields are set in the order in which their options must appear, except that the
             // rest of the entry point and the command follow the image.
             s.user = "1000";
             s.labels.emplace_back("quoravin.lambda.function", "f");
             s.env = {{"A", "1"}};
             s.hosts = {{"host.docker.internal", "host-gateway"}};
             s.network = "quoravin-workloads";
             s.ports = {80};
             s.published = {{443, 8443}};
             s.mounts = {{"/src", "/var/task", true}, {"/data", "/data", false}};
             // Docker's --label marks the container alone. The volume gets the same labels through
             // volume-label entries, which is what lets volumes_labelled find it later.
             s.volumes = {{"vol", "/var/lib/db"}};
             s.memory_mb = 128;
             s.cpus = 0.5f;
             s.entrypoint = {"/init"};
             s.command = {"serve"};
         },
         {"run", "-d", "--pull", "never", "--name", "N", "--user", "1000", "--label",
          "managed-by=quoravin", "--label", "quoravin.lambda.function=f", "--env-file",
          "/dev/stdin", "--add-host",
          "host.docker.internal:host-gateway", "--network", "quoravin-workloads", "-p",
          "127.0.0.1::80", "-p", "127.0.0.1:8443:443", "-v", "/src:/var/task:ro", "-v",
          "/data:/data", "--mount",
          "type=volume,source=vol,target=/var/lib/db,volume-label=managed-by=quoravin,"
          "volume-label=quoravin.lambda.function=f",
          "--memory", "128m", "--cpus", "0.5",
          "--entrypoint", "/init", "I", "serve"}},
        // docker reads a --mount value as a CSV record.
        {"a volume label with a separator or a quote",
         [](ContainerSpec& s) {
             // Assigning the list, rather than appending to it, also drops the managed-by label,
             // which is why the expected arguments lack it. A field with a comma or a quote is
             // quoted as a whole and its inner quotes are doubled: say "x" ends up as say ""x""
             // inside the quoted field.
             s.labels = {{"note", "a,b"}, {"q", "say \"x\""}};
             s.volumes = {{"vol", "/data"}};
         },
         {"run", "-d", "--pull", "never", "--name", "N", "--label", "note=a,b", "--label",
          "q=say \"x\"", "--mount",
          "type=volume,source=vol,target=/data,\"volume-label=note=a,b\","
          "\"volume-label=q=say \"\"x\"\"\"",
          "I"}},
    };
    for (const auto& c : cases) {
        // A new spec for each case, so that no field set by one fill reaches the next.
        auto spec = ContainerSpec::make("N", "I");
        c.fill(spec);
        EXPECT_EQ(run_args(spec), c.expected) << c.name;
    }
}

// Covers the choice between "missing" and "never", which rests on the reference's leading text and
// on the spec's own wish.
TEST(RunArgs, OnlyLocalRegistryImagesAndThoseAskedForArePulled) {
    // The slash that ends the prefix matters: without it "localhost:50000/fn:1" would count as an
    // image of "localhost:5000". An empty prefix needs a rule of its own, since every string
    // begins with the empty one; it must match nothing here. Rows that leave out the last member
    // do not ask for a pull.
    const struct {
        std::string image;
        std::string prefix;
        std::string pull;
        bool asked = false;
    } cases[] = {
        {"localhost:5000/us-east-1/fn:1", "localhost:5000/", "missing"},
        {"localhost:5000/us-east-1/fn@sha256:ab", "localhost:5000/", "missing"},
        {"localhost:5001/us-east-1/fn:1", "localhost:5000/", "never"},
        {"localhost:50000/fn:1", "localhost:5000/", "never"},
        {"docker.io/library/python:3", "localhost:5000/", "never"},
        {"quoravin/lambda-python3.11:1", "localhost:5000/", "never"},
        {"localhost:5000/us-east-1/fn:1", "", "never"},
        {"docker.io/library/python:3", "localhost:5000/", "missing", true},
        {"busybox", "", "missing", true},
        {"localhost:5000/us-east-1/fn:1", "localhost:5000/", "missing", true},
    };
    for (const auto& c : cases) {
        auto spec = ContainerSpec::make("N", c.image);
        spec.pull_missing = c.asked;
        const auto args = run_args(spec, c.prefix);
        // Stops the test before the fixed indexes below could read past the end of a short list.
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args[2], "--pull") << c.image;
        EXPECT_EQ(args[3], c.pull) << c.image << " with " << c.prefix;
        // With no command in the spec the image is the last word, and it is passed on unchanged,
        // tag or digest included.
        EXPECT_EQ(args.back(), c.image);
    }
}

TEST(RunArgs, EnvFileCarriesEveryValueOrNamesTheVariable) {
    auto spec = ContainerSpec::make("N", "I");
    // Values that look troublesome but survive the format: spaces at either end, "=" inside a
    // value, an empty value, non-ASCII UTF-8, "#" past the start of the line, and a carriage
    // return that is not the last byte. Names such as PATH and LD_PRELOAD are data for the
    // container and get no special treatment.
    spec.env = {{"TOKEN", "s3cr3t = x "}, {"PATH", "/opt/bin"}, {"LD_PRELOAD", "/x.so"},
                {"E", ""}, {"U", "\xC3\xA9 #\r!"}};
    EXPECT_EQ(env_file(spec),
              "TOKEN=s3cr3t = x \nPATH=/opt/bin\nLD_PRELOAD=/x.so\nE=\nU=\xC3\xA9 #\r!\n");
    // An empty environment gives an empty text, not a lone line feed.
    EXPECT_EQ(env_file(ContainerSpec::make("N", "I")), "");
    EXPECT_EQ(mount_args({"/a", "/b", true}), (Args{"-v", "/a:/b:ro"}));

    const std::string head = "cannot pass the environment variable ";
    // One row for each reason to refuse a pair. The full message is compared, so a row also shows
    // that the variable is named and its value left out. The NUL row gives its length, 7, because
    // a string built from the bare literal would end before the NUL.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused = {
        {{"K", "s3cr3t\nB=1"}, head + "\"K\" to a container: the value holds a line feed"},
        {{"K", std::string("s3cr3t\0", 7)}, head + "\"K\" to a container: the value holds a NUL"},
        {{"K", "s3cr3t\r"}, head + "\"K\" to a container: the value ends in a carriage return"},
        {{"K", "s3cr3t\xFF"}, head + "\"K\" to a container: the value is not UTF-8"},
        {{"", "s3cr3t"}, head + "\"\" to a container: the name is empty"},
        {{"#K", "s3cr3t"}, head + "\"#K\" to a container: the name begins with '#'"},
        {{"A=B", "s3cr3t"},
         head + "\"A=B\" to a container: the name holds a character other than printable ASCII "
                "or '='"},
        {{" K", "s3cr3t"},
         head + "\" K\" to a container: the name holds a character other than printable ASCII "
                "or '='"},
    };
    for (const auto& [pair, expected] : refused) {
        auto bad = ContainerSpec::make("N", "I");
        // A good pair goes first, so the refusal must come from looking at the later pair too, and
        // must name that one.
        bad.env = {{"OK", "1"}, pair};
        EXPECT_EQ(error_of([&] { env_file(bad); }), expected) << pair.first;
    }
}

TEST(RunArgs, TaskNetworkUserAndMemoryLimits) {
    auto spec = ContainerSpec::make("N", "I");
    // Docker's "container:" form joins the network namespace of the named container; the text has
    // to reach --network as it stands.
    spec.network = "container:quoravin-ecs-1.relay";
    spec.user = "1000:1000";
    const Args head{"run", "-d", "--pull", "never", "--name", "N", "--user", "1000:1000",
                    "--label", "managed-by=quoravin", "--network", "container:quoravin-ecs-1.relay"};
    EXPECT_EQ(run_args(spec), [&] {
        Args all = head;
        all.push_back("I");
        return all;
    }());
    // Both ends of the accepted range, 1 and 4294967295, and the numbers just outside them. The
    // field is a 64-bit signed number, so -1 and 4294967296 arrive unwrapped and can be named in
    // the message.
    const struct {
        std::int64_t memory;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {1, ""},
        {4294967295, ""},
        {0, "invalid memory limit 0"},
        {-1, "invalid memory limit -1"},
        {4294967296, "invalid memory limit 4294967296"},
    };
    for (const auto& c : cases) {
        // The same spec is used again: only the memory limit changes from row to row.
        spec.memory_mb = c.memory;
        if (c.refusal.empty()) {
            auto args = run_args(spec);
            // The image is last and nothing else follows the memory option in this spec, so its
            // value is the last word but one, for example "1m".
            EXPECT_EQ(args[args.size() - 2], std::to_string(c.memory) + "m");
        } else {
            EXPECT_EQ(error_of([&] { run_args(spec); }), c.refusal);
        }
    }
}

TEST(InspectParsing, SeveralContainersInOneOutput) {
    // Documents are matched to references by position. The second reference is "relay" while its
    // document says "b2": the document's Id wins over the name that was asked for.
    auto infos = parse_inspect_all(
        R"([{"Id":"a1","State":{"Status":"running"}},{"Id":"b2","State":{"Status":"exited","ExitCode":3}}])",
        {"a", "relay"});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].id, "a1");
    EXPECT_EQ(infos[0].state, ContainerState::running());
    EXPECT_EQ(infos[1].id, "b2");
    EXPECT_EQ(infos[1].state, ContainerState::exited(3));
    // No references and no documents agree in number, so this is an empty result and not an error.
    EXPECT_TRUE(parse_inspect_all("[]", {}).empty());
    // Three ways to fail with two references: one document too few, an object in place of the
    // array, and text that is not JSON. They share one message prefix, so a caller need not tell
    // them apart.
    for (const char* output : {R"([{"Id":"a1"}])", R"({"Id":"a1"})", "[{"}) {
        auto bad = error_of([&] { parse_inspect_all(output, {"a", "b"}); });
        EXPECT_TRUE(bad.starts_with("bad docker inspect output: ")) << output;
    }
}

// Feeds one inspect document after another to the parser. Fields that are absent or of the wrong
// type fall back to a default; only text that is not JSON is an error.
TEST(InspectParsing, Table) {
    struct Case {
        std::string name;
        std::string output;
        // Running and restarting both count as running, and created ignores the exit code beside
        // it. Removing counts as absent although the document still has an Id. Other statuses,
        // paused among them, become exited with the given code, or 0 when the code is missing, is
        // not an integer or does not fit.
        ContainerState state;
        // The document's Id, or the reference "ref" when it has none.
        std::string id;
        // Container port, then host port, in the text order of the JSON keys. That is why 5432
        // precedes 80, and 80 precedes 8080. The first binding of a port counts, so 5432 maps to
        // 49000 and not to 1. Entries are skipped when they have no binding, a port that is no
        // number or is beyond 16 bits such as 70000, or a HostPort that is not text. A leading
        // plus sign is accepted.
        Ports ports;
        std::optional<std::string> ip;
    };
    const std::vector<Case> cases = {
        {"empty array", "[]", ContainerState::exited(0), "ref", {}, std::nullopt},
        {"not an array", R"({"Id":"x"})", ContainerState::exited(0), "ref", {}, std::nullopt},
        {"running", R"([{"Id":"abc","State":{"Status":"running"}}])", ContainerState::running(), "abc", {}, std::nullopt},
        {"restarting", R"([{"State":{"Status":"restarting"}}])", ContainerState::running(), "ref", {}, std::nullopt},
        {"created", R"([{"State":{"Status":"created","ExitCode":4}}])", ContainerState::created(), "ref", {}, std::nullopt},
        {"paused", R"([{"State":{"Status":"paused","ExitCode":3}}])", ContainerState::exited(3), "ref", {}, std::nullopt},
        {"dead", R"([{"State":{"Status":"dead","ExitCode":-1}}])", ContainerState::exited(-1), "ref", {}, std::nullopt},
        {"being removed", R"([{"Id":"abc","State":{"Status":"removing","ExitCode":137}}])", ContainerState::absent(), "abc", {}, std::nullopt},
        {"status not text", R"([{"State":{"Status":1,"ExitCode":137}}])", ContainerState::exited(137), "ref", {}, std::nullopt},
        {"exit code not an integer", R"([{"State":{"Status":"exited","ExitCode":1.5}}])", ContainerState::exited(0), "ref", {}, std::nullopt},
        {"exit code past 64 bits", R"([{"State":{"Status":"exited","ExitCode":18446744073709551615}}])", ContainerState::exited(0), "ref", {}, std::nullopt},
        {"ports in key order",
         R"([{"NetworkSettings":{"Ports":{
              "80/tcp":[{"HostPort":"8081"}],
              "8080/tcp":[{"HostIp":"127.0.0.1","HostPort":"49153"}],
              "5432/tcp":[{"HostPort":"49000"},{"HostPort":"1"}],
              "9000/tcp":null,
              "9001/tcp":[],
              "70000/tcp":[{"HostPort":"1"}],
              "x/tcp":[{"HostPort":"1"}],
              "-1/tcp":[{"HostPort":"1"}],
              "/tcp":[{"HostPort":"1"}],
              "443":[{"HostPort":"abc"}],
              "444":[{"HostPort":444}],
              "+81/udp":[{"HostPort":"+82"}]}}}])",
         ContainerState::exited(0), "ref", {{81, 82}, {5432, 49000}, {80, 8081}, {8080, 49153}}, std::nullopt},
        {"first network with an address",
         R"([{"NetworkSettings":{"Ports":null,"Networks":{
              "c":{"IPAddress":"10.0.0.3"},"b":{"IPAddress":"10.0.0.2"},"a":{"IPAddress":""},"0":{"IPAddress":5}}}}])",
         ContainerState::exited(0), "ref", {}, std::string("10.0.0.2")},
    };
    for (const auto& c : cases) {
        auto info = parse_inspect(c.output, "ref");
        EXPECT_EQ(info.state, c.state) << c.name;
        EXPECT_EQ(info.id, c.id) << c.name;
        EXPECT_EQ(info.ports, c.ports) << c.name;
        EXPECT_EQ(info.ip, c.ip) << c.name;
    }
    // Broken JSON is the one input here that throws, with the same prefix as the parser of several
    // documents.
    auto bad = error_of([] { parse_inspect("[{", "ref"); });
    EXPECT_TRUE(bad.starts_with("bad docker inspect output: ")) << bad;
}

// One state directory for the stand-in per test, named to it through DOCKER_STANDIN_STATE.
class StandIn : public test_support::StandInStateTest {
  protected:
    StandIn() : StandInStateTest("DOCKER_STANDIN_STATE") {}

    void SetUp() override {
        StandInStateTest::SetUp();
        // Prints its greeting, then reports its listen address to the test and waits.
        std::string program =
            "import os, socket, time\n"
            "print('hello', os.environ.get('SECRET_TOKEN'), flush=True)\n"
            "s = socket.create_connection(('127.0.0.1', int(os.environ['READY_PORT'])))\n"
            "s.sendall((os.environ['QUORAVIN_RUNTIME_LISTEN'] + '|' + os.environ['LAMBDA_TASK_ROOT']).encode())\n"
            "s.close()\n"
            "time.sleep(120)\n";
        // An image is a name and the command line it starts. "standin/app" proves what reached the
        // container by reporting it; "standin/idle" merely stays alive. Both end by themselves
        // after 120 seconds, should nothing stop them earlier.
        nlohmann::json images = {{"standin/app", {"python3", "-c", program}},
                                 {"standin/idle", {"sleep", "120"}}};
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before any child process can read it.
        std::ofstream(state_ + "/images.json") << images.dump();
    }
    // Runs after a failed assertion too. The delay variables belong to the whole test process, so
    // they are cleared first: otherwise the prune below would wait as well, and so would later
    // tests.
    void TearDown() override {
        ::unsetenv("DOCKER_STANDIN_DELAY");
        ::unsetenv("DOCKER_STANDIN_DATABASE_DELAY");
        // A prune that fails must not keep the base fixture from its own teardown, so its error is
        // dropped. It has to come before that teardown, while the state directory is still in use.
        try {
            Shell(QUORAVIN_DOCKER_STANDIN, "DOCKER_").run({"prune"});
        } catch (const ClientError&) {
        }
        StandInStateTest::TearDown();
    }

    // Built without a pull prefix, a login or an outside configuration, so this adapter runs each
    // container with "--pull never", even one that asks for a pull.
    DockerCli cli_{QUORAVIN_DOCKER_STANDIN};
};

// A listening socket on loopback that a container program reports to once.
class Latch {
  public:
    // The socket listens as soon as the object exists, so its port can go into a container's
    // environment before that container starts, and an early connection waits in the backlog.
    Latch() : port_(test_support::listen_on_loopback(fd_, 1)) {}
    std::uint16_t port() const { return port_; }
    // What the first peer sends before closing; empty past the deadline.
    std::string await(int deadline_ms = 30000) {
        // Waiting with poll first keeps accept from blocking for ever when the program never
        // reports.
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, deadline_ms) != 1) return {};
        // Close-on-exec keeps this descriptor out of docker processes started meanwhile; a test
        // here demands that they see descriptors 0, 1 and 2 alone.
        UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string text;
        char buffer[256];
        // The text may arrive in several pieces, so reading goes on until the peer closes. The
        // deadline applies to each wait anew, and text already received is returned even if a
        // later wait runs out.
        while (::poll(&(ready = pollfd{peer.get(), POLLIN, 0}), 1, deadline_ms) == 1) {
            auto got = ::read(peer.get(), buffer, sizeof buffer);
            // Zero means the peer has closed, a negative count that the read failed; both end the
            // report.
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

  private:
    // Must stay declared before port_: members are initialised in that order, and the constructor
    // hands this one to the call that yields the port.
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// Follows one container through its whole life, then goes over the recorded calls to see what each
// docker process was given.
TEST_F(StandIn, RunInspectLogsRemove) {
    Latch latch;
    auto spec = ContainerSpec::make("fn-one", "standin/app");
    spec.ports = {8080};
    // The program reports to READY_PORT and prints SECRET_TOKEN, so both values come back only if
    // the env file reached the container.
    spec.env = {{"READY_PORT", std::to_string(latch.port())}, {"SECRET_TOKEN", "s3cr3t-value"}};
    spec.mounts = {{"/srv/code", "/var/task", true}};
    auto info = cli_.run(spec);
    EXPECT_EQ(info.state, ContainerState::running());
    // Guards the index into the ports on the lines that follow.
    ASSERT_EQ(info.ports.size(), 1u);
    EXPECT_EQ(info.ports[0].first, 8080);
    // Also a point of order: the program flushes its greeting before it connects, so once this
    // report is in, the log is known to hold the line. Reading the log earlier could find it
    // empty. The report itself shows that the listen address is the published host port and that
    // the task root is the mount's source.
    EXPECT_EQ(latch.await(), "127.0.0.1:" + std::to_string(info.ports[0].second) + "|/srv/code");

    // The program's line feed is gone: output comes back trimmed.
    EXPECT_EQ(cli_.logs("fn-one"), "hello s3cr3t-value");
    // The odd 6 nanoseconds test the padding of the fraction. The argument must read
    // "1704164645.000000006"; without the zeros it would mean six tenths of a second.
    const auto since = containers::Instant{} + std::chrono::nanoseconds(1'704'164'645'000'000'006);
    // Each line is led by the time it came, in RFC 3339 with nanoseconds; a line of today is
    // after `since`.
    const auto timed_lines = cli_.timed_logs("fn-one", since);
    EXPECT_TRUE(std::regex_match(
        timed_lines, std::regex(R"(20[2-9][0-9]-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{9}Z hello s3cr3t-value)")))
        << timed_lines;
    // The label query returns ids in the same form as run does, so the two can be compared
    // directly.
    EXPECT_EQ(cli_.labelled("managed-by", "quoravin"), Args{info.id});
    // The single argument reaches the container's shell unexpanded, and that shell replaces the
    // variable. The value thus comes from the container's environment and not from the test's.
    EXPECT_EQ(cli_.exec("fn-one", {"sh", "-c", "echo $READY_PORT"}), std::to_string(latch.port()));
    cli_.remove("fn-one");
    // A container that does not exist is an answer, not an error: the state is absent, and the id
    // falls back to the reference that was asked for.
    auto gone = cli_.inspect("fn-one");
    EXPECT_EQ(gone.state, ContainerState::absent());
    EXPECT_EQ(gone.id, "fn-one");
    EXPECT_TRUE(gone.ports.empty());

    // The container's variables reached it through the env file alone: no value on a command
    // line, no name of them in the client's environment.
    auto recorded = calls();
    // Guards the use of front() below.
    ASSERT_FALSE(recorded.empty());
    // The timed read asked for the lines' times from `since` on.
    const nlohmann::json timed = {"logs", "--timestamps", "--since", "1704164645.000000006",
                                  "fn-one"};
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(),
                            [&](const nlohmann::json& call) { return call["argv"] == timed; }));
    EXPECT_EQ(recorded.front()["argv"][0], "run");
    EXPECT_NE(recorded.front()["argv"].dump().find(R"("--env-file","/dev/stdin")"),
              std::string::npos);
    // Holds for every call of the test, not just the run: no stray descriptor, no secret among the
    // words, and neither the server's QUORAVIN_ variables nor the container's names in the
    // client's environment.
    for (const auto& call : recorded) {
        EXPECT_EQ(call["fds"], nlohmann::json::array({0, 1, 2})) << call.dump();
        for (const auto& word : call["argv"])
            EXPECT_EQ(word.get<std::string>().find("s3cr3t-value"), std::string::npos) << call.dump();
        for (const auto& name : call["env"]) {
            EXPECT_FALSE(name.get<std::string>().starts_with("QUORAVIN_")) << call.dump();
            for (const auto& [variable, value] : spec.env) EXPECT_NE(name, variable) << call.dump();
        }
    }
}

TEST_F(StandIn, VariableTheEnvFileCannotCarryRunsNothing) {
    auto spec = ContainerSpec::make("fn-bad", "standin/idle");
    // Docker would create this volume as part of the run, so the refusal has to come before the
    // first call or it would leave a volume behind.
    spec.volumes = {{"bad-data", "/data"}};
    spec.env = {{"PEM", "-----BEGIN-----\ns3cr3t-value\n-----END-----"}};
    auto error = error_of([&] { cli_.run(spec); });
    EXPECT_EQ(error, "cannot pass the environment variable \"PEM\" to a container: the value "
                     "holds a line feed");
    // An empty record shows that the env file is validated before docker is started at all.
    EXPECT_TRUE(calls().empty());
}

// Program arguments end at their first NUL byte, so docker would see "a" where "a\0b" was meant.
// The adapter refuses such a word instead of passing a different one.
TEST_F(StandIn, ArgumentHoldingNulRunsNothing) {
    // The length is given because the literal alone would stop at the NUL and make the string just
    // "a".
    const std::string nul("a\0b", 3);
    auto command = ContainerSpec::make("fn-nul", "standin/idle");
    command.volumes = {{"nul-data", "/data"}};
    command.command = {"sleep", nul};
    auto label = ContainerSpec::make("fn-nul", "standin/idle");
    label.labels.emplace_back("k", nul);
    // Each entry takes another way to docker: a run with the byte in its command or in a label,
    // exec without and with input, and the volume query with it in the value or in the key.
    const std::vector<std::function<void()>> calls_made = {
        [&] { cli_.run(command); },
        [&] { cli_.run(label); },
        [&] { cli_.exec("fn-nul", {nul}); },
        [&] {
            cli_.exec("fn-nul", {"cat", nul}, "input");
        },
        [&] { cli_.volumes_labelled("k", nul); },
        [&] { cli_.volumes_labelled(nul, "v"); },
    };
    for (const auto& call : calls_made)
        EXPECT_EQ(error_of(call), "refusing a docker argument that holds a NUL byte");
    EXPECT_TRUE(calls().empty());
}

// A name still held by an earlier container must not make a run fail for good: the old container
// is removed by force and the new one takes its name.
TEST_F(StandIn, LeftoverOfTheSameNameIsReplaced) {
    // Started through a plain Shell, so the old container has the name but no managed-by label.
    // The label query further down can then only find the replacement.
    auto old_id = Shell(QUORAVIN_DOCKER_STANDIN, "DOCKER_").run({"run", "-d", "--name", "fn-two", "standin/idle"});
    auto info = cli_.run(ContainerSpec::make("fn-two", "standin/idle"));
    EXPECT_EQ(info.state, ContainerState::running());
    EXPECT_NE(info.id, old_id);
    EXPECT_EQ(cli_.labelled("managed-by", "quoravin"), Args{info.id});
    // Looked for in the record because run does this removal itself; the test never asks for it.
    Args removal{"rm", "-f", "fn-two"};
    bool removed = false;
    for (const auto& call : calls()) removed = removed || call["argv"] == removal;
    EXPECT_TRUE(removed);
}

// The message is built from the program, the first word of the command line and what docker wrote
// to standard error. That is why a failed volume removal reads "volume failed" and not "volume rm
// failed".
TEST_F(StandIn, FailuresCarryDockersText) {
    std::string program = QUORAVIN_DOCKER_STANDIN;
    EXPECT_EQ(error_of([&] { cli_.remove_volume("missing"); }),
              program + " volume failed: Error response from daemon: get missing: no such volume");
    EXPECT_EQ(error_of([&] { cli_.stop("nothing"); }),
              program + " stop failed: Error: No such container: nothing");
    EXPECT_EQ(error_of([&] { cli_.run(ContainerSpec::make("n", "no/such-image")); }),
              program + " run failed: Unable to find image 'no/such-image' locally");
}

TEST_F(StandIn, VolumesAreMadeByTheRunWithTheLabelsAndRemoved) {
    auto spec = ContainerSpec::make("db", "standin/idle");
    spec.volumes = {{"db-data", "/var/lib/db"}};
    cli_.run(spec);
    // One call makes the volume and the container: none makes the volume alone.
    auto recorded = calls();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front()["argv"][0], "run");
    EXPECT_EQ(cli_.volumes_labelled("managed-by", "quoravin"), Args{"db-data"});
    // The container goes first, as docker refuses to remove a volume that a container still uses.
    // The next call succeeds only because removing the container left the named volume in place.
    cli_.remove("db");
    cli_.remove_volume("db-data");
    EXPECT_EQ(cli_.volumes_labelled("managed-by", "quoravin"), Args{});
}

// Follows the separate pull of a local registry image: ask the engine whether it has the image,
// log in, pull, end the login. A failed pull stops there, before any run.
TEST_F(StandIn, ALoggedInPullGetsItsCredentialsInItsEnvironmentAndEndsThem) {
    int logins = 0;
    int ended = 0;
    // No outside configuration is passed, so this adapter can pull from the prefix "localhost:1/"
    // alone.
    DockerCli cli(QUORAVIN_DOCKER_STANDIN, "localhost:1/", [&] {
        ++logins;
        return PullCredentials{{"DOCKER_CONFIG=/nonexistent", "PULL_SECRET_MARK=s3cr3t"},
                               [&] { ++ended; }};
    });
    // Nothing listens on port 1: the pull fails, and its credentials end all the same.
    EXPECT_THROW(cli.run(ContainerSpec::make("app", "localhost:1/app:1")), ClientError);
    // Compared as a pair so that a failure prints both counts. One login with no end would leave
    // credentials valid after their pull; two ends would mean the cleanup ran twice.
    EXPECT_EQ((std::pair{logins, ended}), (std::pair{1, 1}));
    std::vector<nlohmann::json> argvs;
    for (const auto& call : calls()) {
        argvs.push_back(call["argv"]);
        EXPECT_EQ(call["argv"].dump().find("s3cr3t"), std::string::npos);
        if (call["argv"][0] == "pull") {
            const auto names = call["env"].get<std::vector<std::string>>();
            // The record lists environment names. Finding this one shows that the login's entries
            // reached the pulling client, while the search above shows the value stayed off the
            // command line.
            EXPECT_NE(std::find(names.begin(), names.end(), "PULL_SECRET_MARK"), names.end());
        }
    }
    // The exact list shows that the engine is asked first, so an image it already has needs no
    // login, and that no run follows the failed pull.
    EXPECT_EQ(argvs, (std::vector<nlohmann::json>{
                         {"image", "inspect", "--format", "{{.Id}}", "localhost:1/app:1"},
                         {"pull", "--quiet", "localhost:1/app:1"}}));
    // An image of other names is run as ever, without a login.
    cli.run(ContainerSpec::make("idle", "standin/idle"));
    // Still one: "standin/idle" does not begin with the prefix, so the login is not called again.
    EXPECT_EQ(logins, 1);
}

// Every pull the adapter makes runs on a client configuration of the server's own, never on the
// one the server was started with (its DOCKER_CONFIG, or the host user's ~/.docker): a new road
// to a pull that goes around it fails here.
TEST_F(StandIn, EveryPullRunsOnAClientConfigurationOfTheServersOwn) {
    ::setenv("DOCKER_CONFIG", "/operator/docker", 1);
    // Keeps what each call of the outside configuration was given, in order, for the comparison
    // after the loop.
    std::vector<std::optional<containers::RegistryCredentials>> handed;
    DockerCli cli(
        QUORAVIN_DOCKER_STANDIN, "localhost:1/",
        [] {
            // The empty second member means there is nothing to end; the adapter has to accept
            // that.
            return PullCredentials{{"DOCKER_CONFIG=/server/registry"}, {}};
        },
        [&](const std::optional<containers::RegistryCredentials>& credentials) {
            // Stands where the server builds a client configuration for foreign registries. The
            // password goes into the environment, so the search of the command lines below would
            // notice it if it took another way.
            handed.push_back(credentials);
            PullCredentials pull{{"DOCKER_CONFIG=/server/outside"}, {}};
            if (credentials) pull.environment.push_back("PULL_PASSWORD=" + credentials->password);
            return pull;
        });
    const containers::RegistryCredentials login{"reader", "s3cr3t-pull"};
    // The first row needs no pull. The next two pull from outside, without and with credentials.
    // The last two match the local prefix and must use the registry login even when the spec asks
    // for a pull and brings credentials of its own.
    const struct {
        std::string image;
        bool pull_missing;
        std::optional<containers::RegistryCredentials> credentials;
        bool fails;  // nothing listens on port 1
    } cases[] = {
        {"standin/idle", false, std::nullopt, false},
        {"standin/idle", true, std::nullopt, false},
        {"standin/idle", true, login, false},
        {"localhost:1/app:1", false, std::nullopt, true},
        {"localhost:1/app:1", true, login, true},
    };
    int at = 0;
    for (const auto& c : cases) {
        // The names c0 to c4 differ, so no run has to replace the container of an earlier row.
        auto spec = ContainerSpec::make("c" + std::to_string(at++), c.image);
        spec.pull_missing = c.pull_missing;
        spec.pull_credentials = c.credentials;
        if (c.fails) {
            EXPECT_THROW(cli.run(spec), ClientError) << c.image;
        } else {
            cli.run(spec);
        }
    }
    // The outside configuration is asked only for the two pulls outside the local registry,
    // with the container's credentials.
    EXPECT_EQ(handed,
              (std::vector<std::optional<containers::RegistryCredentials>>{std::nullopt, login}));
    // A spec that asks for a pull, on an adapter without a configuration of its own to pull
    // with, is run without one.
    auto asked = ContainerSpec::make("bare", "standin/idle");
    asked.pull_missing = true;
    // Adds a run to the record but no pull, so the count at the end stays the same.
    cli_.run(asked);
    ::unsetenv("DOCKER_CONFIG");

    int pulls = 0;
    for (const auto& call : calls()) {
        const auto argv = call["argv"].get<std::vector<std::string>>();
        EXPECT_EQ(call["argv"].dump().find("s3cr3t"), std::string::npos);
        const auto pull = std::find(argv.begin(), argv.end(), "--pull");
        // A pull takes one of two forms: a "docker pull" of its own for the local registry, or a
        // run with "--pull missing". The test for a following word keeps pull[1] within the list.
        const bool pulling = argv[0] == "pull" || (argv[0] == "run" && pull != argv.end() &&
                                                   pull + 1 != argv.end() && pull[1] == "missing");
        if (!pulling) continue;
        ++pulls;
        const auto config = call["docker_config"];
        // Neither value is "/operator/docker", which this test put into the process environment. A
        // pull that merely inherited the environment would show that path and fail.
        EXPECT_TRUE(config == "/server/registry" || config == "/server/outside") << call.dump();
    }
    // Two runs from outside and two separate local pulls. The first row, the bare run and the
    // "image inspect" calls are not counted.
    EXPECT_EQ(pulls, 4);
}

TEST_F(StandIn, ExecHandsTheCommandItsInputAndRecordsNone) {
    cli_.run(ContainerSpec::make("shell", "standin/idle"));
    // The input ends in a line feed and the output does not, because the result is trimmed; the
    // line feed in the middle stays.
    EXPECT_EQ(cli_.exec("shell", {"cat"}, "first line\ns3cr3t-input\n"),
              "first line\ns3cr3t-input");
    // Without input the command reads an empty one, and a failure carries its standard error.
    EXPECT_EQ(cli_.exec("shell", {"cat"}), "");
    EXPECT_EQ(
        error_of([&] {
            // The command copies its input word to standard error and then fails, which shows in
            // one step that input arrived and that the error text carries what the command said.
            cli_.exec("shell", {"sh", "-c", "read -r word; echo $word >&2; exit 3"}, "refused\n");
        }),
        std::string(QUORAVIN_DOCKER_STANDIN) + " exec failed: refused");
    auto recorded = calls();
    std::vector<nlohmann::json> execs;
    for (const auto& call : recorded) {
        if (call["argv"][0] == "exec") execs.push_back(call["argv"]);
        // Searches the whole record, not just the arguments, so input must not show up in any
        // recorded field.
        EXPECT_EQ(call.dump().find("s3cr3t"), std::string::npos) << call.dump();
    }
    ASSERT_EQ(execs.size(), 3u);
    // The "-i" is there only when input is given. Docker does not connect standard input to the
    // command without it.
    EXPECT_EQ(execs[0], nlohmann::json({"exec", "-i", "shell", "cat"}));
    EXPECT_EQ(execs[1], nlohmann::json({"exec", "shell", "cat"}));
}

// Two databases share the managed-by label and differ in the instance label, so one query finds
// both volumes and the other just one.
TEST_F(StandIn, VolumesAreListedByLabel) {
    for (const auto& [name, arn] :
         {std::pair<std::string, std::string>{"db-a", "arn:a"}, {"db-b", "arn:b"}}) {
        auto spec = ContainerSpec::make(name, "standin/idle");
        spec.labels.emplace_back("quoravin.rds.instance", arn);
        spec.volumes = {{name + "-data", "/var/lib/db"}};
        cli_.run(spec);
    }
    // The last two rows show that key and value must match in full: "arn" does not find "arn:a",
    // and "quoravin.rds" does not find "quoravin.rds.instance".
    const struct {
        std::string key;
        std::string value;
        Args names;
    } cases[] = {
        {"quoravin.rds.instance", "arn:a", {"db-a-data"}},
        {"managed-by", "quoravin", {"db-a-data", "db-b-data"}},
        {"quoravin.rds.instance", "arn", {}},
        {"quoravin.rds", "arn:a", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli_.volumes_labelled(c.key, c.value), c.names) << c.key << "=" << c.value;
    cli_.remove("db-a");
    cli_.remove_volume("db-a-data");
    EXPECT_EQ(cli_.volumes_labelled("managed-by", "quoravin"), Args{"db-b-data"});
    // Shows that docker does the filtering, by its label filter, rather than the adapter listing
    // all volumes and sorting them out.
    bool listed = false;
    for (const auto& call : calls())
        listed = listed || call["argv"] == nlohmann::json({"volume", "ls", "-q", "--filter",
                                                           "label=quoravin.rds.instance=arn:a"});
    EXPECT_TRUE(listed);
}

// The stand-in's database images as the RDS runtime runs them: on the host's network, told their
// port, the master account in the environment and the data on a named volume.
ContainerSpec database_container(const std::string& engine, std::uint16_t port) {
    // Any engine name other than "postgres" gets the MariaDB image; the tests pass "mysql".
    const bool postgres = engine == "postgres";
    auto spec = ContainerSpec::make(
        "db-" + engine, postgres ? "quoravin/rds-postgres:15" : "quoravin/rds-mariadb:10.11");
    // On the host's network no port is published, so the server must be told to listen on the
    // chosen port, and on loopback, by its own command.
    spec.network = "host";
    const auto p = std::to_string(port);
    if (postgres) {
        // The port is given twice with different readers: "port=" in the command is for the
        // server, while PGPORT is read by PostgreSQL clients. The psql that a test later starts
        // through exec names no port.
        spec.env = {
            {"POSTGRES_USER", "master"}, {"POSTGRES_PASSWORD", "first-s3cr3t"}, {"PGPORT", p}};
        spec.volumes = {{"db-postgres-data", "/var/lib/postgresql/data"}};
        spec.command = {"-c", "listen_addresses=127.0.0.1", "-c", "port=" + p};
    } else {
        spec.env = {{"MYSQL_USER", "master"}, {"MYSQL_PASSWORD", "first-s3cr3t"}};
        spec.volumes = {{"db-mysql-data", "/var/lib/mysql"}};
        spec.command = {"--bind-address=127.0.0.1", "--port=" + p};
    }
    return spec;
}

// The length is needed because the payload begins with zero bytes; without it the string would be
// empty.
const std::string ssl_request("\x00\x00\x00\x08\x04\xD2\x16\x2F", 8);

// Probes until the database answers; the time that took, or nothing past the deadline.
std::optional<std::chrono::steady_clock::duration> await_answer(
    std::uint16_t port, std::string_view payload, std::chrono::steady_clock::time_point since) {
    const probe::TcpProbe probe(std::chrono::seconds(2));
    // The clock starts at the caller's "since", not at this call, so time spent starting the
    // container counts towards both the result and the 30 second deadline.
    while (std::chrono::steady_clock::now() - since < std::chrono::seconds(30)) {
        if (probe.answers("127.0.0.1", port, payload))
            return std::chrono::steady_clock::now() - since;
        // A short pause keeps the measured time close to the moment of the first answer without
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST_F(StandIn, DatabaseAnswersOnlyAfterItsDelay) {
    ::setenv("DOCKER_STANDIN_DATABASE_DELAY", "1.5", 1);
    const struct {
        std::string engine;
        std::string payload;
    } cases[] = {{"postgres", ssl_request}, {"mysql", ""}};
    std::vector<std::pair<std::uint16_t, std::chrono::steady_clock::time_point>> started;
    for (const auto& c : cases) {
        const auto port = net::KernelPorts().free_port("127.0.0.1");
        // Taken before the run. The delay starts somewhere within it, so a later reading would
        // miss part of the 1.5 seconds and the lower bound below could fail.
        started.emplace_back(port, std::chrono::steady_clock::now());
        EXPECT_EQ(cli_.run(database_container(c.engine, port)).state, ContainerState::running());
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Both databases were started before either is awaited, so their delays overlap and the
        // test does not wait for them one after the other.
        const auto [port, since] = started[i];
        const auto waited = await_answer(port, cases[i].payload, since);
        // Stops on a database that never answered, with its log in the message, before the empty
        // optional is read.
        ASSERT_TRUE(waited) << cases[i].engine << ": " << cli_.logs("db-" + cases[i].engine);
        EXPECT_GE(*waited, std::chrono::milliseconds(1500)) << cases[i].engine;
    }
    // PostgreSQL declines TLS with "N"; MariaDB greets with a protocol 10 handshake.
    EXPECT_EQ(test_support::first_answer(started[0].first, ssl_request, std::chrono::seconds(10)),
              "N");
    const auto greeting =
        test_support::first_answer(started[1].first, "", std::chrono::seconds(10));
    ASSERT_GT(greeting.size(), 5u);
    // A MySQL packet opens with four header bytes, three of length and one of sequence, so index 4
    // is the first byte of the content, the protocol version. The size check above makes that
    // index valid.
    EXPECT_EQ(greeting[4], '\x0a');
    EXPECT_NE(greeting.find("10.11"), std::string::npos);
}

TEST_F(StandIn, ExecAltersTheAccountsOfTheDatabase) {
    ::setenv("DOCKER_STANDIN_DATABASE_DELAY", "0", 1);
    std::map<std::string, std::uint16_t> ports;
    for (const std::string engine : {"postgres", "mysql"}) {
        ports[engine] = net::KernelPorts().free_port("127.0.0.1");
        cli_.run(database_container(engine, ports[engine]));
        ASSERT_TRUE(await_answer(ports[engine], engine == "postgres" ? ssl_request : "",
                                 std::chrono::steady_clock::now()))
            << cli_.logs("db-" + engine);
    }
    // The path follows from the volume names in database_container: "postgres" leads to
    // "volumes/db-postgres-data" below the state directory.
    auto file = [&](const std::string& engine) {
        return state_ + "/volumes/db-" + engine + "-data/fake-database.json";
    };
    // Opens the file afresh on each call, so it shows the accounts as the latest exec left them.
    auto accounts = [&](const std::string& engine) {
        std::ifstream in(file(engine));
        return nlohmann::json::parse(in)["accounts"];
    };
    // Written on the first start from the environment.
    const nlohmann::json postgres_first = {{"master", "first-s3cr3t"}};
    // root@localhost: the socket's, without a password (null).
    const nlohmann::json mysql_first = {{"root@localhost", nullptr}, {"master@%", "first-s3cr3t"}};
    EXPECT_EQ(accounts("postgres"), postgres_first);
    EXPECT_EQ(accounts("mysql"), mysql_first);

    // Without ON_ERROR_STOP psql goes on after a failed statement and still exits with success, so
    // a refused change would pass for a done one. One row below leaves it out to show this.
    const Args psql{"psql", "-v", "ON_ERROR_STOP=1", "-U", "master", "-d", "postgres"};
    const Args mysql{"mysql", "-uroot"};
    // The first input line is the password; the shell reads it into MYSQL_PWD and then becomes
    // mysql, which reads the rest as SQL. The password is thus on no command line. An empty IFS
    // and "-r" keep blanks and backslashes in it.
    const Args as_master{"sh", "-c", "IFS= read -r MYSQL_PWD; export MYSQL_PWD; exec mysql -umaster"};
    // A quote, a backslash, a semicolon and a comment mark in one password: text that would break
    // a reader that splits statements without regard to quotes. PostgreSQL keeps the backslash as
    // it is, MySQL needs it doubled, so the two inputs differ while the result is the same.
    const std::string changed = "a'b\\c;--x";
    const struct {
        std::string name;
        std::string engine;
        Args command;
        // The raw literals hold the SQL as the client gets it. In a MySQL string the two
        // characters \n become a line feed, whereas \% keeps its backslash.
        std::string input;
        // Independent of the accounts afterwards: a refused script may have changed something
        // before its first error, as the row that ends with the password 'one' does.
        bool accepted;
        nlohmann::json after;  // null: as before
    } cases[] = {
        {"quoted name, doubled quote, backslash kept",
         "postgres",
         psql,
         R"(ALTER USER "master" WITH PASSWORD 'a''b\c;--x';)",
         true,
         {{"master", changed}}},
        {"bare name folded, no WITH, no semicolon",
         "postgres",
         psql,
         "alter role MASTER password 'plain'",
         true,
         {{"master", "plain"}}},
        {"quoted name kept exactly", "postgres", psql,
         R"(ALTER USER "Master" WITH PASSWORD 'x-s3cr3t')", false, nullptr},
        {"another statement", "postgres", psql, "DROP DATABASE postgres", false, nullptr},
        {"stops at the first error, keeping what came before",
         "postgres",
         psql,
         R"(ALTER USER master PASSWORD 'one'; DROP DATABASE d; ALTER USER master PASSWORD 'two')",
         false,
         {{"master", "one"}}},
        {"escape string", "postgres", psql, R"(ALTER USER master PASSWORD E'x-s3cr3t\\')", false,
         nullptr},
        {"unterminated literal", "postgres", psql, "ALTER USER master PASSWORD 'x-s3cr3t", false,
         nullptr},
        {"without ON_ERROR_STOP, as psql does, the next statement runs",
         "postgres",
         Args{"psql", "-U", "master", "-d", "postgres"},
         "DROP DATABASE postgres; ALTER USER master PASSWORD 'after'",
         true,
         {{"master", "after"}}},
        {"SQL on the command line", "postgres", Args{"psql", "-U", "master", "-c", "SELECT 1"}, "",
         false, nullptr},
        {"doubled backslash and quote, and every quoting of the account",
         "mysql",
         mysql,
         R"(ALTER USER 'master'@'%' IDENTIFIED BY 'a''b\\c;--x'; )"
         R"(ALTER USER "master"@`%` IDENTIFIED BY "a'b\\c;--x";)",
         true,
         {{"root@localhost", nullptr}, {"master@%", changed}}},
        {"bare account, escapes",
         "mysql",
         mysql,
         R"(ALTER USER master IDENTIFIED BY 'line\nend\%')",
         true,
         {{"root@localhost", nullptr}, {"master@%", "line\nend\\%"}}},
        {"the master with its password",
         "mysql",
         as_master,
         "first-s3cr3t\nALTER USER 'master'@'%' IDENTIFIED BY 'x-s3cr3t';",
         true,
         {{"root@localhost", nullptr}, {"master@%", "x-s3cr3t"}}},
        {"wrong password", "mysql", as_master,
         "not-it\nALTER USER 'master'@'%' IDENTIFIED BY 'x-s3cr3t';", false, nullptr},
        // root has no account at '%'.
        {"unknown account", "mysql", mysql, "ALTER USER 'root'@'%' IDENTIFIED BY 'x-s3cr3t';",
         false, nullptr},
        {"another statement", "mysql", mysql, "DROP DATABASE mysql;", false, nullptr},
        {"password on the command line", "mysql", Args{"mysql", "-umaster", "-pfirst-s3cr3t"},
         "ALTER USER 'master'@'%' IDENTIFIED BY 'x-s3cr3t';", false, nullptr},
    };
    for (const auto& c : cases) {
        const auto& first = c.engine == "postgres" ? postgres_first : mysql_first;
        // Puts the first accounts back beneath the running database, so that each row starts from
        // the same state whatever the rows before it changed.
        std::ofstream(file(c.engine)) << nlohmann::json{{"engine", c.engine}, {"accounts", first}};
        const auto refusal = error_of([&] { cli_.exec("db-" + c.engine, c.command, c.input); });
        EXPECT_EQ(accounts(c.engine), c.after.is_null() ? first : c.after) << c.name;
        if (c.accepted) {
            EXPECT_EQ(refusal, "(no failure)") << c.name;
        } else {
            EXPECT_NE(refusal, "(no failure)") << c.name;
            // What a refusal says may be logged: it repeats no literal.
            EXPECT_EQ(refusal.find("s3cr3t"), std::string::npos) << c.name << ": " << refusal;
        }
    }

    // A stop and a start keep the accounts: the server initialises only the first time.
    cli_.exec("db-postgres", psql, "ALTER USER master PASSWORD 'kept'");
    // The container's environment still holds the first password. A start that initialised again
    // would bring it back and the comparison below would fail.
    cli_.stop("db-postgres");
    cli_.start("db-postgres");
    EXPECT_TRUE(await_answer(ports["postgres"], ssl_request, std::chrono::steady_clock::now()));
    EXPECT_EQ(accounts("postgres"), (nlohmann::json{{"master", "kept"}}));
    // The statements travelled on standard input alone.
    for (const auto& call : calls()) {
        // The whole record is searched, including the names in the client's environment, so a
        // POSTGRES_PASSWORD handed over that way would be found as well.
        EXPECT_EQ(call.dump().find("PASSWORD"), std::string::npos) << call.dump();
        EXPECT_EQ(call.dump().find("IDENTIFIED"), std::string::npos) << call.dump();
    }
}

// A value in the place of a name or an image that begins with "-" could be taken by docker as an
// option, for instance one that widens a container's rights. Command words are another matter:
// they follow the image, and the database containers rightly use some that begin with "-".
TEST_F(StandIn, OptionLikeValuesAreRefusedBeforeAnythingRuns) {
    auto named = [](std::string name, std::string image) { return ContainerSpec::make(name, image); };
    auto network = ContainerSpec::make("n", "i");
    network.network = "--privileged";
    auto volume = ContainerSpec::make("n", "i");
    volume.volumes = {{"-v", "/x"}};
    auto user = ContainerSpec::make("n", "i");
    user.user = "--privileged";
    // Each row pairs the value expected in the message with a call that carries it, through the
    // spec's name, image, network, volume and user and then through the methods that take a name.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"--rm", [&] { cli_.run(named("--rm", "i")); }},
        {"--privileged", [&] { cli_.run(named("n", "--privileged")); }},
        {"--privileged", [&] { cli_.run(network); }},
        {"-v", [&] { cli_.run(volume); }},
        {"--privileged", [&] { cli_.run(user); }},
        {"-a", [&] { cli_.inspect("-a"); }},
        {"-x", [&] { cli_.start("-x"); }},
        {"-x", [&] { cli_.stop("-x"); }},
        {"-x", [&] { cli_.remove("-x"); }},
        {"-x", [&] { cli_.logs("-x"); }},
        {"-x", [&] { cli_.exec("-x", {"id"}); }},
        {"-x", [&] { cli_.exec("-x", {"cat"}, "input"); }},
        {"-f", [&] { cli_.remove_volume("-f"); }},
    };
    for (const auto& [value, call] : cases)
        EXPECT_EQ(error_of(call), "refusing a docker argument that begins with '-': " + value);
    EXPECT_TRUE(calls().empty());
}

TEST_F(StandIn, HungCallIsKilledAtTheTimeLimit) {
    ::setenv("DOCKER_STANDIN_DELAY", "60", 1);
    // The limit is far below the 60 second delay, so the call can only end by being killed.
    DockerCli quick(QUORAVIN_DOCKER_STANDIN, std::chrono::seconds(1));
    EXPECT_EQ(error_of([&] { quick.inspect("x"); }),
              std::string(QUORAVIN_DOCKER_STANDIN) + " inspect timed out after 1 seconds");
    // Killed and reaped: the id names no process any more. (On a loaded host the stand-in may
    // be killed before it got as far as recording its call.)
    auto recorded = calls();
    ASSERT_LE(recorded.size(), 1u);
    for (const auto& call : recorded) {
        // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
        // nobody had waited for would still exist as a zombie, so ESRCH proves that it was reaped
        // too.
        EXPECT_EQ(::kill(call["pid"].get<pid_t>(), 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

// The few checks that need a real engine, with an image made from busybox-static. Where no
// engine answers they skip, except under CI, whose test command starts one.
TEST(DockerEngine, BusyboxHttpdRunsOnLoopback) {
    const std::string docker_binary = "docker";
    const bool in_ci = test_support::in_ci();
    try {
        // "docker version" also asks the engine for its version, so it fails when the client is
        // installed but no engine answers.
        Shell(docker_binary, "DOCKER_", std::chrono::seconds(20)).run({"version"});
    } catch (const ClientError& error) {
        if (in_ci) FAIL() << "no docker engine answers at " << docker_binary << ": " << error.what();
        GTEST_SKIP() << "no docker engine at " << docker_binary << ": " << error.what();
    }
    if (!std::filesystem::exists("/bin/busybox")) GTEST_SKIP() << "busybox-static is not installed";
    char pattern[] = "/tmp/quoravin-busybox-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string root = pattern;
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::copy_file("/bin/busybox", root + "/bin/busybox");
    // With "-C" the archive's paths start at "bin", so the program ends up as /bin/busybox in the
    // image, where the entry point expects it.
    Shell("tar").run({"-C", root, "-cf", root + ".tar", "bin"});
    Shell docker(docker_binary, "DOCKER_");
    const std::string image = "quoravin-test/busybox-httpd:1";
    // The image is imported from the archive straight into the engine. The adapter below has no
    // pull prefix and runs with "--pull never", so the image must be there beforehand.
    docker.run({"import", "--change", R"(ENTRYPOINT ["/bin/busybox", "httpd", "-f"])",
                root + ".tar", image});
    std::filesystem::remove_all(root);
    std::filesystem::remove(root + ".tar");

    // On the host's network, as function containers run: it answers on its loopback port.
    DockerCli cli(docker_binary);
    // Named for this process, so that runs of the suite side by side on one engine each keep
    // their own container and volume.
    const std::string httpd = "quoravin-test-httpd-" + std::to_string(::getpid());
    const std::string volume = "quoravin-test-volume-" + std::to_string(::getpid());
    // Any failure is dropped on purpose: usually there is nothing to remove.
    error_of([&] { cli.remove(httpd); });  // a leftover of an earlier run
    const auto port = net::KernelPorts().free_port("127.0.0.1");
    auto spec = ContainerSpec::make(httpd, image);
    spec.network = "host";
    spec.command = {"-p", "127.0.0.1:" + std::to_string(port)};
    // Spaces at both ends, an equals sign and a hash: bytes that a less literal reading of the env
    // file would strip or cut.
    spec.env = {{"GREETING", " a b=c # d "}, {"PATH", "/bin"}};
    auto info = cli.run(spec);
    EXPECT_EQ(info.state, ContainerState::running());
    EXPECT_TRUE(info.ports.empty());
    bool answered = false;
    // Running does not yet mean listening, so the server is tried up to 300 times with 100 ms
    // between tries, a wait of at least 30 seconds before giving up.
    for (int attempt = 0; attempt < 300 && !answered; ++attempt) {
        answered = probe::TcpProbe(std::chrono::seconds(2))
                       .answers("127.0.0.1", port, "GET / HTTP/1.0\r\n\r\n");
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered) << cli.logs(httpd);
    // The env file on standard input reached the container, every byte of the value kept.
    auto env = cli.exec(info.id, {"/bin/busybox", "env"});
    // The line feed in the searched text matters: it shows that the value's last space was kept.
    EXPECT_NE(env.find("GREETING= a b=c # d \n"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH=/bin"), std::string::npos) << env;
    EXPECT_EQ(cli.inspect(info.id).id, info.id);
    // The text is not looked at; the call just has to succeed against a real engine.
    cli.logs(httpd);
    cli.remove(httpd);
    EXPECT_EQ(cli.inspect(httpd).state, ContainerState::absent());

    auto volumed = ContainerSpec::make(volume, image);
    // The container and its volume share one name, which docker allows because the two are named
    // separately.
    volumed.volumes = {{volume, "/data"}};
    cli.run(volumed);
    cli.remove(volume);
    cli.remove_volume(volume);
    // A second removal must fail, which shows that the first one really deleted the volume.
    EXPECT_NE(error_of([&] { cli.remove_volume(volume); }), "(no failure)");
}

}  // namespace
}  // namespace quoravin::clients::docker
