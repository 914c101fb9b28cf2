#pragma once
// Inside the client: the one route of its own, a contract-details request (streams are their
// consumers' routes, see varnel/ibkr/route.hpp). Everything here runs on the connection's strand.

#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <vector>

#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr/route.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::detail {

using async::ParkedWait;
using async::WaitHandler;
using async::WaitSignature;

// A contract-details request: the matches until CONTRACT_DATA_END, or an error.
class ContractDetailsRoute final : public Route {
 public:
  explicit ContractDetailsRoute(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  void on_message(wire::ServerMessage& message) override;
  void on_error(const wire::ErrMsg& error) override;
  void on_closed(const Error& why) override;
  void park_done_wait(WaitHandler handler);
  Result<std::vector<wire::ContractData>> take_result();

 private:
  void finish();
  boost::asio::any_io_executor executor_;
  std::vector<wire::ContractData> matches_;  // the first match only
  std::optional<Error> error_;
  bool done_ = false;
  ParkedWait done_wait_;
};

}  // namespace varnel::ibkr::detail
