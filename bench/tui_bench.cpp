// The console's two per-event costs over windows of 300 and 3,000 rows: merging a listing of
// 1,000 rows (half of them repeats of rows the window holds) into the window, per merged row, and
// drawing one frame at 120 x 40 with the first row selected (only the rows in view are built and
// drawn). The two sizes are measured in turns within one run, so that a loaded machine weighs on
// both alike. Prints each cost and the ratio of the large window to the small one, whose bound
// is 1.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tui/state/app.hpp"
#include "tui/term/buffer.hpp"
#include "tui/view/draw.hpp"

namespace {

using namespace quoravin::tui;
using Clock = std::chrono::steady_clock;

services::Resource bench_row(std::size_t n) {
    char id[32];
    std::snprintf(id, sizeof id, "bucket-%08zu", n);
    auto row = services::Resource::create(id, services::ResourceKind::Bucket, "us-east-1",
                                          {{"CreationDate", "2024-01-01T00:00:00Z"}});
    row.summary = "us-east-1 • 2024-01-01T00:00:00Z";
    return row;
}

struct Window {
    explicit Window(std::size_t size)
        : app("http://127.0.0.1:4566", "000000000000", "arn:aws:iam::000000000000:user/console",
              {"us-east-1"}, 0, false) {
        for (std::size_t i = 0; i < size; ++i) {
            page.push(bench_row(i), size + 1000);
        }
        // The listing merged: half repeats of held rows, half new ones.
        for (std::size_t i = 0; i < 500; ++i) {
            listing.push_back(bench_row(i * size / 500));
            listing.push_back(bench_row(size + i));
        }
        app.rows = page.rows;
        app.selected = app.rows.front().id;
        app.list_state = state::ListState::Ready;
        app.refreshed = state::Instant{};
    }

    services::Page page;
    std::vector<services::Resource> listing;
    state::App app;
};

// Nanoseconds per merged row of one merge of the listing into a copy of the window.
double merge_cost(Window& window, int rounds) {
    std::chrono::duration<double, std::nano> spent{0};
    std::size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        services::Page copy = window.page;
        const std::size_t limit = copy.rows.size() + window.listing.size();
        const auto start = Clock::now();
        for (const auto& row : window.listing) {
            copy.push(row, limit);
        }
        spent += Clock::now() - start;
        sink += copy.rows.size();
    }
    if (sink == 0) std::puts("");
    return spent.count() / (rounds * static_cast<double>(window.listing.size()));
}

// Nanoseconds per frame drawn at 120 x 40.
double frame_cost(Window& window, int rounds) {
    term::Buffer buffer(term::Rect{0, 0, 120, 40});
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        buffer.reset();
        view::draw(buffer, window.app, state::Instant{} + std::chrono::seconds(3));
    }
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / rounds;
}

struct Row {
    const char* name;
    std::function<double(Window&, int)> cost;
    int rounds;
};

}  // namespace

// A first argument keeps only the rows whose name contains it, a second scales the rounds.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const double scale = argc > 2 ? std::stod(argv[2]) : 1.0;
    const std::vector<Row> rows{
        {"merge 1,000 rows (half repeats), per row", merge_cost, 20},
        {"one frame at 120 x 40", frame_cost, 200},
    };
    Window small(300);
    Window large(3000);
    constexpr int turns = 5;
    std::printf("%-50s %12s %12s %8s\n", "step", "300 (ns)", "3,000 (ns)", "ratio");
    for (const auto& row : rows) {
        if (std::string(row.name).find(only) == std::string::npos) continue;
        const int rounds = std::max(1, static_cast<int>(row.rounds * scale));
        double best_small = 1e300;
        double best_large = 1e300;
        for (int turn = 0; turn < turns; ++turn) {
            best_small = std::min(best_small, row.cost(small, rounds));
            best_large = std::min(best_large, row.cost(large, rounds));
        }
        std::printf("%-50s %12.0f %12.0f %8.2f%s\n", row.name, best_small, best_large,
                    best_large / best_small, best_large / best_small > 1.5 ? "  (over 1.5)" : "");
    }
    return 0;
}
