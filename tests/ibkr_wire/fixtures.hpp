/*
 * Supplies the byte strings that the wire tests decode and compare with encoder output, either as
 * hex dumps or as a length prefix joined to readable field text. nul and be32 make the two halves
 * of a frame and framed joins them, while from_hex turns a dump into bytes when a test asks for
 * it. The lengths are typed in, so editing a fixture's fields means recounting its bytes.
 */
#pragma once
// Byte fixtures written by hand from the protocol reference's tables and worked examples.
// In field strings "|" stands for the NUL that ends each field; length prefixes are the
// reference's own figures, not computed here.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::ibkr::wire::test {

// Works on a copy and swaps bytes one for one, so the size stays the same: "9|1|1|" becomes 39 00
// 31 00 31 00, six bytes. A field therefore cannot contain a literal bar.
inline std::string nul(std::string_view fields) {
  std::string out(fields);
  for (char& c : out) {
    if (c == '|') c = '\0';
  }
  return out;
}

// Most significant byte first, so 0x1E becomes 00 00 00 1E. The braces build the string from four
// chars, which keeps the zero bytes.
inline std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
          static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// A frame: the reference's length prefix, then the fields.
inline std::string framed(std::uint32_t length, std::string_view fields) {
  // The length is not checked against the fields here. A figure too small leaves bytes behind the
  // frame, and one too large leaves the frame incomplete.
  return be32(length) + nul(fields);
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    // Spaces are skipped without touching a pending high digit. "4 1" would still give the single
    // byte 0x41, and an odd digit at the end is dropped.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return out;
}

// Worked examples (v = 200).
inline const std::string kHelloHex = "41 50 49 00 00 00 00 09 76 31 37 36 2E 2E 32 30 30";
inline const std::string kReplyHex =
    "00 00 00 1A 32 30 30 00 32 30 32 36 30 31 30 32 20 30 39 3A 32 39 3A 35 38 20 45 53 54 00";
inline const std::string kStartApiHex = "00 00 00 0B 37 31 00 32 00 31 31 30 30 00 00";
inline const std::string kReqMktDepthHex =
    "00 00 00 29 31 30 00 35 00 31 00 30 00 41 42 41"
    "54 00 53 54 4B 00 00 00 00 00 53 4D 41 52 54 00"
    "00 55 53 44 00 00 00 31 30 00 31 00 00";
inline const std::string kDepthL2Hex =
    "00 00 00 1E 31 33 00 31 00 31 00 30 00 4E 53 44"
    "51 00 30 00 31 00 31 30 2E 30 31 00 31 30 30 00"
    "31 00";
inline const std::string kTickHex =
    "00 00 00 25 39 39 00 32 00 32 00 31 37 36 37 33"
    "36 34 32 30 30 00 31 30 2E 30 32 00 35 30 00 30"
    "00 4E 41 53 44 41 51 00 00";

inline const std::string kManagedAccts = framed(0x0F, "15|1|DU1234567|");
inline const std::string kNextValidId = framed(0x06, "9|1|1|");
inline const std::string kFarm2104 =
    framed(0x42, "4|-1|2104|Market data farm connection is OK:usfarm||1767364199123|");
inline const std::string kFarm2106 =
    framed(0x40, "4|-1|2106|HMDS data farm connection is OK:ushmds||1767364199124|");
inline const std::string kFarm2158 =
    framed(0x45, "4|-1|2158|Sec-def data farm connection is OK:secdefnj||1767364199125|");
inline const std::string kClientIdInUse = framed(
    0x6D,
    "4|-1|326|Unable to connect as the client id is already in use. Retry with a unique client "
    "id.||1767364199130|");
// The layout up to version 193 has a version field "2" before the id and no time at the end,
// unlike kFarm2104.
inline const std::string kFarm2104At193 =
    framed(0x36, "4|2|-1|2104|Market data farm connection is OK:usfarm||");
inline const std::string kCancelMktDepth = framed(0x09, "11|1|1|1|");
inline const std::string kReqContractData = framed(0x27, "9|8|3|0|ABAT|STK|||||SMART||USD|||0||||");
inline const std::string kReqTickByTick =
    framed(0x2D, "97|2|0|ABAT|STK|||||SMART||USD|||AllLast|0|0|");
inline const std::string kCancelTickByTick = framed(0x05, "98|2|");
inline const std::string kReqCurrentTime = framed(0x05, "49|1|");
inline const std::string kMarketDepth = framed(0x17, "12|1|1|0|0|1|10.01|100|");
inline const std::string kReset317 = framed(
    0x7A,
    "4|1|317|Market depth data has been RESET. Please empty deep book contents before applying "
    "any new entries.||1767364300000|");
inline const std::string kUnreportedTick =
    framed(0x29, "99|2|2|1767364201|10.03|200|2|FINRA|   I|");
inline const std::string kBidAskTick = framed(0x28, "99|2|3|1767364200|10.01|10.02|100|300|0|");
inline const std::string kMidPointTick = framed(0x19, "99|2|4|1767364200|10.015|");
inline const std::string kContractDataEnd = framed(0x07, "52|1|3|");
inline const std::string kCurrentTime = framed(0x10, "49|1|1767364200|");

}  // namespace varnel::ibkr::wire::test
