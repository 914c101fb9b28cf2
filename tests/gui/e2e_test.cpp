// The monitor page end to end: the real program under Xvfb against varnel-sim on 127.0.0.1,
// worked through the page by e2e_check.js (typing a symbol, Enter, the depth keys, the
// button) and judged here on what the page showed. Also writes a screenshot of the live
// window; with VARNEL_SCREENSHOT_OUT set, it is copied there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "gui_harness.hpp"
#include "sim_process.hpp"

namespace varnel_gui::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Beside the harness's start and exit limits.
constexpr auto kScriptLimit = 90s;

struct PageRun {
  json seen;
  std::string out;
};

// Starts the program against `broker_port` on `display`, hands the driver the scenario, and
// returns what it saw once the window has closed by itself.
PageRun run_page(const std::string& display, const std::string& scenario, std::uint16_t broker_port,
                 const std::string& snapshot_path) {
  TempDir dir;
  const std::string fifo = dir.path() + "/e2e_check.js";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo " << fifo << ": " << std::strerror(errno);
    return {};
  }
  auto env = program_env(std::string(VARNEL_GUI_TEST_DIR) + "/lsan.supp");
  env["DISPLAY"] = display;
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  env["VARNEL_TEST_SCRIPT"] = fifo;
  if (!snapshot_path.empty()) env["VARNEL_TEST_SNAPSHOT"] = snapshot_path;
  // Many rows: several market makers share a price, and the book must hold more levels than
  // the deepest depth the driver asks for, however the simulated market moves.
  ChildProcess app({VARNEL_GUI_BINARY, "--port", std::to_string(broker_port), "--ibkr-rows", "50"},
                   env, {"WAYLAND_DISPLAY"});

  const std::string script = "const scenario = \"" + scenario + "\";\n" +
                             read_text(std::string(VARNEL_GUI_TEST_DIR) + "/e2e_check.js");
  if (!write_fifo(fifo, script, Clock::now() + kStartLimit)) {
    ADD_FAILURE() << "the page did not load in time" << diagnostics(app);
    return {};
  }
  const std::string prefix = "Test script result: ";
  const auto line = app.wait_for_line(prefix, Clock::now() + kScriptLimit);
  if (!line) {
    ADD_FAILURE() << "the driver returned nothing" << diagnostics(app);
    return {};
  }
  PageRun run{json::parse(line->substr(line->find(prefix) + prefix.size())), {}};

  const auto status = app.wait_for_exit(Clock::now() + kExitLimit);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "close_window must end the process cleanly" << diagnostics(app);
  EXPECT_EQ(run.seen["timeouts"], json::array()) << run.seen.dump(1) << diagnostics(app);
  EXPECT_FALSE(run.seen.contains("error")) << run.seen["error"];
  run.out = app.out();
  return run;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Text of a number as the page writes it: an optional sign when `sign` is set, digits, and
// exactly `places` decimals (none: no point).
bool number_text(const json& value, int places, bool sign = false) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  if (sign) {
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
    text.remove_prefix(1);
  }
  if (places == 0) return all_digits(text);
  const auto point = text.find('.');
  return point != std::string_view::npos && all_digits(text.substr(0, point)) &&
         text.size() - point - 1 == static_cast<std::size_t>(places) &&
         all_digits(text.substr(point + 1));
}

bool is_price(const json& value) {
  return number_text(value, 4);
}
bool is_integer(const json& value) {
  return number_text(value, 0);
}

// "↑<up> ↓<down>"
bool ticks_text(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const std::string up = "\u2191";
  const std::string down = "\u2193";
  const auto gap = text.find(" " + down);
  return text.rfind(up, 0) == 0 && gap != std::string::npos &&
         all_digits(std::string_view(text).substr(up.size(), gap - up.size())) &&
         all_digits(std::string_view(text).substr(gap + 1 + down.size()));
}

// The size bar written on a price cell ("--bar:N%"): N, or nullopt for anything else.
std::optional<long> bar_percent(const json& style) {
  if (!style.is_string()) return std::nullopt;
  const std::string& text = style.get_ref<const std::string&>();
  const std::string head = "--bar:";
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + 2 || text.back() != '%')
    return std::nullopt;
  const std::string digits = text.substr(head.size(), text.size() - head.size() - 1);
  if (!all_digits(digits)) return std::nullopt;
  return std::stol(digits);
}

// The book's size bars and tooltips as the live window drew them (`cells`: per shown row, the
// bid and the ask price cell): on each level's price, its total against the largest level
// shown on either side (in steps of 2 %), the tooltip with the total and the size summed from the
// best level; nothing on a row without that side's price. The style sheet sizes the largest bar
// whole.
void expect_size_bars(const json& cells) {
  struct Level {
    long bar;
    long total;
    const json* cell;
  };
  std::vector<Level> levels;
  long largest = 0;
  for (const std::size_t side : {0u, 1u}) {
    long cumulative = 0;
    for (const json& row : cells) {
      const json& cell = row[side];
      if (cell["text"] == "") {
        EXPECT_TRUE(cell["style"].is_null() && cell["title"].is_null()) << cell;
        continue;
      }
      const auto bar = bar_percent(cell["style"]);
      ASSERT_TRUE(bar && *bar >= 0 && *bar <= 100) << cell;
      const std::string title = cell["title"].is_string() ? cell["title"].get<std::string>() : "";
      const std::string head = "Size ";
      const std::string middle = " \u00b7 cumulative ";
      const auto gap = title.find(middle);
      ASSERT_TRUE(title.rfind(head, 0) == 0 && gap != std::string::npos) << cell;
      const std::string total = title.substr(head.size(), gap - head.size());
      ASSERT_TRUE(all_digits(total)) << cell;
      levels.push_back({*bar, std::stol(total), &cell});
      cumulative += levels.back().total;
      EXPECT_EQ(title.substr(gap + middle.size()), std::to_string(cumulative)) << cell;
      largest = std::max(largest, levels.back().total);
    }
  }
  ASSERT_FALSE(levels.empty());
  ASSERT_GT(largest, 0);
  bool whole = false;
  for (const Level& level : levels) {
    EXPECT_EQ(level.bar, 2 * std::lround(100.0 * static_cast<double>(level.total) /
                                         static_cast<double>(largest) / 2.0))
        << *level.cell << " of the largest " << largest;
    if (level.total == largest) {
      whole = true;
      EXPECT_EQ((*level.cell)["background_size"], "100% 100%") << *level.cell;
    }
  }
  EXPECT_TRUE(whole);
}

TEST(MonitorPage, FollowsALiveMarketThroughConnectDepthKeysAndDisconnect) {
  // The venues too, for the snapshot (docs/screenshot.png is made from it).
  varnel::test_support::SimProcess sim(
      {"--depth-rate", "200", "--trade-rate", "20", "--notice-2152", "--venues-top", "BYX,AMEX"});
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  TempDir shots;
  const std::string png = shots.path() + "/screenshot.png";
  const PageRun run = run_page(xvfb.display(), "live", sim.port(), png);
  const json& seen = run.seen;
  ASSERT_FALSE(seen.is_null());
  EXPECT_THAT(run.out, Not(HasSubstr("ERROR "))) << tail(run.out);

  // Typing and Enter: the page upper-cases the input and shows it is connecting.
  EXPECT_EQ(seen["input_after_enter"], "ABAT");
  EXPECT_EQ(seen["status_at_start"]["text"], "Disconnected");
  EXPECT_EQ(seen["status_while_connecting"]["text"], "Connecting\u2026");
  // A start that hangs can be cancelled from the button.
  EXPECT_EQ(seen["status_while_connecting"]["button_disabled"], false);
  EXPECT_EQ(seen["status_while_connecting"]["button"], "Disconnect");
  EXPECT_EQ(seen["status_connected"], json({{"text", "ABAT"},
                                            {"dot", "connected"},
                                            {"button", "Disconnect"},
                                            {"button_class", "connected"},
                                            {"button_disabled", false}}));

  // The book: seven levels (the start-up depth), each with one or more sub-rows, alternating
  // bands shared by a level's sub-rows, prices on a level's first sub-row only.
  const json& live = seen["live"];
  EXPECT_EQ(live["depth_label"], "7");
  EXPECT_EQ(live["level_rows"], 7) << live["rows"].dump();
  EXPECT_GT(live["rows"].size(), live["level_rows"].get<std::size_t>())
      << "no level has more than one exchange: " << live["rows"].dump();
  int level = -1;
  std::string band;
  for (std::size_t r = 0; r < live["rows"].size(); ++r) {
    const json& cells = live["rows"][r];
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[3], "\u2502");
    const bool first_sub_row = cells[2] != "" || cells[4] != "";
    if (first_sub_row) {
      ++level;
      band = level % 2 == 0 ? "level-even" : "level-odd";
      EXPECT_TRUE(is_price(cells[2]) || cells[2] == "") << cells;
      EXPECT_TRUE(is_price(cells[4]) || cells[4] == "") << cells;
    }
    EXPECT_EQ(live["band_classes"][r], band) << "row " << r;
    for (const std::size_t side : {0u, 6u}) {  // a size beside an exchange, or neither
      EXPECT_EQ(is_integer(cells[side]), cells[side == 0 ? 1u : 5u] != "") << cells;
    }
  }
  EXPECT_EQ(live["tob"][0], live["rows"][0][2]) << "top of book and first level disagree";
  EXPECT_EQ(live["tob"][2], live["rows"][0][4]);
  EXPECT_TRUE(is_price(live["tob"][1])) << live["tob"];
  EXPECT_EQ(live["footer"][0], "Spread: $" + live["tob"][1].get<std::string>());
  const std::string updates = live["footer"][1];
  EXPECT_TRUE(updates.rfind("Updates: ", 0) == 0 && is_integer(updates.substr(9)) &&
              updates != "Updates: 0")
      << updates;
  EXPECT_TRUE(number_text(live["stats"][0], 2)) << live["stats"];
  EXPECT_TRUE(live["stats"][1] == "--" || number_text(live["stats"][1], 2, true)) << live["stats"];
  EXPECT_TRUE(number_text(live["stats"][2], 1, true)) << live["stats"];
  EXPECT_TRUE(ticks_text(live["stats"][3])) << live["stats"];
  expect_size_bars(live["price_cells"]);
  // A level that grew or shrank, or a new best price, is marked for one drawn frame.
  EXPECT_GT(seen["marks_seen"]["on"], 0) << seen["marks_seen"];
  EXPECT_GT(seen["marks_seen"]["off"], 0) << seen["marks_seen"];
  EXPECT_NE(live["company"], "") << "no company line";

  // The tape: newest first, price and size as numbers, the first trade flat.
  ASSERT_FALSE(live["tape_rows"].empty());
  for (const json& trade : live["tape_rows"]) {
    ASSERT_EQ(trade.size(), 4u);
    EXPECT_TRUE(is_price(trade[1])) << trade;
    EXPECT_TRUE(is_integer(trade[2])) << trade;
  }
  EXPECT_EQ(live["tape_classes"].back(), "tas-flat");

  // The depth keys, with the focus away from the input: each frame after the first at the
  // new depth has that many levels, and so has the table.
  EXPECT_EQ(seen["focus_after_blur"], "elsewhere");
  const struct {
    const char* key;
    int depth;
  } steps[] = {{"+", 8}, {"-", 7}, {"-", 6}};
  ASSERT_EQ(seen["depth_steps"].size(), std::size(steps));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const json& step = seen["depth_steps"][i];
    EXPECT_EQ(step["key"], steps[i].key);
    EXPECT_EQ(step["label"], std::to_string(steps[i].depth));
    EXPECT_EQ(step["slider"], std::to_string(steps[i].depth));
    EXPECT_GE(step["frames_after_first"].size(), 2u) << step;
    for (const json& levels : step["frames_after_first"]) EXPECT_EQ(levels, steps[i].depth) << step;
    EXPECT_EQ(step["level_rows"], steps[i].depth) << step;
  }

  // Disconnect: the status says so and the last book, tape, footer and statistics stay.
  EXPECT_EQ(seen["status_disconnected"], json({{"text", "Disconnected"},
                                               {"dot", "disconnected"},
                                               {"button", "Connect"},
                                               {"button_class", ""},
                                               {"button_disabled", false}}));
  const json& after = seen["after_disconnect"];
  EXPECT_EQ(after["same_screen"], true);
  EXPECT_GT(after["book_rows"], 0);
  EXPECT_GT(after["tape_rows"], 0);
  EXPECT_TRUE(is_price(after["tob_bid"]));
  EXPECT_EQ(after["frames_since"], 0);
  EXPECT_EQ(after["trades_since"], 0);
  ASSERT_EQ(seen["statuses"].size(), 2u) << seen["statuses"];
  EXPECT_EQ(seen["statuses"][0]["connected"], true);
  EXPECT_EQ(seen["statuses"][0]["symbol"], "ABAT");
  EXPECT_EQ(seen["statuses"][1]["connected"], false);

  // The screenshot of the live window: a PNG of the whole view.
  EXPECT_EQ(seen["snapshot"]["path"], png) << seen["snapshot"];
  const auto size = png_size(png);
  ASSERT_TRUE(size) << "no PNG at " << png;
  EXPECT_EQ(*size, std::make_pair(1100, 600));
  EXPECT_THAT(run.out, HasSubstr("Test snapshot written: " + png + " (1100x600)"));
  if (const char* keep = std::getenv("VARNEL_SCREENSHOT_OUT"); keep != nullptr && *keep != '\0') {
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

// The side that took each trade on its tape row, TradeΔ, and the venues at the company line's
// end, from the backend's "side" key and its "feed-venues" event.
TEST(MonitorPage, ShowsTheSideOfEachTradeTradeDeltaAndTheVenues) {
  varnel::test_support::SimProcess sim(
      {"--depth-rate", "200", "--trade-rate", "20", "--notice-2152", "--venues-top", "BYX,AMEX"});
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  const PageRun run = run_page(xvfb.display(), "live", sim.port(), "");
  const json& live = run.seen["live"];
  ASSERT_TRUE(live.is_object()) << run.seen;
  bool sided = false;
  for (const json& classes : live["tape_row_classes"]) {
    std::string side = classes.get<std::string>();
    if (const auto big = side.find(" tas-big"); big != std::string::npos) side.erase(big);
    if (side == "tas-big") side.clear();
    EXPECT_TRUE(side == "" || side == "tas-buy" || side == "tas-sell" || side == "tas-mid")
        << classes;
    sided = sided || side == "tas-buy" || side == "tas-sell";
  }
  EXPECT_TRUE(sided) << live["tape_row_classes"];
  const std::string delta = live["stats"][4];
  EXPECT_TRUE(delta == "0" || number_text(delta, 0, true) || delta.back() == 'k' ||
              delta.back() == 'M')
      << delta;
  const std::string venues = live["venues"][0];
  EXPECT_EQ(live["venues"][1], venues) << "the whole line in its tooltip";
  EXPECT_TRUE(venues.rfind("Depth: ", 0) == 0 || venues.rfind("Top: ", 0) == 0 ||
              venues.rfind("No permission: ", 0) == 0)
      << venues;
}

TEST(MonitorPage, ConnectEndsDisconnectedWhenTheBrokerRefusesDepth) {
  varnel::test_support::SimProcess sim({"--refuse-depth", "309"});
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  const PageRun run = run_page(xvfb.display(), "refused", sim.port(), "");
  const json& seen = run.seen;
  ASSERT_FALSE(seen.is_null());
  EXPECT_THAT(run.out, HasSubstr("TWS error 309")) << tail(run.out);
  EXPECT_EQ(seen["status_end"], json({{"text", "Disconnected"},
                                      {"dot", "disconnected"},
                                      {"button", "Connect"},
                                      {"button_class", ""},
                                      {"button_disabled", false}}));
  ASSERT_FALSE(seen["statuses"].empty());
  EXPECT_EQ(seen["statuses"].back()["connected"], false) << seen["statuses"];
  EXPECT_EQ(seen["frame_count"], 0);
  EXPECT_EQ(seen["book_rows"], 0);
}

// The window through a pause of TWS's connectivity and a restart of TWS: it stays connected,
// shows why the data is not live (amber dot, the reason, the book dimmed) and comes back live by
// itself.
TEST(MonitorPage, ShowsAPauseAndARestartAndComesBackLive) {
  varnel::test_support::SimProcess sim({"--depth-rate", "300", "--trade-rate", "20",
                                        "--connectivity-lost-after", "300", "--pause-ms", "1500",
                                        "--restart-after", "1500", "--restart-down", "1"});
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  const PageRun run = run_page(xvfb.display(), "recover", sim.port(), "");
  const json& seen = run.seen;
  ASSERT_FALSE(seen.is_null());
  EXPECT_EQ(seen["timeouts"], json::array()) << seen.dump(1) << tail(run.out);
  const json all_marked = {"book-body", "tob-body", "footer"};
  EXPECT_EQ(seen["stale"]["dot"], "stale");
  EXPECT_EQ(seen["stale"]["marked"], all_marked);
  EXPECT_EQ(seen["stale"]["button"], "Disconnect");
  EXPECT_EQ(seen["live_again"]["text"], "ABAT");
  EXPECT_EQ(seen["recovering"]["dot"], "stale");
  EXPECT_EQ(seen["recovering"]["marked"], all_marked);
  EXPECT_EQ(seen["recovering"]["button"], "Disconnect");
  EXPECT_EQ(seen["after_restart"]["dot"], "connected");
  EXPECT_GT(seen["after_restart"]["book_rows"], 0);
  // Connected throughout: the page never heard otherwise.
  ASSERT_EQ(seen["statuses"].size(), 1u) << seen["statuses"];
  EXPECT_EQ(seen["statuses"][0]["connected"], true);
}

}  // namespace
}  // namespace varnel_gui::testing
