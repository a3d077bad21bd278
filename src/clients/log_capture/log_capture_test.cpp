#include "clients/log_capture/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clients/log_capture/chunks.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/quiet_containers.hpp"
#include "test_support/turnstile.hpp"

namespace quoravin::clients::log_capture {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + std::chrono::seconds(1'704'164'645);

// An engine whose containers write the lines a test appends, each at the time it gives.
class Engine final : public test_support::QuietContainers {
  public:
    struct Line {
        Instant time;
        std::string text;
    };

    ContainerInfo run(const ContainerSpec& spec) override {
        ContainerInfo info;
        info.state = containers::ContainerState::running();
        info.id = "id-" + spec.name;
        output[info.id];
        return info;
    }
    ContainerInfo inspect(const std::string& reference) override {
        ++inspects;
        if (fail_inspect) throw ClientError("inspect failed");
        ContainerInfo info;
        info.id = reference;
        return info;
    }
    void stop(const std::string&) override {
        if (fail_stop) throw ClientError("cannot stop");
    }
    void remove(const std::string&) override {
        if (fail_remove) throw ClientError("cannot remove");
    }
    // The whole output as docker's trimmed `logs` gives it.
    std::string logs(const std::string& reference, std::optional<Instant>) override {
        std::string text;
        for (const auto& line : output.at(reference)) text += line.text + "\n";
        return trimmed(text);
    }
    // Lines from a second before `since` on: more than asked, as docker may give.
    std::string timed_logs(const std::string& reference, std::optional<Instant> since) override {
        ++timed_reads;
        if (on_read) on_read(reference);
        const auto found = output.find(reference);
        if (fail_read || found == output.end()) throw ClientError("No such container");
        std::string text;
        for (const auto& line : found->second) {
            if (since && line.time < *since - 1s) continue;
            text += models::date_time::rfc3339(line.time) + " " + line.text + "\n";
        }
        return trimmed(text);
    }

    void write(const std::string& id, Instant time, std::string text) {
        output[id].push_back({time, std::move(text)});
    }

    std::map<std::string, std::vector<Line>> output;
    bool fail_read = false, fail_inspect = false, fail_stop = false, fail_remove = false;
    std::atomic<int> timed_reads = 0;
    int inspects = 0;
    std::function<void(const std::string&)> on_read;

  private:
    // As the shell trims a command's output: white space off both ends.
    static std::string trimmed(std::string text) {
        const auto end = text.find_last_not_of(" \t\r\n");
        text.erase(end == std::string::npos ? 0 : end + 1);
        text.erase(0, text.find_first_not_of(" \t\r\n"));
        return text;
    }
};

// The events a capture sent, refusing with "ThrottlingException" those it is told to.
class Sink final : public LogSink {
  public:
    struct Event {
        std::string region, group, stream;
        std::int64_t timestamp_ms;
        std::string message;
    };
    void capture(const std::string& region, const std::string& group, const std::string& stream,
                 std::int64_t timestamp_ms, std::string_view message) const override {
        if (refuse && refuse()) throw AwsError("ThrottlingException", "slow down", 400);
        std::lock_guard guard(lock);
        events.push_back({region, group, stream, timestamp_ms, std::string(message)});
    }
    std::string joined() const {
        std::string text;
        for (const auto& event : events) text += event.message;
        return text;
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> out;
        for (const auto& event : events) out.push_back(event.message.size());
        return out;
    }
    mutable std::mutex lock;
    mutable std::vector<Event> events;
    std::function<bool()> refuse;
};

ContainerSpec labelled(std::string name) {
    auto spec = ContainerSpec::make(std::move(name), "image");
    spec.labels.emplace_back(std::string(group_label), "/ecs/web");
    spec.labels.emplace_back(std::string(stream_label), "ecs/app/task-1");
    spec.labels.emplace_back(std::string(region_label), "eu-west-1");
    return spec;
}

struct Fixture {
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    Instant now = t0 + 5s;
    LogCaptureContainers containers{engine, sink, [this] { return now; }};
};

TEST(TimedLines, PrefixesAndLinesWithoutOne) {
    const auto lines = timed_lines(
        "2024-01-02T03:04:05.000000006Z hello world\n"
        "no time here\n"
        "2024-01-02T03:04:06Z\n"
        "2024-01-02T03:04:07.5Z  two spaces");
    const auto at = [](std::string_view text) { return *models::date_time::parse_rfc3339(text); };
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].time, at("2024-01-02T03:04:05.000000006Z"));
    EXPECT_EQ(lines[0].text, "hello world");
    EXPECT_EQ(lines[1].time, lines[0].time);
    EXPECT_EQ(lines[1].text, "no time here");
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(lines[3].text, " two spaces");
    EXPECT_TRUE(timed_lines("").empty());
    EXPECT_EQ(timed_lines("bare")[0].time, Instant{});
}

// The behaviours of one labelled container "id-web" (unless the case starts another), as the
// events sent and the warnings logged.
TEST(LogCapture, Cases) {
    const std::string big(500'000, 'a');
    struct Case {
        const char* name;
        std::function<void(Fixture&)> act;
        std::vector<std::string> messages;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"unchanged output sends nothing again",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "one");
             f.containers.inspect("id-web");
             f.containers.inspect("id-web");
         },
         {"one"},
         {}},
        {"a trailing line break comes with the next line",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "first");
             f.containers.inspect("id-web");
             f.engine->write("id-web", t0 + 1s, "second");
             f.containers.inspect("id-web");
         },
         {"first", "\nsecond"},
         {}},
        {"lines of one time, read again from before it",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "a");
             f.engine->write("id-web", t0, "b");
             f.containers.inspect("id-web");
             f.engine->write("id-web", t0, "c");
             f.engine->write("id-web", t0 + 1ms, "d");
             f.containers.inspect("id-web");
         },
         {"a\nb", "\nc\nd"},
         {}},
        {"stop ships, also when it fails",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "bye");
             f.engine->fail_stop = true;
             EXPECT_THROW(f.containers.stop("id-web"), ClientError);
         },
         {"bye"},
         {}},
        {"a failed remove keeps the cursor, a successful one forgets it",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "x");
             f.engine->fail_remove = true;
             EXPECT_THROW(f.containers.remove("id-web"), ClientError);
             f.engine->write("id-web", t0 + 1s, "y");
             f.engine->fail_remove = false;
             f.containers.remove("id-web");
             f.engine->write("id-web", t0 + 2s, "z");
             f.containers.inspect("id-web");
         },
         {"x", "\ny"},
         {}},
        {"by name, nothing",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "x");
             f.containers.inspect("web");
         },
         {},
         {}},
        {"inspecting several ships each one's output",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "one");
             f.containers.inspect_all({"id-web", "relay"});
             f.engine->write("id-web", t0 + 1s, "two");
             f.containers.inspect_all({"id-web"});
         },
         {"one", "\ntwo"},
         {}},
        {"a failed inspect captures nothing",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "x");
             f.engine->fail_inspect = true;
             EXPECT_THROW(f.containers.inspect("id-web"), ClientError);
         },
         {},
         {}},
        {"an unreadable output is a warning and moves nothing",
         [](Fixture& f) {
             f.engine->write("id-web", t0, "x");
             f.engine->fail_read = true;
             f.containers.inspect("id-web");
             f.engine->fail_read = false;
             f.containers.inspect("id-web");
         },
         {"x"},
         {"warning Cannot read ECS logs container=id-web"}},
        {"a refused piece stops the capture; the next resends from it",
         [&big](Fixture& f) {
             f.engine->write("id-web", t0, big);
             int calls = 0;
             f.sink->refuse = [&calls] { return ++calls == 2; };
             f.containers.inspect("id-web");
             f.engine->write("id-web", t0 + 1s, "tail");
             f.containers.inspect("id-web");
             f.sink->refuse = nullptr;
         },
         {std::string(max_piece, 'a'), std::string(max_piece, 'a'),
          std::string(8'480, 'a') + "\ntail"},
         {"warning Cannot persist ECS logs container=id-web code=ThrottlingException"}},
        {"without all three labels, never captured",
         [](Fixture& f) {
             auto spec = ContainerSpec::make("bare", "image");
             spec.labels.emplace_back(std::string(group_label), "g");
             spec.labels.emplace_back(std::string(stream_label), "s");
             const auto id = f.containers.run(spec).id;
             f.engine->write(id, t0, "x");
             f.containers.inspect(id);
             f.containers.stop(id);
             f.containers.remove(id);
             EXPECT_EQ(f.engine->timed_reads, 0);
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        test_support::CapturedLog log;
        ASSERT_EQ(f.containers.run(labelled("web")).id, "id-web");
        c.act(f);
        std::vector<std::string> messages;
        for (const auto& event : f.sink->events) messages.push_back(event.message);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(log.lines(), c.warnings);
    }
}

TEST(LogCapture, EventsNameTheLabelledStreamAndTheTimeOfSending) {
    Fixture f;
    auto spec = labelled("web");
    spec.labels.emplace_back(std::string(group_label), "/ecs/other");  // the first one counts
    const auto id = f.containers.run(spec).id;
    f.engine->write(id, t0, std::string(500'000, 'a'));
    f.containers.inspect(id);
    EXPECT_EQ(f.sink->sizes(), (std::vector<std::size_t>{max_piece, max_piece, 8'480}));
    for (const auto& event : f.sink->events) {
        EXPECT_EQ(event.region, "eu-west-1");
        EXPECT_EQ(event.group, "/ecs/web");
        EXPECT_EQ(event.stream, "ecs/app/task-1");
        EXPECT_EQ(event.timestamp_ms, 1'704'164'650'000);
    }
}

// A capture holds its container's cursor across the read and the sends: a second capture of
// the same container waits for it (and then finds nothing new), one of another container
// does not.
TEST(LogCapture, CapturesOfOneContainerWaitForEachOtherOnly) {
    Fixture f;
    const auto web = f.containers.run(labelled("web")).id;
    const auto db = f.containers.run(labelled("db")).id;
    f.engine->write(web, t0, "web");
    f.engine->write(db, t0, "db");
    auto held = std::make_shared<test_support::Turnstile>();
    f.engine->on_read = [held, web](const std::string& reference) {
        if (reference == web) held->pass();
    };
    std::thread first([&] { f.containers.capture(web); });
    ASSERT_TRUE(held->await_entered(1));
    std::atomic<bool> calling = false;
    std::thread second([&] {
        calling = true;
        f.containers.capture(web);
    });
    while (!calling) std::this_thread::yield();
    std::thread other([&] { f.containers.capture(db); });
    // The other container's output arrives while the first capture still reads (a deadline
    // only keeps a fault from hanging the test).
    std::vector<std::string> while_held;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (while_held.empty() && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(f.sink->lock);
            for (const auto& event : f.sink->events) while_held.push_back(event.message);
        }
        if (while_held.empty()) std::this_thread::sleep_for(1ms);
    }
    held->open();
    first.join();
    second.join();
    other.join();
    EXPECT_EQ(while_held, std::vector<std::string>{"db"});
    ASSERT_EQ(f.sink->events.size(), 2u);
    EXPECT_EQ(f.sink->events[1].message, "web");
}

// What a capture that reads the whole output again each time would send (ships what lies past
// the bytes already sent).
class FullReread {
  public:
    void capture(Engine& engine, const std::string& id) {
        const auto text = engine.logs(id, std::nullopt);
        if (offset_ > text.size()) offset_ = 0;
        sent_ += text.substr(offset_);
        offset_ = text.size();
    }
    const std::string& sent() const { return sent_; }

  private:
    std::size_t offset_ = 0;
    std::string sent_;
};

// Random output growth (lines of one time, empty lines, long lines, characters of several
// bytes) with captures between: the incremental reads send what a full re-read sends, also when
// pieces are refused on the way (once a capture goes through).
TEST(LogCapture, IncrementalReadsSendWhatAFullRereadSends) {
    const std::vector<std::string> words = {"a",
                                            "x y",
                                            "\xC3\xA9t\xC3\xA9",
                                            "\xE2\x82\xAC",
                                            "",
                                            std::string(max_piece - 1, 'b') + "\xC3\xA9"};
    for (const bool refusing : {false, true}) {
        for (unsigned seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (refusing ? " refusing" : ""));
            std::mt19937 random(seed);
            Fixture f;
            test_support::CapturedLog log;
            if (refusing) f.sink->refuse = [&random] { return random() % 3 == 0; };
            const auto id = f.containers.run(labelled("web")).id;
            FullReread reference;
            Instant time = t0;
            // A full read's trimming would cut white space that leads the output.
            f.engine->write(id, time, "start");
            for (int step = 0; step < 40; ++step) {
                const auto lines = random() % 4;
                for (unsigned i = 0; i < lines; ++i) {
                    time += std::chrono::milliseconds(random() % 3);
                    const auto& word =
                        words[random() % (random() % 8 == 0 ? words.size() : words.size() - 1)];
                    f.engine->write(id, time, word);
                }
                f.containers.inspect(id);
                reference.capture(*f.engine, id);
                const auto& written = f.engine->output[id];
                const bool clean = !written.empty() && !written.back().text.empty();
                if (!refusing && clean) {
                    ASSERT_EQ(f.sink->joined(), reference.sent());
                }
            }
            f.engine->write(id, time + 1s, "end");
            f.sink->refuse = nullptr;
            f.containers.inspect(id);
            reference.capture(*f.engine, id);
            EXPECT_EQ(f.sink->joined(), reference.sent());
            for (const auto& event : f.sink->events) EXPECT_LE(event.message.size(), max_piece);
        }
    }
}

}  // namespace
}  // namespace quoravin::clients::log_capture
