// varnel-sim: a TWS-protocol market simulator on 127.0.0.1. See --help.

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

#include "server/options.hpp"
#include "server/server.hpp"
#include "varnel/logging/log_text.hpp"

int main(int argc, char** argv) {
  using namespace varnel::sim;
  const ParseOutcome parsed = parse_options(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_code;
  const SimOptions& options = *parsed.options;

  // Standard output carries only the port; the log goes to standard error, with what a client
  // sent (and a replayed recording's texts) made harmless to the terminal it shows on.
  auto logger = std::make_shared<spdlog::logger>(
      "varnel-sim",
      varnel::ibkr::escaping_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>()));
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::from_str(options.log_level));

  try {
    boost::asio::io_context io{1};
    Server server(io, options);
    server.start();
    std::cout << server.port() << std::endl;
    spdlog::info("listening on 127.0.0.1:{} (server version {}, seed {})", server.port(),
                 options.server_version, options.seed);

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      spdlog::info("stopping on signal {}", signal);
      server.stop();
    });
    io.run();
  } catch (const std::exception& e) {
    spdlog::error("{}", e.what());
    return 1;
  }
  return 0;
}
