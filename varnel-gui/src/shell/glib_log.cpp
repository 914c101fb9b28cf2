/*
 * Receives GLib's structured log records and writes them to spdlog, using one logger per log
 * domain. The writer picks the domain and message out of a record's fields, maps its level and
 * fetches the domain's logger, which is created on first use and kept.
 */
#include "glib_log.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "application.hpp"

namespace varnel_gui::shell {
namespace {

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  // A negative length marks a NUL-terminated string; otherwise the bytes need not end in NUL.
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Tests bits from most to least severe, since the flags can carry more than the level.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

// One logger per log domain, sharing the default logger's sinks and level.
class DomainLoggers {
 public:
  explicit DomainLoggers(std::shared_ptr<spdlog::logger> base) : base_(std::move(base)) {}

  std::shared_ptr<spdlog::logger> get(std::string_view domain) {
    // GLib may log from several threads at once.
    std::lock_guard lock(mutex_);
    auto found = loggers_.find(domain);
    if (found != loggers_.end()) return found->second;
    // Only the shown name falls back to "glib"; the map key stays empty.
    std::string name(domain.empty() ? std::string_view("glib") : domain);
    auto logger =
        std::make_shared<spdlog::logger>(name, base_->sinks().begin(), base_->sinks().end());
    // The level is copied once, so a later change to the default logger's level does not reach
    // loggers already made.
    logger->set_level(base_->level());
    logger->flush_on(spdlog::level::info);
    loggers_.emplace(std::string(domain), logger);
    return logger;
  }

 private:
  std::shared_ptr<spdlog::logger> base_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

GLogWriterOutput write_to_logger(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                 gpointer data) {
  auto* loggers = static_cast<DomainLoggers*>(data);
  const auto level = level_of(flags);
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  auto logger = loggers->get(domain);
  // The message is passed as an argument, so braces in it are not read as a format.
  if (logger->should_log(level)) logger->log(level, "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  auto base = spdlog::default_logger();
  if (base == nullptr) throw ShellError("cannot route GLib messages: no logger is installed");
  // Never destroyed: GLib's threads may log until the process has ended.
  static auto* const loggers = new DomainLoggers(std::move(base));
  g_log_set_writer_func(&write_to_logger, loggers, nullptr);
}

}  // namespace varnel_gui::shell
