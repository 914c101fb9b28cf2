/*
 * Plays the server side of one connection: a thread accepts a client, answers its hello and passes
 * each later request to the script, whose output it writes back. Its socket calls block, so the
 * destructor shuts the sockets down to end it.
 */
#include "scripted_tws.hpp"

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace varnel::ibkr::test {

namespace asio = boost::asio;
using asio::ip::tcp;

ScriptedTws::ScriptedTws(int server_version, Script script)
    : server_version_(server_version),
      script_(std::move(script)),
      acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
      socket_(io_) {
  port_ = acceptor_.local_endpoint().port();
  // Started last, when port_ is set. The acceptor already listens, so clients may connect before
  // serve() runs.
  thread_ = std::thread([this] { serve(); });
}

ScriptedTws::~ScriptedTws() {
  // Wakes the blocked accept or read; the thread then ends.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
  // serve() uses the members until it returns, so they must not be destroyed earlier.
  thread_.join();
}

void ScriptedTws::serve() {
  boost::system::error_code ec;
  acceptor_.accept(socket_, ec);
  if (ec) return;
  wire::Framer framer;
  char buffer[4096];
  auto read_more = [&]() -> bool {
    const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
    if (ec) return false;
    framer.append({buffer, n});
    return true;
  };
  for (;;) {
    auto hello = framer.next_client_hello();
    // No value means a bad opening; an empty inner one means more bytes are needed.
    if (!hello) return;
    if (*hello) break;
    if (!read_more()) return;
  }
  std::string out;
  (void)wire::encode_handshake_reply(out, {server_version_, "20260102 09:29:58 EST"});
  asio::write(socket_, asio::buffer(out), ec);
  // The socket is a member, so the connection stays open after this return.
  if (!wire::is_supported_version(server_version_)) return;
  for (bool started = false;;) {
    auto frame = framer.next();
    if (!frame) return;
    if (!*frame) {
      if (!read_more()) return;
      continue;
    }
    auto message = wire::decode_client_message(**frame, server_version_);
    if (!message) continue;
    out.clear();
    if (!started) {
      // Requests before START_API are dropped without an answer.
      if (!std::holds_alternative<wire::StartApi>(*message)) continue;
      started = true;
      (void)wire::encode(out, wire::NextValidId{1}, server_version_);
    } else {
      script_(*message, server_version_, out);
    }
    if (!out.empty()) asio::write(socket_, asio::buffer(out), ec);
    if (ec) return;
  }
}

}  // namespace varnel::ibkr::test
