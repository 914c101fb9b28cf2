// Reading and writing recordings.
//   Read/*       - records per second through the Reader, one core, from a file of 200,000
//                  realistic lines: depth only, and the live mix (90 % depth, 10 % trades), plain
//                  and gzip (written at the sink's level).
//   SinkWrite/*  - the cost per record of the sink on the live path: batches of kBatch lines
//                  (one wake-up's worth), each written and flushed as varnel-tap does; plain, and
//                  gzip at levels 1, 3 and 6 (bytes_per_record counts what reaches the disk).
// The files live in a fresh directory under /tmp, removed at exit.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "gzip_sink.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/recording/reader.hpp"
#include "varnel/recording/sink.hpp"

namespace {

using namespace varnel;

constexpr int kRecords = 200'000;
constexpr int kBatch = 8;

// A session of `count` records, `depth_percent` of them depth rows, like a busy Level II book.
std::string session_lines(int count, int depth_percent) {
  const char* makers[] = {"NSDQ", "ARCA", "EDGX", "BATS", "NYSE", "IEXG", "MEMX", "CDRG", ""};
  const char* venues[] = {"NASDAQ", "ARCA", "EDGX", "BATS", "NYSE", "IEX", ""};
  std::mt19937 rng(7);
  std::string out;
  recording::append_header(out, "ABAT", 1797457721123456, "varnel-tap 127.0.0.1:7497");
  std::int64_t received = 1797457721123456;
  // Each line goes through a small string of its own: the json appenders grow the string they
  // write into by its whole size, which over a long text would cost more than the lines.
  std::string line;
  for (int i = 0; i < count; ++i) {
    line.clear();
    received += static_cast<std::int64_t>(rng() % 400);
    const double price = 10.0 + static_cast<double>(rng() % 80) * 0.01;
    if (static_cast<int>(rng() % 100) < depth_percent) {
      const auto op = static_cast<book::Operation>(rng() % 8 == 0 ? rng() % 3 : 1);
      const auto side = rng() % 2 == 0 ? book::Side::Bid : book::Side::Ask;
      recording::append_depth(line,
                              book::DepthUpdate{static_cast<std::int32_t>(rng() % 10), op, side,
                                                price, 100 * static_cast<std::int64_t>(rng() % 50),
                                                makers[rng() % std::size(makers)]},
                              received);
    } else {
      recording::append_trade(line,
                              feed::TradeUpdate{feed::utc_time_of_day(received / 1'000'000), price,
                                                static_cast<std::int64_t>(rng() % 1000),
                                                venues[rng() % std::size(venues)], std::nullopt},
                              received);
    }
    out += line;
  }
  return out;
}

class Files {
 public:
  Files() {
    std::string pattern = "/tmp/varnel-reader-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    write("depth.jsonl", session_lines(kRecords, 100));
    write("mixed.jsonl", session_lines(kRecords, 90));
    write("mixed.jsonl.gz", session_lines(kRecords, 90));
  }
  ~Files() { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  void write(const std::string& name, const std::string& text) {
    const auto sink = recording::Sink::open(path(name));
    if (!sink->write(text) || !sink->close()) throw std::runtime_error(*sink->failure());
  }

  std::string dir_;
};

const Files& files() {
  static const Files instance;
  return instance;
}

void read_file(benchmark::State& state, const std::string& name) {
  const std::string path = files().path(name);
  std::int64_t records = 0;
  for (auto _ : state) {
    recording::Reader reader(path);
    while (auto record = reader.next()) {
      benchmark::DoNotOptimize(record);
      ++records;
    }
  }
  state.SetItemsProcessed(records);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_Read_DepthPlain(benchmark::State& state) {
  read_file(state, "depth.jsonl");
}
void BM_Read_MixedPlain(benchmark::State& state) {
  read_file(state, "mixed.jsonl");
}
void BM_Read_MixedGzip(benchmark::State& state) {
  read_file(state, "mixed.jsonl.gz");
}
BENCHMARK(BM_Read_DepthPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_MixedPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_MixedGzip)->Unit(benchmark::kMillisecond);

// The lines of a live session cut into wake-up batches.
std::vector<std::string> live_batches() {
  const std::string text = session_lines(kRecords, 90);
  std::vector<std::string> batches;
  std::size_t start = text.find('\n') + 1;  // the header is written once, at the start
  while (start < text.size()) {
    std::size_t end = start;
    for (int i = 0; i < kBatch && end < text.size(); ++i) end = text.find('\n', end) + 1;
    batches.push_back(text.substr(start, end - start));
    start = end;
  }
  return batches;
}

// level 0: a plain file.
std::unique_ptr<recording::Sink> open_sink(const std::string& path, int level) {
  if (level == 0) return recording::Sink::open(path);
  return recording::open_gzip_sink(path, level);
}

void BM_SinkWrite(benchmark::State& state) {
  static const std::vector<std::string> batches = live_batches();
  const int level = static_cast<int>(state.range(0));
  const std::string path = files().path(level == 0 ? "sink.jsonl" : "sink.jsonl.gz");
  auto sink = open_sink(path, level);
  std::size_t next = 0;
  std::int64_t records = 0;
  std::int64_t input_bytes = 0;
  std::int64_t file_bytes = 0;
  for (auto _ : state) {
    const std::string& batch = batches[next];
    if (!sink->write(batch) || !sink->flush()) state.SkipWithError(sink->failure()->c_str());
    records += kBatch;
    input_bytes += static_cast<std::int64_t>(batch.size());
    if (++next == batches.size()) {
      // Start the file again so that a long run does not fill the disk.
      state.PauseTiming();
      sink->close();
      file_bytes += static_cast<std::int64_t>(std::filesystem::file_size(path));
      sink = open_sink(path, level);
      next = 0;
      state.ResumeTiming();
    }
  }
  sink->close();
  if (next > 0) file_bytes += static_cast<std::int64_t>(std::filesystem::file_size(path));
  state.SetItemsProcessed(records);
  state.counters["bytes_per_record"] =
      benchmark::Counter(static_cast<double>(file_bytes) / static_cast<double>(records));
  state.counters["ratio"] =
      benchmark::Counter(static_cast<double>(input_bytes) /
                         static_cast<double>(std::max<std::int64_t>(file_bytes, 1)));
}
BENCHMARK(BM_SinkWrite)->ArgName("gzip_level")->Arg(0)->Arg(1)->Arg(3)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
