/*
 * Turns the samples of the finished runs into one JSON object and prints it, first as lines for a
 * reader and then as the closing RESULT line. floor_of has to come first, because result_of
 * divides by its median to get the ratios. result_of gathers the figures under fixed keys and
 * print_report looks them up by the same keys, so a key renamed in one has to be renamed in the
 * other. A CPU figure or median that is not there travels as null from the lookup helpers through
 * the arithmetic to the RESULT line, so it cannot be mistaken for a measured zero.
 */
#include "report.hpp"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "figures.hpp"

namespace varnel_gui::page_bench {
namespace {

using nlohmann::json;

// The value at `path` in `value`, null where the path ends early.
json at(const json& value, std::initializer_list<const char*> path) {
  const json* v = &value;
  for (const char* key : path) {
    // The const operator[] used below must not be given an absent key, so contains() has to be
    // asked first. The is_object() test also covers a null root, such as the members of a PageRun
    // that was never filled.
    if (!v->is_object() || !v->contains(key)) return nullptr;
    v = &(*v)[key];
  }
  return *v;
}

// `who` is a key inside the phase's object ("all", "web" and so on). Null when either the phase or
// that key is absent, so callers test is_number() before they calculate.
json cpu(const PageRun& run, const std::string& phase, const char* who) {
  return at(run.cpu, {phase.c_str(), who});
}

// Web process CPU per update, painting included: % of a core at a known rate.
json ms_per_update(const PageRun& deep, const std::string& phase, double per_second) {
  const json pct = cpu(deep, phase, "web");
  if (!pct.is_number()) return nullptr;
  // One percent of a core is 10 ms of CPU in each second, and dividing by the updates per second
  // leaves the cost of one. For example, 5 % at 10 updates/s is 50 ms per second, so 5 ms per
  // update. `per_second` must be the rate at which the phase really ran, and not zero.
  return round_to(10.0 * pct.get<double>() / per_second, 0.01);
}

// `pair` must hold both "new" and "old", though either may be null. A value that is not a number
// prints as -1, which no real time or percentage can be, and the ratio is printed as 0.00 when the
// old figure is missing or zero, which avoids dividing by it. With new 2 and old 8 the ratio reads
// 0.25, so below 1 means the new renderer is cheaper.
void print_pair(const char* what, const json& pair, const char* unit) {
  const auto num = [](const json& v) { return v.is_number() ? v.get<double>() : -1.0; };
  const double now = num(pair["new"]);
  const double old = num(pair["old"]);
  std::printf("%-44s new %8.3f %s   old %8.3f %s   new/old %.2f\n", what, now, unit, old, unit,
              old > 0 ? now / old : 0.0);
}

// The figures of the page measured against its old renderer, in the same run.
void print_page(const Options& options, const json& result) {
  // get<int>() throws on null, which is why result_of falls back to 0 for these two counts. The
  // percentage is dumped as JSON instead, so a missing one simply prints as null.
  std::printf(
      "== depth 50 in the page: %d frames recorded, %d rows, cells changed per frame %s %%\n",
      result["frames_recorded"].get<int>(), result["book_rows"].get<int>(),
      result["cells_changed_pct"].dump().c_str());
  std::printf(
      "(medians of %d runs; handler + style + layout; the timer steps in 1 ms, so runs of ten)\n",
      options.frame_runs);
  print_pair("frame, recorded market",
             {{"new", result["frame_ms_realistic"]}, {"old", result["old_frame_ms_realistic"]}},
             "ms");
  print_pair("frame, every cell changes",
             {{"new", result["frame_ms_all_changed"]}, {"old", result["old_frame_ms_all_changed"]}},
             "ms");
  print_pair(
      "tape, 100 trades from JSON text to layout",
      {{"new", result["tape_ms_per_100_trades"]}, {"old", result["old_tape_ms_per_100_trades"]}},
      "ms");
  print_pair("tape, one trade",
             {{"new", result["tape_ms_one_trade"]}, {"old", result["old_tape_ms_one_trade"]}},
             "ms");
  std::printf("JSON.parse of one 50-level frame: %s ms\n", result["frame_parse_ms"].dump().c_str());
  std::printf("== web process CPU per update at a steady rate, painting included (idle: %s %%)\n",
              result["web_cpu_pct_idle"].dump().c_str());
  print_pair("frame at depth 50, 10/s",
             {{"new", result["web_cpu_ms_per_frame_depth50"]},
              {"old", result["old_web_cpu_ms_per_frame_depth50"]}},
             "ms");
  print_pair("frame at depth 7, 10/s",
             {{"new", result["web_cpu_ms_per_frame_depth7"]},
              {"old", result["old_web_cpu_ms_per_frame_depth7"]}},
             "ms");
  print_pair("trade, 5/s",
             {{"new", result["web_cpu_ms_per_trade_at_5ps"]},
              {"old", result["old_web_cpu_ms_per_trade_at_5ps"]}},
             "ms");
  // The book cell's figure is the floor's median over three repeats, while the other two come from
  // a single phase each.
  std::printf(
      "texts changed 10/s: the footer's %s ms, a book cell's %s ms, "
      "the footer's and a statistic's %s ms\n",
      result["web_cpu_ms_one_text_footer"].dump().c_str(),
      result["web_cpu_ms_one_text_book_cell"].dump().c_str(),
      result["web_cpu_ms_two_texts_top_and_bottom"].dump().c_str());
  std::printf("== tape flood at %d trades/s: web process %% of one core\n", options.flood_rate);
  // The unit reaches printf as an argument, not as part of the format, so its percent sign is not
  // doubled. The space after it makes it as wide as "ms" and keeps the columns in line.
  print_pair(
      "web process CPU",
      {{"new", result["tape_flood_web_cpu_pct"]}, {"old", result["old_tape_flood_web_cpu_pct"]}},
      "% ");
  // tape_flood_seconds is set only when the script reported a flood_new phase, so it is read with
  // a default. The other two keys are always in the object, if only as null.
  std::printf("rows held at most: %s; web process RSS over %s s: %s\n",
              result["tape_flood_max_rows"].dump().c_str(),
              result.value("tape_flood_seconds", json(0)).dump().c_str(),
              result["tape_flood_web_rss_mib"].dump().c_str());
}

// Expects an object of build name -> figures, so the caller has to rule out null first. `floor`
// only goes into the heading: the ratios were already worked out in `compared`.
void print_compared(const Options& options, const json& compared, const json& floor) {
  std::printf(
      "== side by side on the same market, medians of %d runs each; %% of one core, and as a "
      "multiple of the one-cell floor (%s %%)\n",
      options.rounds, floor.dump().c_str());
  for (const auto& [name, c] : compared.items()) {
    std::printf(
        "%-10s default %5s %% (%5sx)  depth 50 %5s %% (%5sx)  by process %s / %s\n"
        "%-10s memory at the default depth, MiB: RSS %s  PSS %s\n",
        name.c_str(), c["cpu_pct_default"].dump().c_str(), c["ratio_default"].dump().c_str(),
        c["cpu_pct_depth50"].dump().c_str(), c["ratio_depth50"].dump().c_str(),
        c["cpu_pct_by_process_default"].dump().c_str(),
        c["cpu_pct_by_process_depth50"].dump().c_str(), "",
        c["memory_mib_default"]["rss"].dump().c_str(),
        c["memory_mib_default"]["pss"].dump().c_str());
  }
}

}  // namespace

// Goes through the same cell update three times and takes medians, so that one disturbed repeat
// does not move the floor that the ratios are divided by. The CPU of all processes and the web
// process's ms per update are collected apart, since either can be missing without the other.
Floor floor_of(const PageRun& deep) {
  Floor floor;
  std::vector<double> samples;
  std::vector<double> web;
  for (const char* phase : {"text_book_cell", "text_book_cell_2", "text_book_cell_3"}) {
    const json pct = cpu(deep, phase, "all");
    if (pct.is_number()) samples.push_back(pct.get<double>());
    // Pushed even when null, so that position i is always repeat i. With 3.1, null and 2.9 the
    // list keeps three entries, while the median is taken over the two numbers.
    floor.samples.push_back(pct);
    const json ms = ms_per_update(deep, phase, 10);
    if (ms.is_number()) web.push_back(ms.get<double>());
  }
  // With no usable repeat the field keeps its null default, and the ratios become null in turn.
  if (!samples.empty()) floor.cpu_pct = round_to(median_of(samples), 0.1);
  if (!web.empty()) floor.web_ms = round_to(median_of(web), 0.01);
  return floor;
}

// Needs a completed deep run: value() throws when `seen` or `rss_end` is not an object, and `seen`
// must hold "phases". `backend` must be an object too, but its keys may be missing: its name falls
// back to its error text, then to an empty string.
json result_of(const Options& options, const PageRuns& runs, const Floor& floor,
               const json& compared, const json& backend) {
  // In a quick pass this run is empty, so ratio_default and the cpu_pct figures at the default
  // depth come out as null.
  const PageRun& shallow = runs.shallow;
  const PageRun& deep = runs.deep;
  const json& seen = deep.seen;
  // Follows a path into the script's result and takes the "median" of the object found there. Null
  // when the path ends early or the object has no median.
  const auto median = [&](std::initializer_list<const char*> path) {
    const json v = at(seen, path);
    return v.is_object() && v.contains("median") ? v["median"] : json(nullptr);
  };
  const auto ms = [&](const std::string& phase, double per_second) {
    return ms_per_update(deep, phase, per_second);
  };
  const auto ratio = [&](const json& pct) -> json {
    // A floor of zero would make the division meaningless, so it gives null like a missing one.
    // With a floor of 3 %, a market phase at 12 % gives a ratio of 4.
    if (!pct.is_number() || !floor.cpu_pct.is_number() || floor.cpu_pct.get<double>() <= 0)
      return nullptr;
    return round_to(pct.get<double>() / floor.cpu_pct.get<double>(), 0.01);
  };

  // The flood's rate and row count start as null and are filled in from the phases below. They are
  // listed here so that the keys exist for print_page, which reads the row count with a plain
  // lookup, even when no flood was reported.
  json result = {
      {"compositor", options.compositor},
      {"floor_cpu_pct", floor.cpu_pct},
      {"floor_cpu_pct_samples", floor.samples},
      {"ratio_default", ratio(cpu(shallow, "market", "all"))},
      {"ratio_depth50", ratio(cpu(deep, "market", "all"))},
      {"compare", compared},
      {"frame_ms_realistic", median({"frame_ms", "realistic", "new"})},
      {"old_frame_ms_realistic", median({"frame_ms", "realistic", "old"})},
      {"frame_ms_all_changed", median({"frame_ms", "all_changed", "new"})},
      {"old_frame_ms_all_changed", median({"frame_ms", "all_changed", "old"})},
      {"tape_ms_per_100_trades", median({"tape_ms", "batch100", "new"})},
      {"old_tape_ms_per_100_trades", median({"tape_ms", "batch100", "old"})},
      {"tape_ms_one_trade", median({"tape_ms", "one", "new"})},
      {"old_tape_ms_one_trade", median({"tape_ms", "one", "old"})},
      {"frame_parse_ms", median({"frame_parse_ms"})},
      {"web_rss_mib_end", round_to(deep.rss_end.value("web", 0.0), 0.1)},
      {"rss_mib_end", deep.rss_end},
      {"cpu_pct_default", cpu(shallow, "market", "all")},
      {"cpu_pct_depth50", cpu(deep, "market", "all")},
      {"cpu_pct_by_process_default", at(shallow.cpu, {"market"})},
      {"cpu_pct_by_process_depth50", at(deep.cpu, {"market"})},
      {"backend_frame_us", backend.value("us", json(nullptr))},
      {"backend_frame_bench", backend.value("name", backend.value("error", ""))},
      {"web_cpu_ms_per_frame_depth50", ms("frames_depth50_new", 10)},
      {"old_web_cpu_ms_per_frame_depth50", ms("frames_depth50_old", 10)},
      {"web_cpu_ms_per_frame_depth7", ms("frames_depth7_new", 10)},
      {"old_web_cpu_ms_per_frame_depth7", ms("frames_depth7_old", 10)},
      {"web_cpu_ms_per_trade_at_5ps", ms("trades_5ps_new", 5)},
      {"old_web_cpu_ms_per_trade_at_5ps", ms("trades_5ps_old", 5)},
      {"web_cpu_ms_one_text_footer", ms("text_footer", 10)},
      {"web_cpu_ms_one_text_book_cell", floor.web_ms},
      {"web_cpu_ms_two_texts_top_and_bottom", ms("text_top_and_bottom", 10)},
      {"web_cpu_pct_idle", cpu(deep, "idle", "web")},
      {"tape_flood_web_cpu_pct", cpu(deep, "flood_new", "web")},
      {"old_tape_flood_web_cpu_pct", cpu(deep, "flood_old", "web")},
      {"tape_flood_trades_per_s", nullptr},
      {"tape_flood_max_rows", nullptr},
      {"tape_flood_web_rss_mib", at(deep.web_rss, {"flood_new"})},
      {"cells_changed_pct", seen.value("cells_changed_pct", json(nullptr))},
      {"frames_recorded", seen.value("frames_recorded", 0)},
      {"book_rows", seen.value("book_rows", 0)},
      {"calibration_ms", at(seen, {"calibration", "ms"})},
      {"phase_cpu_pct", deep.cpu},
  };
  // The flood's details sit in the script's list of phases, which is searched by name because its
  // order is not relied on.
  for (const auto& phase : seen["phases"]) {
    if (phase["name"] == "flood_new") {
      result["tape_flood_trades_per_s"] = phase["trades_per_second"];
      result["tape_flood_max_rows"] = phase["max_rows"];
      // The length is the time the phase took by its own timestamps, not the length asked for:
      // 12000 to 42000 ms gives 30 s.
      result["tape_flood_seconds"] =
          round_to((phase["end_ms"].get<double>() - phase["start_ms"].get<double>()) / 1000, 0.1);
    }
    // Has no null placeholder above, so this key is absent when the old renderer's flood was not
    // run.
    if (phase["name"] == "flood_old") result["old_tape_flood_max_rows"] = phase["max_rows"];
  }
  return result;
}

// Takes everything measured from `result`; `options` only supplies the settings named in the
// headings. `result` must come from result_of, since the lookups are on a const object and need
// their keys to be there.
void print_report(const Options& options, const json& result) {
  std::printf(
      "== varnel-sim's default market for %d s, all the program's processes, %% of one core "
      "(compositor %s)\n",
      options.market_seconds, options.compositor ? "on" : "off");
  std::printf("default depth: %s\ndepth 50, 50 rows: %s\n",
              result["cpu_pct_by_process_default"].dump().c_str(),
              result["cpu_pct_by_process_depth50"].dump().c_str());
  print_page(options, result);
  std::printf("memory at the end (MiB): %s\n", result["rss_mib_end"].dump().c_str());
  std::printf("backend: %s = %s us\n", result["backend_frame_bench"].dump().c_str(),
              result["backend_frame_us"].dump().c_str());
  std::printf("CPU by phase at depth 50 (%% of one core): %s\n",
              result["phase_cpu_pct"].dump().c_str());
  std::printf("calibration: 20 million loop steps of plain script in %s ms\n",
              result["calibration_ms"].dump().c_str());
  // Null means that no builds were compared, and the section is left out.
  if (!result["compare"].is_null()) {
    print_compared(options, result["compare"], result["floor_cpu_pct"]);
  }
  // Must stay the last thing printed, because the reader of the output takes the last line. dump()
  // without an indent puts the whole object on one line and escapes line breaks inside strings.
  std::printf("RESULT %s\n", result.dump().c_str());
}

}  // namespace varnel_gui::page_bench
