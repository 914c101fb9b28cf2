/*
 * Sends messages through encode, framing and the dispatching decoders, and expects equal values
 * back at each of a set of server versions. Server messages pass through a Framer, client messages
 * through take_frame, so both ways of cutting a frame are used. Where a layout lacks a field, the
 * expected value is first reduced to what that version can carry. Two edge cases at the end check
 * that a refused encode adds no bytes to its output.
 */
#include <gtest/gtest.h>

#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/framer.hpp"

namespace varnel::ibkr::wire {
namespace {

// Gives nearly all members a value other than the default, so that a field lost on the way shows
// up as a difference. The long name holds characters outside ASCII, and min_tick is small enough
// to be written with an exponent. The fund block is filled only for FUND, matching the condition
// under which the wire carries it.
ContractData full_record(const std::string& sec_type) {
  ContractData cd;
  cd.req_id = 42;
  cd.symbol = "ABAT";
  cd.sec_type = sec_type;
  cd.last_trade_date_or_contract_month = "20260320 16:00";
  cd.last_trade_date = "20260320";
  cd.strike = 12.5;
  cd.right = "C";
  cd.exchange = "SMART";
  cd.currency = "USD";
  cd.local_symbol = "ABAT";
  cd.market_name = "NMS";
  cd.trading_class = "NMS";
  cd.con_id = 1234567;
  cd.min_tick = 1e-4;
  cd.multiplier = "100";
  cd.order_types = "LMT,MKT";
  cd.valid_exchanges = "SMART,NASDAQ";
  cd.price_magnifier = 1;
  cd.under_con_id = 7;
  cd.long_name = "AMERICAN BATTERY TECHNOLOGY \xE2\x82\xAC caf\xC3\xA9";
  cd.primary_exchange = "NASDAQ";
  cd.contract_month = "202603";
  cd.industry = "Industrial";
  cd.category = "Environmental Control";
  cd.subcategory = "Recycling";
  cd.time_zone_id = "US/Eastern";
  cd.trading_hours = "20260102:0400-20260102:2000;20260103:CLOSED";
  cd.liquid_hours = "20260102:0930-20260102:1600";
  cd.ev_rule = "rule";
  cd.ev_multiplier = 2.5;
  cd.sec_id_list = {{"ISIN", "US02451V3096"}, {"CUSIP", "02451V309"}};
  cd.agg_group = 1;
  cd.under_symbol = "U";
  cd.under_sec_type = "STK";
  cd.market_rule_ids = "26,26";
  cd.real_expiration_date = "20260320";
  cd.stock_type = "COMMON";
  cd.min_size = 0.0001;
  cd.size_increment = 0.5;
  cd.suggested_size_increment = 100;
  if (sec_type == "FUND") {
    FundData f;
    f.fund_name = "Fund";
    f.fund_closed = true;
    f.fund_closed_for_new_money = true;
    f.fund_asset_type = "EQ";
    cd.fund = f;
  }
  cd.ineligibility_reasons = {{"1", "reason one"}};
  return cd;
}

// What a record keeps at a version: fields the layout lacks read back as their defaults.
ContractData as_seen_at(ContractData cd, int v) {
  if (v < MIN_SERVER_VER_LAST_TRADE_DATE) cd.last_trade_date.clear();
  if (v < MIN_SERVER_VER_FUND_DATA_FIELDS) cd.fund.reset();
  if (v < MIN_SERVER_VER_INELIGIBILITY_REASONS) cd.ineligibility_reasons.clear();
  return cd;
}

// Callers must pass a message that can be encoded. An UnknownMessage would leave the buffer empty,
// and there would be no frame to dereference below.
ServerMessage round_trip_server(const ServerMessage& msg, int v) {
  std::string bytes;
  auto encoded = std::visit(
      [&](const auto& m) -> WireResult<void> {
        // The choice is made at compile time, so encode is never instantiated for UnknownMessage.
        // The lambda states its return type because the bare braces of this branch couldn't
        // provide one.
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, UnknownMessage>) {
          return {};
        } else {
          return encode(bytes, m, v);
        }
      },
      msg);
  EXPECT_TRUE(encoded.has_value()) << encoded.error().message();
  Framer framer;
  framer.append(bytes);
  auto frame = framer.next();
  EXPECT_TRUE(frame && *frame);
  auto decoded = decode_server_message(**frame, v);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  // Nothing may remain buffered, which shows that the length prefix written by the encoder covers
  // the message exactly.
  EXPECT_EQ(framer.buffered(), 0u);
  return *decoded;
}

ClientMessage round_trip_client(const ClientMessage& msg, int v) {
  std::string bytes;
  auto encoded = std::visit(
      [&](const auto& m) -> WireResult<void> {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, UnknownMessage>) {
          return {};
        } else {
          return encode(bytes, m, v);
        }
      },
      msg);
  EXPECT_TRUE(encoded.has_value()) << encoded.error().message();
  std::string_view view = bytes;
  // This path cuts the frame from a plain view of the bytes, without the buffering that Framer
  // does for the server direction.
  auto frame = take_frame(view);
  EXPECT_TRUE(frame && *frame);
  auto decoded = decode_client_message(**frame, v);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  return *decoded;
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, ServerMessages) {
  const int v = GetParam();
  // The tick of type 3 isn't a trade, so only its request id, type and time come back; its other
  // members are left at zero or empty for the comparison to hold.
  const std::vector<ServerMessage> messages = {
      ErrMsg{7, 10092, "Deep market data is not supported \xC3\xA9", "{\"a\":1}", 1767364199123},
      ErrMsg{-1, 2104, "Market data farm connection is OK:usfarm", "", 0},
      MarketDepth{1, 3, 2, 0, 235.84, 0.25},
      MarketDepthL2{9000, 0, "OVERNIGHT", 0, 1, 1.0E-4, 300, true},
      MarketDepthL2{9000, 22, "", 1, 0, 1234567.5, -110, false},
      TickByTick{2, 1, 1767364200, 10.02, 50, true, true, "NYSE", "  T I"},
      TickByTick{2, 3, 1767364200, 0, 0, false, false, "", ""},
      ContractDataEnd{3},
      NextValidId{-1},
      ManagedAccts{"DU1234567,DU7654321"},
      CurrentTime{1752606307},
  };
  for (const auto& msg : messages) {
    ServerMessage expected = msg;
    if (auto* err = std::get_if<ErrMsg>(&expected)) {
      // The sent message keeps both fields and only the expectation drops them. At 193, for
      // example, the time 1767364199123 is expected back as 0.
      if (v < MIN_SERVER_VER_ADVANCED_ORDER_REJECT) err->advanced_order_reject_json.clear();
      if (v < MIN_SERVER_VER_ERROR_TIME) err->error_time_ms = 0;
    }
    EXPECT_EQ(round_trip_server(msg, v), expected) << "v" << v << " #" << msg.index();
  }
  for (const char* sec_type : {"STK", "FUND"}) {
    const ContractData cd = full_record(sec_type);
    EXPECT_EQ(std::get<ContractData>(round_trip_server(cd, v)), as_seen_at(cd, v))
        << "v" << v << " " << sec_type;
  }
}

TEST_P(RoundTrip, ClientMessages) {
  const int v = GetParam();
  Contract venue = stock_contract("AAPL");
  venue.exchange = "ISLAND";
  venue.primary_exchange = "NASDAQ";
  venue.trading_class = "NMS";
  venue.con_id = 265598;
  // A strike of 0 has to return as 0 and not turn into the unset value that an empty field stands
  // for.
  venue.strike = 0;
  const std::vector<ClientMessage> messages = {
      StartApi{1100, ""},
      StartApi{-5, "caps"},
      ReqMktDepth{1, stock_contract("ABAT"), 10, true, ""},
      ReqMktDepth{2, venue, 5, false, "a=b;"},
      CancelMktDepth{1, true},
      CancelMktDepth{2, false},
      ReqTickByTickData{3, stock_contract("BRK B"), "AllLast", 0, false},
      ReqTickByTickData{4, venue, "BidAsk", 1000, true},
      CancelTickByTickData{3},
      ReqContractData{5, stock_contract("ABAT"), false, "", "", ""},
      ReqContractData{6, venue, true, "ISIN", "US0378331005", "e1"},
      ReqCurrentTime{},
  };
  for (const auto& msg : messages) {
    // Client messages are compared with themselves unchanged, as no request differs in layout
    // across these versions.
    EXPECT_EQ(round_trip_client(msg, v), msg) << "v" << v << " #" << msg.index();
  }
}

// 182, 186 and 194 are the first versions with a last trade date, ineligibility reasons and an
// error time. 193 sits just before the last of these, so both sides of that change are run.
INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, ::testing::Values(176, 179, 182, 186, 193, 194, 200));

TEST(RoundTripEdges, RefusedMessagesAppendNothingAndNameTheMessage) {
  std::string out;
  // The explicit length keeps the NUL inside the market maker, which is field 4 after message id,
  // version, request id and position.
  auto result = encode(out, MarketDepthL2{1, 0, std::string("NS\0Q", 4), 0, 1, 1, 1, true}, 200);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("MARKET_DEPTH_L2 (13) field 4"), std::string::npos)
      << result.error().message();
  EXPECT_TRUE(out.empty());

  // The same buffer is used again, so it must still be empty after a refusal for the version as
  // well as after one for a bad character.
  auto old = encode(out, ContractData{}, 163);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().code, Errc::UnsupportedVersion);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace varnel::ibkr::wire
