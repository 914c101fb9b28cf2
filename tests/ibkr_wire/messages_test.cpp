/*
 * Checks the encoding and decoding of requests and server messages against fixed bytes, across the
 * server versions that change a layout. Most tests build a Frame over a string, decode it either
 * as a named type or through the dispatchers that choose by message id, and compare whole structs;
 * encoders are held to the same bytes. Depth rows are also read by a fast path, which is compared
 * with the general decoder. The last group feeds malformed or unknown messages and reads the log
 * that the Malformed fixture captures.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <limits>
#include <sstream>

#include "fixtures.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/framer.hpp"

namespace varnel::ibkr::wire {
namespace {

using namespace test;

// The frame views the caller's bytes. With a temporary argument such as from_hex(...) the result
// has to be decoded within the same statement, because the temporary dies at its end.
Frame only_frame(const std::string& bytes) {
  std::string_view view = bytes;
  auto frame = take_frame(view);
  EXPECT_TRUE(frame && *frame);
  // Bytes left over mean that the fixture's length prefix is smaller than its fields.
  EXPECT_TRUE(view.empty()) << "fixture holds more than one frame";
  // The expectations above do not stop the test, so a failed read falls back to an empty frame
  // instead of dereferencing nothing.
  return frame && *frame ? **frame : Frame{};
}

template <class T>
std::string encoded(const T& msg, int v) {
  // The encoder writes the length prefix too, so results compare with whole framed fixtures and
  // not with bare payloads.
  std::string out;
  auto result = encode(out, msg, v);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return out;
}

ReqMktDepth abat_depth() {
  // On the wire this is "10|5|1|0|ABAT|STK|||||SMART||USD|||10|1||": request 1, ten rows, the flag
  // as 1 and an empty last field.
  return ReqMktDepth{1, stock_contract("ABAT"), 10, true, ""};
}

// Requests: our encoder must produce the worked examples byte for byte, and the server-side
// decoders must read them back.
TEST(Requests, EncodeToTheWorkedExamples) {
  // The payload is "71|2|1100||", eleven bytes or 0x0B. The empty text still takes its NUL.
  EXPECT_EQ(encoded(StartApi{1100, ""}, 200), from_hex(kStartApiHex));
  EXPECT_EQ(encoded(abat_depth(), 200), from_hex(kReqMktDepthHex));
  EXPECT_EQ(encoded(CancelMktDepth{1, true}, 200), kCancelMktDepth);
  EXPECT_EQ(encoded(ReqContractData{3, stock_contract("ABAT"), false, "", "", ""}, 200),
            kReqContractData);
  EXPECT_EQ(encoded(ReqTickByTickData{2, stock_contract("ABAT"), "AllLast", 0, false}, 200),
            kReqTickByTick);
  EXPECT_EQ(encoded(CancelTickByTickData{2}, 200), kCancelTickByTick);
  EXPECT_EQ(encoded(ReqCurrentTime{}, 200), kReqCurrentTime);
  // Nothing in 176..200 changes a request.
  EXPECT_EQ(encoded(abat_depth(), 176), from_hex(kReqMktDepthHex));
  EXPECT_EQ(encoded(ReqContractData{3, stock_contract("ABAT"), false, "", "", ""}, 176),
            kReqContractData);
}

TEST(Requests, ServerSideDecodesTheWorkedExamples) {
  const int v = 200;
  // The extra parentheses are for the preprocessor, which would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(decode<StartApi>(only_frame(from_hex(kStartApiHex)), v).value(), (StartApi{1100, ""}));
  EXPECT_EQ(decode<ReqMktDepth>(only_frame(from_hex(kReqMktDepthHex)), v).value(), abat_depth());
  EXPECT_EQ(decode<CancelMktDepth>(only_frame(kCancelMktDepth), v).value(),
            (CancelMktDepth{1, true}));
  EXPECT_EQ(decode<ReqContractData>(only_frame(kReqContractData), v).value(),
            (ReqContractData{3, stock_contract("ABAT"), false, "", "", ""}));
  EXPECT_EQ(decode<ReqTickByTickData>(only_frame(kReqTickByTick), v).value(),
            (ReqTickByTickData{2, stock_contract("ABAT"), "AllLast", 0, false}));
  EXPECT_EQ(decode<CancelTickByTickData>(only_frame(kCancelTickByTick), v).value(),
            (CancelTickByTickData{2}));
  // This request has no fields beyond its id and version, so a successful decode is all there is
  // to check.
  EXPECT_TRUE(decode<ReqCurrentTime>(only_frame(kReqCurrentTime), v).has_value());

  // Here the type is chosen from the first field, 10, and not by the caller. std::get throws if
  // the dispatcher picked another type.
  auto dispatched = decode_client_message(only_frame(from_hex(kReqMktDepthHex)), v);
  ASSERT_TRUE(dispatched.has_value());
  EXPECT_EQ(std::get<ReqMktDepth>(*dispatched), abat_depth());
}

TEST(Requests, StrikeMayArriveEmptyZeroOrJavaZero) {
  // The lengths grow with the strike's text: 0x29 with none, one more for "0" and three more for
  // "0.0".
  const struct {
    const char* fields;
    std::uint32_t length;
    double strike;
  } cases[] = {
      {"10|5|1|0|ABAT|STK|||||SMART||USD|||10|1||", 0x29, kUnsetDouble},
      {"10|5|1|0|ABAT|STK||0|||SMART||USD|||10|1||", 0x2A, 0.0},
      {"10|5|1|0|ABAT|STK||0.0|||SMART||USD|||10|1||", 0x2C, 0.0},
  };
  for (const auto& c : cases) {
    auto req = decode<ReqMktDepth>(only_frame(framed(c.length, c.fields)), 200);
    ASSERT_TRUE(req.has_value()) << c.fields;
    // An absent strike and a strike of zero must stay distinct: the empty field gives
    // kUnsetDouble, not 0.
    EXPECT_EQ(req->contract.strike, c.strike) << c.fields;
    // A field from beyond the strike shows that the reader stayed aligned.
    EXPECT_EQ(req->num_rows, 10);
  }
}

TEST(Requests, RefuseTextThatCannotGoOnTheWire) {
  // An embedded NUL would end the field early and shift all the fields after it. The other two
  // symbols hold bytes outside ASCII and a control character.
  for (const std::string& symbol :
       {std::string("AB\0C", 4), std::string("BRK\xC3\xA9"), std::string("A\x01")}) {
    // The existing content shows that a failed encode leaves the output as it was, although four
    // good fields come before the bad one.
    std::string out = "kept";
    ReqMktDepth req = abat_depth();
    req.contract.symbol = symbol;
    auto result = encode(out, req, 200);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, Errc::InvalidCharacter);
    // Fields count from 0 with the message id, so "10|5|1|0|" occupies 0 to 3 and the symbol is 4.
    EXPECT_EQ(result.error().field_index, 4);
    EXPECT_NE(result.error().message().find("REQ_MKT_DEPTH (10) field 4"), std::string::npos)
        << result.error().message();
    EXPECT_EQ(out, "kept");
  }
}

// The server's messages of the worked examples: decoded, and our server-side encoder must
// produce the same bytes.
TEST(ServerMessages, WorkedExamplesDecodeAndEncodeBack) {
  const int v = 200;
  // The fixture reads "13|1|1|0|NSDQ|0|1|10.01|100|1|". The second field is a version, which has
  // no place in the struct, so the encoder has to supply it again.
  const MarketDepthL2 l2{1, 0, "NSDQ", 0, 1, 10.01, 100, true};
  EXPECT_EQ(decode<MarketDepthL2>(only_frame(from_hex(kDepthL2Hex)), v).value(), l2);
  EXPECT_EQ(encoded(l2, v), from_hex(kDepthL2Hex));

  const MarketDepth depth{1, 0, 0, 1, 10.01, 100};
  EXPECT_EQ(decode<MarketDepth>(only_frame(kMarketDepth), v).value(), depth);
  EXPECT_EQ(encoded(depth, v), kMarketDepth);

  // The field after the size packs two flags into one number. It is 0 here, so both are false; in
  // the next tick it is 2, which sets the second flag alone.
  const TickByTick tick{2, 2, 1767364200, 10.02, 50, false, false, "NASDAQ", ""};
  EXPECT_EQ(decode<TickByTick>(only_frame(from_hex(kTickHex)), v).value(), tick);
  EXPECT_EQ(encoded(tick, v), from_hex(kTickHex));

  // The leading spaces of "   I" belong to the value. Trimming them would break both the
  // comparison and the round trip.
  const TickByTick unreported{2, 2, 1767364201, 10.03, 200, false, true, "FINRA", "   I"};
  EXPECT_EQ(decode<TickByTick>(only_frame(kUnreportedTick), v).value(), unreported);
  EXPECT_EQ(encoded(unreported, v), kUnreportedTick);

  EXPECT_EQ(decode<ContractDataEnd>(only_frame(kContractDataEnd), v).value(), ContractDataEnd{3});
  EXPECT_EQ(encoded(ContractDataEnd{3}, v), kContractDataEnd);
  EXPECT_EQ(decode<CurrentTime>(only_frame(kCurrentTime), v).value(), CurrentTime{1767364200});
  EXPECT_EQ(encoded(CurrentTime{1767364200}, v), kCurrentTime);
  EXPECT_EQ(decode<NextValidId>(only_frame(kNextValidId), v).value(), NextValidId{1});
  EXPECT_EQ(encoded(NextValidId{1}, v), kNextValidId);
  EXPECT_EQ(decode<ManagedAccts>(only_frame(kManagedAccts), v).value(), ManagedAccts{"DU1234567"});
  EXPECT_EQ(encoded(ManagedAccts{"DU1234567"}, v), kManagedAccts);
}

TEST(ServerMessages, CaptureRowsOfASmartDepthSubscription) {
  // Sizes may be fractional or negative: 0.25 and -110 must come through unchanged. The last field
  // becomes the flag, 1 for true and 0 for false.
  const struct {
    const char* fields;
    MarketDepthL2 row;
  } cases[] = {
      {"13|1|9000|0|OVERNIGHT|0|1|235.84|300|1|", {9000, 0, "OVERNIGHT", 0, 1, 235.84, 300, true}},
      {"13|1|9000|0|IBEOS|1|1|235.84|100|1|", {9000, 0, "IBEOS", 1, 1, 235.84, 100, true}},
      {"13|1|9000|1|IBEOS|0|0|236.26|100|1|", {9000, 1, "IBEOS", 0, 0, 236.26, 100, true}},
      {"13|1|9000|1|IBEOS|2|0|236.26|0.25|1|", {9000, 1, "IBEOS", 2, 0, 236.26, 0.25, true}},
      {"13|1|9000|1|IBEOS|1|0|236.26|-110|0|", {9000, 1, "IBEOS", 1, 0, 236.26, -110, false}},
  };
  for (const auto& c : cases) {
    // The payload is used without a length prefix, since decoders see only what the framer has
    // already cut out. It stays a named string because the frame views it.
    const std::string payload = nul(c.fields);
    EXPECT_EQ(decode<MarketDepthL2>(Frame{payload}, 200).value(), c.row) << c.fields;
  }
}

// Rows off the common shape (empty, unset, exponent, Infinity, a long size) take the general
// reader and must read the same way.
TEST(ServerMessages, UnusualDepthRowFields) {
  // Infinity is accepted as a price, while 2147483647, the largest signed 32-bit integer, stands
  // for a size that is not set.
  const std::string l2 = nul("13|1|9000|1|IBEOS|1|0|Infinity|2147483647|1|");
  auto row = decode_server_message(Frame{l2}, 200);
  ASSERT_TRUE(row.has_value());
  const auto& r = std::get<MarketDepthL2>(*row);
  EXPECT_EQ(r.price, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(is_unset_decimal(r.size));
  EXPECT_EQ(r.market_maker, "IBEOS");

  // Two empty integer fields read as 0, the request id may be negative, and 1234567890 is an
  // ordinary size despite its length.
  const std::string plain = nul("12|1|-1|||1|1.0E-4|1234567890|");
  auto depth = decode<MarketDepth>(Frame{plain}, 200);
  ASSERT_TRUE(depth.has_value());
  EXPECT_EQ(*depth, (MarketDepth{-1, 0, 0, 1, 1e-4, 1234567890}));

  // At version 145 the row ends after the size and the flag defaults to false. The same shape at
  // version 200 is an error at field 9, as the Malformed tests show.
  const std::string no_smart_flag = nul("13|1|1|0|NSDQ|0|1|10.01|100|");
  EXPECT_EQ(decode<MarketDepthL2>(Frame{no_smart_flag}, 145).value(),
            (MarketDepthL2{1, 0, "NSDQ", 0, 1, 10.01, 100, false}));
}

// The row-at-a-time entry points used by the client's reader either give exactly what
// decode_server_message gives, or decline and leave the frame to it.
TEST(ServerMessages, DepthRowFastPathAgreesWithTheGeneralDecoderOrDeclines) {
  // peeked concerns the head alone, meaning message id, version and request id. A row with a bad
  // position or missing fields is therefore still peeked, and the refusal has to come later, when
  // the row is decoded.
  const struct {
    const char* fields;
    int version;
    bool peeked;  // a depth row with a plain request id
  } cases[] = {
      {"13|1|9000|0|OVERNIGHT|0|1|235.84|300|1|", 200, true},
      {"13|1|9000|1|IBEOS|1|0|236.26|-110|0|", 200, true},
      {"13|1|1|0|NSDQ|0|1|10.01|100|", 145, true},
      {"13|1|1|0|A MARKET MAKER LONGER THAN SSO|0|1|10.01|100|1|", 200, true},
      {"13|1|9000|1|IBEOS|1|0|Infinity|2147483647|1|", 200, true},  // general reader only
      {"13|1|9000|1|IBEOS|1|0|236.26|", 200, true},                 // too short: malformed
      {"13|1|9000|x|IBEOS|1|0|236.26|1|1|", 200, true},             // bad position
      {"12|1|-1|||1|1.0E-4|1234567890|", 200, true},
      {"12|1|7|2|0|1|10.5|300|", 200, true},
      {"12|1|7|2|0|1|10.5||", 200, true},
      {"13|1|x|0|NSDQ|0|1|10.01|100|1|", 200, false},  // request id not plain
      {"99|7|2|1700000000|10.5|100|0|NSDQ||", 200, false},
      {"4|2|-1|2104|Market data farm connection is OK:usfarm|", 200, false},
  };
  for (const auto& c : cases) {
    const std::string payload = nul(c.fields);
    const Frame frame{payload};
    int message_id = -1;
    int request_id = -1;
    ASSERT_EQ(peek_depth_row(frame, message_id, request_id), c.peeked) << c.fields;
    // The general decoder is the reference: its row is what the fast path must reproduce, and its
    // refusals are binding.
    const auto general = decode_server_message(frame, c.version);
    if (!c.peeked) continue;
    bool taken = false;
    // The fast path's row, when it takes the frame, is the general decoder's.
    // So is its row after the head (the reader's way), which takes the same frames.
    DepthRowHead head;
    // The second form of the peek fills a head that decode_depth_row can take, so the ids need not
    // be parsed again. Both forms must report the same ids.
    ASSERT_TRUE(peek_depth_row(frame, head)) << c.fields;
    EXPECT_EQ(head.message_id, message_id) << c.fields;
    EXPECT_EQ(head.request_id, request_id) << c.fields;
    // Row is deduced from the default-made argument, so one lambda serves both kinds of row. It
    // leaves its verdict in taken, which is checked again after the call.
    const auto agrees = [&]<class Row>(Row row) {
      taken = decode_depth_row(frame, c.version, row);
      Row after_head;
      // Starting after the head must neither accept more frames nor fewer than starting at the
      // beginning.
      EXPECT_EQ(decode_depth_row(frame, head, c.version, after_head), taken) << c.fields;
      // Declining is a valid answer and compares nothing. A row that was taken has to equal the
      // general decoder's field by field.
      if (taken) {
        ASSERT_TRUE(general.has_value()) << c.fields;
        EXPECT_EQ(row, std::get<Row>(*general)) << c.fields;
        EXPECT_EQ(after_head, row) << c.fields;
        EXPECT_EQ(row.req_id, request_id) << c.fields;
      }
    };
    // The peeked id decides which row type to try; std::get inside the lambda would throw if the
    // general decoder had produced the other type.
    if (message_id == incoming::MARKET_DEPTH_L2) {
      agrees(MarketDepthL2{});
    } else {
      ASSERT_EQ(message_id, incoming::MARKET_DEPTH) << c.fields;
      agrees(MarketDepth{});
    }
    // Whatever the general decoder refuses, the fast path must not take.
    if (!general.has_value()) {
      EXPECT_FALSE(taken) << c.fields;
    }
  }
  // The common shape is taken (the point of the fast path), and a head read as the other kind
  // of row is refused rather than read from the wrong place.
  const std::string plain_row = nul("13|1|9000|0|IBEOS|1|1|235.84|100|1|");
  // Without this check a fast path that declined everything would pass the loop above.
  MarketDepthL2 row;
  EXPECT_TRUE(decode_depth_row(Frame{plain_row}, 200, row));
  DepthRowHead head;
  ASSERT_TRUE(peek_depth_row(Frame{plain_row}, head));
  MarketDepth plain;
  // The head says 13, so a row of type MarketDepth has to be refused although the bytes are well
  // formed.
  EXPECT_FALSE(decode_depth_row(Frame{plain_row}, head, 200, plain));
  // body is an offset into the payload. This row has 35 bytes, so 36 lies past its end and must be
  // refused before anything is read there.
  head.body = plain_row.size() + 1;
  EXPECT_FALSE(decode_depth_row(Frame{plain_row}, head, 200, row));
}

// The reader's peek, which remembers the last row's head, answers as peek_depth_row does for
// every frame of a stream: rows of one request, of requests whose ids share their first digits,
// heads past the 16 bytes it remembers, frames too short to compare, and other messages.
TEST(ServerMessages, RememberedDepthRowHeadsAreTheHeadsReadAnew) {
  // The order matters, because each frame is judged against what the previous ones left in the
  // peek. "13|1|12|" agrees with "13|1|1|" for six bytes and differs only where the NUL should be,
  // so a comparison that stopped before the NUL would report request 1 for request 12.
  const char* const frames[] = {
      "13|1|1|0|NSDQ|0|1|10.01|100|1|",
      "13|1|1|3|ARCA|1|0|10.02|200|1|",
      "13|1|12|0|NSDQ|0|1|10.01|100|1|",  // the same first bytes, another request
      "13|1|1|1|IEX|2|1|10.00|300|1|",
      "13|1|1|",                         // shorter than 16 bytes
      "12|1|1|0|0|1|10.5|300|",          // the plain kind, same request
      "13|2|1|0|NSDQ|0|1|10.01|100|1|",  // another version
      "13|1|1|0|NSDQ|0|1|10.01|100|1|",
      "13|10|2147483647|0|NSDQ|0|1|10.01|100|1|",  // a head of 17 bytes: never remembered
      "13|10|2147483647|1|ARCA|0|1|10.01|100|1|",
      "4|2|1|2104|Market data farm connection is OK:usfarm|",
      "13|1|1x|0|NSDQ|0|1|10.01|100|1|",  // not a plain request id
      "13|1|1|0|NSDQ|0|1|10.01|100|1|",
  };
  // One peek serves the whole list. A new one per frame would have nothing to remember and would
  // test nothing.
  DepthRowPeek peek;
  for (const char* fields : frames) {
    // This string dies at the end of each round, so the remembered head cannot be a pointer into
    // an earlier payload.
    const std::string payload = nul(fields);
    DepthRowHead remembered;
    DepthRowHead read;
    const bool peeked = peek(Frame{payload}, remembered);
    // The stateless peek gives the expected answer for the same bytes. Where both refuse, the
    // contents of the heads are not compared.
    ASSERT_EQ(peeked, peek_depth_row(Frame{payload}, read)) << fields;
    if (!peeked) continue;
    EXPECT_EQ(remembered.message_id, read.message_id) << fields;
    EXPECT_EQ(remembered.request_id, read.request_id) << fields;
    // body tells the row decoder where to continue, so a stale offset would make it read the wrong
    // fields even with the right ids.
    EXPECT_EQ(remembered.body, read.body) << fields;
  }
}

TEST(ServerMessages, UnsetSizeOfADepthRow) {
  // Three spellings of "no size": an empty field, the largest signed 64-bit integer, and the
  // largest double written out as text.
  for (const char* fields : {"12|1|1|0|0|1|10.01||", "12|1|1|0|0|1|10.01|9223372036854775807|",
                             "12|1|1|0|0|1|10.01|1.7976931348623157E308|"}) {
    const std::string payload = nul(fields);
    auto row = decode<MarketDepth>(Frame{payload}, 200);
    ASSERT_TRUE(row.has_value()) << fields;
    EXPECT_TRUE(is_unset_decimal(row->size)) << fields;
  }
}

TEST(ServerMessages, OtherTickTypesAreSkippedCleanly) {
  // Type 1 is a trade like type 2 and has the same layout, so all its fields are read.
  const std::string last = nul("99|9001|1|1678740829|3895.25|7|2|NASDAQ|Regular|");
  auto trade = decode<TickByTick>(Frame{last}, 200);
  ASSERT_TRUE(trade.has_value());
  EXPECT_EQ(*trade,
            (TickByTick{9001, 1, 1678740829, 3895.25, 7, false, true, "NASDAQ", "Regular"}));
  // Types 3, 4 and 0 are decoded only as far as the time. The tick still succeeds, so the stream
  // goes on and the caller can ignore it through is_trade.
  for (const std::string& bytes :
       {kBidAskTick, kMidPointTick, framed(0x12, "99|2|0|1767364200|")}) {
    auto tick = decode_server_message(only_frame(bytes), 200);
    ASSERT_TRUE(tick.has_value()) << tick.error().message();
    const auto& t = std::get<TickByTick>(*tick);
    EXPECT_FALSE(t.is_trade());
    EXPECT_EQ(t.req_id, 2);
    EXPECT_EQ(t.time, 1767364200);
    // The bid/ask frame carries 10.01 right after the time; a price of 0 shows that it was not
    // mistaken for a trade price.
    EXPECT_EQ(t.price, 0.0);
  }
}

// ERR_MSG: three layouts chosen by the server version alone.
TEST(ErrMsgLayouts, EachVersionReadsItsOwnLayout) {
  // At 165 a version field comes before the id and the text comes last. At 176 and 193 an empty
  // field follows the text. From 194 the version field is gone and a time in milliseconds is
  // added, so 193 and 194 sit on either side of the change.
  const struct {
    int v;
    std::string bytes;
    ErrMsg msg;
  } cases[] = {
      {165,
       framed(0x35, "4|2|-1|2104|Market data farm connection is OK:usfarm|"),
       {-1, 2104, "Market data farm connection is OK:usfarm", "", 0}},
      {176, kFarm2104At193, {-1, 2104, "Market data farm connection is OK:usfarm", "", 0}},
      {193, kFarm2104At193, {-1, 2104, "Market data farm connection is OK:usfarm", "", 0}},
      {193,
       framed(0x39, "4|2|-1|2158|Sec-def data farm connection is OK:secdefil||"),
       {-1, 2158, "Sec-def data farm connection is OK:secdefil", "", 0}},
      {194, kFarm2104, {-1, 2104, "Market data farm connection is OK:usfarm", "", 1767364199123}},
      {200,
       kClientIdInUse,
       {-1, 326,
        "Unable to connect as the client id is already in use. Retry with a unique client id.", "",
        1767364199130}},
      {200,
       kReset317,
       {1, 317,
        "Market depth data has been RESET. Please empty deep book contents before applying any "
        "new entries.",
        "", 1767364300000}},
      // At >= 194 the field after the id is the request id, even when it reads "2".
      {200,
       framed(0x31, "4|2|200|No security definition has been found||5|"),
       {2, 200, "No security definition has been found", "", 5}},
  };
  for (const auto& c : cases) {
    auto msg = decode<ErrMsg>(only_frame(c.bytes), c.v);
    ASSERT_TRUE(msg.has_value()) << c.v << ": " << msg.error().message();
    // Layouts without a time must leave it at 0, and those without the field after the text must
    // leave that empty.
    EXPECT_EQ(*msg, c.msg) << "v" << c.v;
    // The encoder has to choose the layout by the same version limits as the decoder, or the two
    // sides would disagree at the boundary.
    EXPECT_EQ(encoded(c.msg, c.v), c.bytes) << "v" << c.v;
  }
}

TEST(ErrMsgLayouts, EscapedTextIsDecoded) {
  const std::string payload = nul("4|-1|2104|Verbindung zur Marktdatenfarm ist OK:caf\\u00e9||1|");
  auto msg = decode<ErrMsg>(Frame{payload}, 200);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->text, "Verbindung zur Marktdatenfarm ist OK:caf\xC3\xA9");
  // Encoding has to restore the escape in the same lower-case form, since raw bytes above ASCII do
  // not go out in the text.
  EXPECT_EQ(encoded(*msg, 200), be32(static_cast<std::uint32_t>(payload.size())) + payload);
}

// A record captured at 164 <= v < 179 (long lists shortened), with the extra empty trailing field
// some captures show.
constexpr const char* kTslaAt176 =
    "10|9001|TSLA|STK||0||SMART|USD|TSLA|NMS|NMS|76792991|0.01||ACTIVETIM,AD,WHATIF|"
    "SMART,AMEX,PSX|1|0|TESLA INC|NASDAQ||Consumer, Cyclical|Auto Manufacturers|"
    "Auto-Cars/Light Trucks|US/Eastern|20221229:0400-20221229:2000;20221230:CLOSED|"
    "20221229:0930-20221229:1600;20221230:CLOSED|||1|ISIN|US88160R1014|1|||26,26,26||COMMON|1|1|"
    "100||";
// The same at 182 (lastTradeDate after the contract month) and 200 (+ ineligibility reasons).
constexpr const char* kTslaAt182 =
    "10|9001|TSLA|STK|||0||SMART|USD|TSLA|NMS|NMS|76792991|0.01||ACTIVETIM,AD,WHATIF|"
    "SMART,AMEX,PSX|1|0|TESLA INC|NASDAQ||Consumer, Cyclical|Auto Manufacturers|"
    "Auto-Cars/Light Trucks|US/Eastern|20221229:0400-20221229:2000;20221230:CLOSED|"
    "20221229:0930-20221229:1600;20221230:CLOSED|||1|ISIN|US88160R1014|1|||26,26,26||COMMON|1|1|"
    "100|";
// The record ends with a count and that many pairs: 1, then "EU" and its description. The strike
// is spelled 0.0 here and must be read as the same zero.
constexpr const char* kTslaAt200 =
    "10|9001|TSLA|STK|||0.0||SMART|USD|TSLA|NMS|NMS|76792991|0.01||ACTIVETIM,AD,WHATIF|"
    "SMART,AMEX,PSX|1|0|TESLA INC|NASDAQ||Consumer, Cyclical|Auto Manufacturers|"
    "Auto-Cars/Light Trucks|US/Eastern|20221229:0400-20221229:2000;20221230:CLOSED|"
    "20221229:0930-20221229:1600;20221230:CLOSED|||1|ISIN|US88160R1014|1|||26,26,26||COMMON|1|1|"
    "100|1|EU|Not eligible in the EU|";

TEST(ContractDataLayouts, RecordAt176_182_200) {
  // 181 and 182, and 185 and 186, are the last version of one layout and the first of the next, so
  // a limit that is off by one fails here.
  const struct {
    int v;
    const char* fields;
  } cases[] = {{176, kTslaAt176}, {181, kTslaAt176}, {182, kTslaAt182},
               {185, kTslaAt182}, {186, kTslaAt200}, {200, kTslaAt200}};
  for (const auto& c : cases) {
    const std::string payload = nul(c.fields);
    auto msg = decode_server_message(Frame{payload}, c.v);
    ASSERT_TRUE(msg.has_value()) << c.v << ": " << msg.error().message();
    const auto& cd = std::get<ContractData>(*msg);
    EXPECT_EQ(cd.req_id, 9001);
    EXPECT_EQ(cd.symbol, "TSLA");
    EXPECT_EQ(cd.con_id, 76792991);
    EXPECT_EQ(cd.min_tick, 0.01);
    EXPECT_EQ(cd.long_name, "TESLA INC");
    EXPECT_EQ(cd.primary_exchange, "NASDAQ");
    // The comma inside the value is plain text, because only a NUL separates fields.
    EXPECT_EQ(cd.industry, "Consumer, Cyclical");
    EXPECT_EQ(cd.category, "Auto Manufacturers");
    EXPECT_EQ(cd.subcategory, "Auto-Cars/Light Trucks");
    EXPECT_EQ(cd.time_zone_id, "US/Eastern");
    // The list is sent as a count followed by tag and value pairs, here "1|ISIN|US88160R1014|". A
    // miscount would shift every field after it.
    EXPECT_EQ(cd.sec_id_list, (std::vector<TagValue>{{"ISIN", "US88160R1014"}}));
    EXPECT_EQ(cd.agg_group, 1);
    EXPECT_EQ(cd.market_rule_ids, "26,26,26");
    EXPECT_EQ(cd.stock_type, "COMMON");
    EXPECT_EQ(cd.min_size, 1);
    EXPECT_EQ(cd.size_increment, 1);
    // The three size fields stand after the lists and texts, so the right values here show that
    // the long middle part was read in step.
    EXPECT_EQ(cd.suggested_size_increment, 100);
    // The security type is STK. The fund fields are read only for FUND, and reading them here
    // would run into the fields that follow.
    EXPECT_FALSE(cd.fund.has_value());
    if (c.v >= 186) {
      EXPECT_EQ(cd.ineligibility_reasons,
                (std::vector<IneligibilityReason>{{"EU", "Not eligible in the EU"}}));
    } else {
      EXPECT_TRUE(cd.ineligibility_reasons.empty());
    }
  }
  // Read with the wrong version, the same bytes misalign and are refused, not misread.
  const std::string at176 = nul(kTslaAt176);
  // Version 182 expects one more field before the strike, so the text 0.01 lands where con_id is
  // read and is not an integer.
  EXPECT_FALSE(decode<ContractData>(Frame{at176}, 182).has_value());
}

TEST(ContractDataLayouts, FundBlockOnlyForFunds) {
  // The fund fields sit between the three sizes and the final count of ineligibility reasons,
  // which is 0 here.
  const std::string fields =
      nul("10|7|VFIAX|FUND|||0.0||FUNDSERV|USD|VFIAX||VFIAX|123|0.01|||FUNDSERV|1|0|"
          "VANGUARD 500 INDEX \\u00c9|FUNDSERV||Funds|Equity|Large Cap|US/Eastern|||||0||||||"
          "|0.001|0.001|0.001|"
          "Vanguard 500|Vanguard|Equity|0|0|None|0.04|0|1|0|100|3000|1|All|None|N|EQ|0|");
  auto msg = decode<ContractData>(Frame{fields}, 200);
  ASSERT_TRUE(msg.has_value()) << msg.error().message();
  ASSERT_TRUE(msg->fund.has_value());
  EXPECT_EQ(msg->long_name, "VANGUARD 500 INDEX \xC3\x89");
  EXPECT_EQ(msg->fund->fund_name, "Vanguard 500");
  // The fee stays text, so it is compared as "0.04" and not as a number.
  EXPECT_EQ(msg->fund->fund_management_fee, "0.04");
  // The fields on either side of this flag are 0, so a reader that was off by one would see false.
  EXPECT_TRUE(msg->fund->fund_closed_for_new_investors);
  EXPECT_EQ(msg->fund->fund_asset_type, "EQ");
  // The count after the fund block is read as 0, which shows that the block was consumed to its
  // exact end.
  EXPECT_TRUE(msg->ineligibility_reasons.empty());
}

TEST(ContractDataLayouts, OlderLayoutIsReportedNotGuessed) {
  const std::string at176 = nul(kTslaAt176);
  // The same bytes decode at 176, so the refusal comes from the version number alone.
  auto msg = decode<ContractData>(Frame{at176}, 163);
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().code, Errc::UnsupportedVersion);
}

TEST(ContractDataLayouts, HugeCountsDoNotAllocateAhead) {
  // The count claims two thousand million pairs while a single one follows. Reserving room for the
  // claimed number would exhaust memory before the shortage was noticed.
  const std::string fields =
      nul("10|9001|TSLA|STK|||0||SMART|USD|TSLA|NMS|NMS|1|0.01||||1|0|T|N||I|C|S|Z|||||2000000000|"
          "ISIN|X|");
  auto msg = decode<ContractData>(Frame{fields}, 200);
  ASSERT_FALSE(msg.has_value());
  // The pairs are read until the fields run out, so the error is the same as for any other message
  // that is too short.
  EXPECT_EQ(msg.error().code, Errc::TooFewFields);
}

// Malformed input: one message dropped with a log line, never a crash or a misread.
class Malformed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger goes into spdlog's global registry under this name, with a sink that writes to
    // log_, so that a test can read what the decoders log.
    logger_ = std::make_shared<spdlog::logger>(
        "varnel::ibkr", std::make_shared<spdlog::sinks::ostream_sink_st>(log_));
    // A new logger starts at level info, which would hide debug lines from the tests.
    logger_->set_level(spdlog::level::debug);
    spdlog::register_logger(logger_);
  }
  // Registering a name twice throws, so each test has to drop the logger before the next SetUp.
  void TearDown() override { spdlog::drop("varnel::ibkr"); }

  // Declared before logger_ and therefore destroyed after it: the sink keeps a reference to this
  // stream.
  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(Malformed, ErrorsNameMessageFieldAndValue) {
  // Field numbers count from 0. The first row has nine fields, 0 to 8, so the first missing one is
  // 9; in the third row the x stands at 3. An unreadable message id leaves no name to print, so
  // that text starts with the field.
  const struct {
    const char* fields;
    Errc code;
    int field;
    const char* text;
  } cases[] = {
      {"13|1|1|0|NSDQ|0|1|10.01|100|", Errc::TooFewFields, 9,
       "MARKET_DEPTH_L2 (13) field 9: message has too few fields"},
      {"13|1|1|0|NSDQ|0|1|1O.01|100|1|", Errc::BadDouble, 7,
       "MARKET_DEPTH_L2 (13) field 7: field is not a number: \"1O.01\""},
      {"12|1|1|x|0|1|10.01|100|", Errc::BadInteger, 3,
       "MARKET_DEPTH (12) field 3: field is not an integer: \"x\""},
      {"99|2|2|1767364200|10.02|fifty|0|NASDAQ||", Errc::BadDecimal, 5,
       "TICK_BY_TICK (99) field 5: field is not a decimal size: \"fifty\""},
      {"4|-1|2104|text|", Errc::TooFewFields, 4, "ERR_MSG (4) field 4"},
      {"x9|1|1|", Errc::BadMessageId, 0, "field 0: message id is not an integer: \"x9\""},
      {"", Errc::EmptyMessage, 0, "message has no fields"},
  };
  for (const auto& c : cases) {
    const std::string payload = nul(c.fields);
    auto msg = decode_server_message(Frame{payload}, 200);
    ASSERT_FALSE(msg.has_value()) << c.fields;
    EXPECT_EQ(msg.error().code, c.code) << c.fields;
    EXPECT_EQ(msg.error().field_index, c.field) << c.fields;
    EXPECT_NE(msg.error().message().find(c.text), std::string::npos) << msg.error().message();
    // log_ grows from case to case, so the test searches for the line instead of comparing the
    // whole log.
    EXPECT_NE(log_.str().find("dropped message: " + msg.error().message()), std::string::npos)
        << log_.str();
  }
}

TEST_F(Malformed, UnknownIdsAreSkippedNotErrors) {
  // An id that is an integer but not handled is no error, even when it is negative. "x9" in the
  // test above fails because it is not a number at all.
  for (const char* fields : {"5|lots|of|order|fields|", "18|1|bond|", "53|1|", "500|", "-3|"}) {
    const std::string payload = nul(fields);
    auto msg = decode_server_message(Frame{payload}, 200);
    ASSERT_TRUE(msg.has_value()) << fields;
    EXPECT_TRUE(std::holds_alternative<UnknownMessage>(*msg)) << fields;
  }
  EXPECT_NE(log_.str().find("skipped message OPEN_ORDER (5)"), std::string::npos) << log_.str();
  const std::string request = nul("82|");  // REQ_MKT_DEPTH_EXCHANGES, not handled
  // Requests have their own dispatcher, and the unknown id is kept in the result so the caller can
  // report it.
  auto unknown = decode_client_message(Frame{request}, 200);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(std::get<UnknownMessage>(*unknown).message_id, 82);
}

TEST_F(Malformed, ExtraTrailingFieldsAreIgnored) {
  // The additional bar adds one empty field after the flag. A decoder stops after the last field
  // it knows, so a longer message from a newer sender still decodes.
  const std::string l2 = nul("13|1|1|0|NSDQ|0|1|10.01|100|1||");
  EXPECT_EQ(std::get<MarketDepthL2>(decode_server_message(Frame{l2}, 200).value()),
            (MarketDepthL2{1, 0, "NSDQ", 0, 1, 10.01, 100, true}));
  const std::string next_id = nul("9|1|7|extra|more|");
  EXPECT_EQ(decode<NextValidId>(Frame{next_id}, 200).value(), NextValidId{7});
  const std::string cancel = nul("11|1|4|0|x|");
  EXPECT_EQ(decode<CancelMktDepth>(Frame{cancel}, 200).value(), (CancelMktDepth{4, false}));
  // Ignored fields must not be logged either, or each such message in a stream would add a line.
  EXPECT_TRUE(log_.str().empty()) << log_.str();
}

TEST_F(Malformed, DecoderHandedAnotherMessage) {
  // Calling a decoder directly bypasses the choice by id, so it has to check the first field
  // itself. Otherwise "9|1|1|" would be reported as a depth row with too few fields.
  auto msg = decode<MarketDepth>(only_frame(kNextValidId), 200);
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().code, Errc::WrongMessageId);
  // The error carries the id that was found, as text, and not the one that was expected.
  EXPECT_EQ(msg.error().value, "9");
}

TEST(ManagedAccounts, SplitToleratesEmptyEntries) {
  EXPECT_EQ(split_accounts("DU1234567,DU7654321"),
            (std::vector<std::string>{"DU1234567", "DU7654321"}));
  // Leading, doubled and trailing commas yield no empty names, and the order of the others is
  // kept.
  EXPECT_EQ(split_accounts(",DU1,,DU2,"), (std::vector<std::string>{"DU1", "DU2"}));
  // An empty list gives no accounts, not one account with an empty name.
  EXPECT_TRUE(split_accounts("").empty());
}

}  // namespace
}  // namespace varnel::ibkr::wire
