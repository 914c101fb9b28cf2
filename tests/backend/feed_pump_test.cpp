// The feed pump, fed by hand through a real record queue, with a recording window.

#include "feed_pump.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "gui_log.hpp"
#include "recording_port.hpp"
#include "runtime/runtime.hpp"

namespace varnel_gui {
namespace {

namespace asio = boost::asio;
namespace feed = varnel::feed;
using namespace std::chrono_literals;
using feed::SessionRecord;
using varnel::async::RecordSender;
using varnel::book::DepthUpdate;
using varnel::book::Operation;
using varnel::book::Side;

SessionRecord row(std::int32_t position, Side side, double price, std::int64_t size) {
  return DepthUpdate{position, Operation::Insert, side, price, size, "NSDQ"};
}

SessionRecord trade(int n) {
  return feed::TradeUpdate{"09:30:0" + std::to_string(n % 10), 1.0 + n, n, "NYSE", std::nullopt};
}

struct PumpFixture : testing::Test {
  PumpFixture() {
    auto [tx, rx] = varnel::async::make_record_queue<SessionRecord>(rt.executor(), 1000);
    sender = std::move(tx);
    pump = std::make_shared<FeedPump>(strand, port, 1, "ABAT", 7, std::move(rx),
                                      [this](FeedNews news) {
                                        std::lock_guard lock(mutex);
                                        news_seen.push_back(std::move(news));
                                      });
  }
  ~PumpFixture() override {
    on_strand([this] { pump->stop(); });
  }

  void start() {
    on_strand([this] { pump->start(); });
  }
  // Runs `f` on the pump's strand and waits for it.
  template <class F>
  void on_strand(F f) {
    // Shared with the posted step, which may still run after a wait that gave up.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    asio::post(strand, [f = std::move(f), done]() mutable {
      f();
      done->set_value();
    });
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready) << "the strand is stuck";
  }
  void send(std::vector<SessionRecord> records) {
    std::size_t next = 0;
    ASSERT_TRUE(sender.try_send(records, next));
    ASSERT_EQ(next, records.size()) << "the queue had no room";
  }
  std::vector<nlohmann::json> frames() const {
    std::vector<nlohmann::json> out;
    for (const auto& j : port->payloads(kDepthUpdateEvent)) out.push_back(nlohmann::json::parse(j));
    return out;
  }
  std::vector<FeedNews> news() {
    std::lock_guard lock(mutex);
    return news_seen;
  }
  bool ended() {
    bool running = true;
    for (int i = 0; i < 500 && running; ++i) {
      on_strand([&] { running = pump->running(); });
      if (running) std::this_thread::sleep_for(10ms);
    }
    return !running;
  }

  test::GuiLog log;
  runtime::Runtime rt{2};
  asio::any_io_executor strand = asio::make_strand(rt.executor());
  std::shared_ptr<test::RecordingPort> port = std::make_shared<test::RecordingPort>();
  RecordSender<SessionRecord> sender;
  std::shared_ptr<FeedPump> pump;
  std::mutex mutex;
  std::vector<FeedNews> news_seen;
};

TEST_F(PumpFixture, NothingChangedNoFrameEvenAtTheFirstTick) {
  start();
  std::this_thread::sleep_for(350ms);  // the immediate first tick and three more
  EXPECT_TRUE(port->events().empty());
}

TEST_F(PumpFixture, ADepthChangeAloneGivesOneFrameAtTheNewDepth) {
  std::vector<SessionRecord> book;
  for (int i = 0; i < 7; ++i) {
    book.push_back(row(i, Side::Bid, 100.0 - i, 100));
    book.push_back(row(i, Side::Ask, 101.0 + i, 100));
  }
  send(std::move(book));
  start();
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  std::this_thread::sleep_for(250ms);
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0]["bids"].size(), 7u);

  on_strand([this] { pump->set_depth(3); });
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 2));
  std::this_thread::sleep_for(250ms);
  const auto all = frames();
  ASSERT_EQ(all.size(), 2u);  // one frame for the change, none after
  EXPECT_EQ(all[1]["bids"].size(), 3u);
  EXPECT_EQ(all[1]["asks"].size(), 3u);
  EXPECT_EQ(all[1]["update_count"], 14);
}

TEST_F(PumpFixture, RecordsBetweenTwoTicksGiveOneFrame) {
  on_strand([this] { pump->set_depth(7); });  // a frame of the empty book at the first tick
  start();
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  std::vector<SessionRecord> burst;
  for (int i = 0; i < 500; ++i)
    burst.push_back(row(i % 20, i % 2 ? Side::Bid : Side::Ask,
                        100.0 + (i % 2 ? -1 : 1) * (i % 20) * 0.01, 100 + i));
  send(std::move(burst));
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 2));
  std::this_thread::sleep_for(250ms);
  const auto all = frames();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["update_count"], 0);
  EXPECT_EQ(all[0]["bids"], nlohmann::json::array());
  EXPECT_TRUE(all[0]["spread"].is_null());
  EXPECT_EQ(all[1]["update_count"].get<int>() - all[0]["update_count"].get<int>(), 500);
}

// The stop ends the pump quietly, lets go of the records (which stops the session) and keeps
// the book for the state.
TEST_F(PumpFixture, AStopEndsThePumpQuietlyAndLetsGoOfTheRecords) {
  start();
  send({row(0, Side::Bid, 10.0, 1)});
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  on_strand([this] { pump->stop(); });
  ASSERT_TRUE(ended());
  for (int i = 0; i < 500 && !sender.receiver_gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sender.receiver_gone());
  std::vector<SessionRecord> late{row(1, Side::Bid, 9.0, 1)};
  std::size_t next = 0;
  EXPECT_FALSE(sender.try_send(late, next)) << "the records were still held";
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(port->events().size(), 1u);
  EXPECT_TRUE(news().empty());
  EXPECT_EQ(log.count("info IBKR background task shutting down"), 1u) << log.text();
  on_strand([this] { EXPECT_EQ(pump->book().update_count, 1u); });
}

// Health, company and a refused depth stream reach the page and the owner in the records' order;
// after the refusal no frame is drawn; the end of the records is reported last.
TEST_F(PumpFixture, FeedNewsKeepsItsOrderAndARefusedDepthEndsTheFrames) {
  start();
  send({feed::Health{feed::HealthState::Live, "", {}}, row(0, Side::Bid, 10.0, 1),
        feed::CompanyInfo{"Acme <b>Corp</b>", "Tech", "Chips"}, trade(1),
        feed::StreamEnd{feed::StreamEnd::Stream::Depth, "refused"}, row(1, Side::Bid, 9.0, 1),
        trade(2)});
  { auto gone = std::move(sender); }
  ASSERT_TRUE(ended());
  std::vector<std::string> names;
  for (const auto& e : port->events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{kFeedHealthEvent, kCompanyInfoEvent, kTradeUpdateEvent,
                                             kTradeUpdateEvent}));
  EXPECT_EQ(nlohmann::json::parse(port->payloads(kFeedHealthEvent)[0])["state"], "live");
  EXPECT_EQ(port->payloads(kCompanyInfoEvent)[0],
            R"({"long_name":"Acme <b>Corp</b>","industry":"Tech","category":"Chips"})");
  const auto seen = news();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<feed::Health>(seen[0].what));
  EXPECT_TRUE(std::holds_alternative<feed::CompanyInfo>(seen[1].what));
  EXPECT_TRUE(std::holds_alternative<feed::StreamEnd>(seen[2].what));
  EXPECT_TRUE(std::holds_alternative<FeedOver>(seen[3].what));
}

// A reset empties the book: the next frame holds only the rows that came after it.
TEST_F(PumpFixture, AResetStartsTheBookOver) {
  start();
  send({row(0, Side::Bid, 10.0, 1), row(1, Side::Bid, 9.0, 1), row(0, Side::Ask, 11.0, 1)});
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  send({feed::DepthReset{}, row(0, Side::Bid, 8.0, 5)});
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 2));
  const auto last = frames().back();
  ASSERT_EQ(last["bids"].size(), 1u);
  EXPECT_EQ(last["bids"][0]["price"], 8.0);
  EXPECT_EQ(last["asks"], nlohmann::json::array());
}

// Each trade is told against the book as it stood when the trade came in the queue: the rows
// before it applied, none of those after it, even within one batch.
TEST_F(PumpFixture, ATradesSideIsTheBookAsTheTradeFoundIt) {
  const auto print = [](double price) {
    return SessionRecord{feed::TradeUpdate{"09:30:00", price, 100, "NYSE", std::nullopt}};
  };
  start();
  send({print(10.0),  // no book yet
        row(0, Side::Bid, 10.0, 1), print(10.0), row(0, Side::Ask, 11.0, 1), print(11.0),
        print(10.5), DepthUpdate{0, Operation::Update, Side::Ask, 12.0, 1, "NSDQ"}, print(11.0),
        print(10.0), feed::DepthReset{}, print(10.0)});
  ASSERT_TRUE(port->wait_for_count(kTradeUpdateEvent, 7));
  std::vector<nlohmann::json> sides;
  for (const auto& j : port->payloads(kTradeUpdateEvent)) {
    sides.push_back(nlohmann::json::parse(j)["side"]);
  }
  const std::vector<nlohmann::json> expected{nullptr, "sell", "buy", "mid", "mid", "sell", nullptr};
  EXPECT_EQ(sides, expected);
}

// While the page takes nothing, the pump takes nothing more from the session either: the queue
// fills (which stops the socket's reading), nothing is dropped, and once the page catches up
// every trade arrives in order.
TEST_F(PumpFixture, APageThatFallsBehindHoldsTheTradesBackWithoutLosingAny) {
  port->stall(3);
  start();
  std::vector<SessionRecord> trades;
  for (int i = 0; i < 1000; ++i) trades.push_back(trade(i));
  send(std::move(trades));
  ASSERT_TRUE(port->wait_for_count(kTradeUpdateEvent, 3));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(port->payloads(kTradeUpdateEvent).size(), 3u);
  EXPECT_GE(port->refusals(), 1u);
  // The pump holds the batch it took; the queue behind it fills once and then has no room.
  std::vector<SessionRecord> more;
  for (int i = 1000; i < 2000; ++i) more.push_back(trade(i));
  send(std::move(more));
  std::this_thread::sleep_for(100ms);
  std::vector<SessionRecord> extra{trade(2000)};
  std::size_t next = 0;
  sender.try_send(extra, next);
  EXPECT_EQ(next, 0u) << "the pump kept draining the queue";

  port->release();
  ASSERT_TRUE(port->wait_for_count(kTradeUpdateEvent, 2000, 20s));
  const auto sent = port->payloads(kTradeUpdateEvent);
  ASSERT_EQ(sent.size(), 2000u);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(nlohmann::json::parse(sent[static_cast<std::size_t>(i)])["size"], i) << i;
  }
}

}  // namespace
}  // namespace varnel_gui
