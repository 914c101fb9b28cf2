// The process logger: the line form, INFO as the floor, colour only when NO_COLOR allows it,
// one installation per process, and GLib's records passed into it.

#include "logging.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "glib_log.hpp"

namespace varnel_gui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "2026-12-15T20:48:47.699579Z  INFO varnel_gui: text": UTC time to the microsecond, the level
// in five columns, the target, the message.
bool has_line_form(const std::string& line) {
  // Mask for the first 28 characters: a 'd' accepts a digit and anything else must match itself,
  // including the space after Z.
  const std::string_view stamp = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
  // Six more characters hold the level, so a line under 34 characters fails here and the indexing
  // below stays in range.
  if (line.size() < stamp.size() + 6) return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) return false;
  }
  // The level is right-aligned in five columns and followed by a space, so "INFO" gives " INFO "
  // and "ERROR" gives "ERROR ".
  const std::string level = line.substr(stamp.size(), 6);
  return (level == " INFO " || level == " WARN " || level == "ERROR ") &&
         line.find(": ", stamp.size() + 6) != std::string::npos;
}

class LoggerTest : public ::testing::Test {
 protected:
  // spdlog's registry belongs to the process, so loggers left there would outlive the test and get
  // in the way of the next install_logger.
  void TearDown() override { spdlog::drop_all(); }

  // Runs `body` with standard output captured and returns what it wrote.
  template <typename Body>
  static std::string output_of(Body body) {
    ::testing::internal::CaptureStdout();
    body();
    // Text still in stdio's buffer has to reach the redirected descriptor before the capture ends.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST(ColourWanted, OnlyANonEmptyNoColorTurnsColourOff) {
  EXPECT_TRUE(colour_wanted(nullptr));
  EXPECT_TRUE(colour_wanted(""));
  EXPECT_FALSE(colour_wanted("1"));
  // The value itself is not interpreted: "0" turns colour off just as "1" does.
  EXPECT_FALSE(colour_wanted("0"));
}

TEST_F(LoggerTest, WritesPlainLinesFromInfoUpWithTheirTarget) {
  const std::string out = output_of([] {
    install_logger(false);
    spdlog::info("Starting {}", "up");
    spdlog::debug("not shown");
    // spdlog::get returns null for an unregistered name, so this call relies on install_logger
    // having registered this target.
    spdlog::get("varnel::ibkr")->warn("client id {} taken", 1100);
    spdlog::get("varnel::ibkr")->trace("not shown either");
    spdlog::error("failed");
  });
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a newline counts as a line; an unterminated rest is left out.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  // Five calls, two of them below INFO, leave three lines; the assertion stops the test before
  // lines[0] to lines[2] are read.
  ASSERT_EQ(lines.size(), 3u) << out;
  for (const auto& l : lines) EXPECT_TRUE(has_line_form(l)) << l;
  EXPECT_THAT(lines[0], HasSubstr(" INFO varnel_gui: Starting up"));
  EXPECT_THAT(lines[1], HasSubstr(" WARN varnel::ibkr: client id 1100 taken"));
  EXPECT_THAT(lines[2], HasSubstr("ERROR varnel_gui: failed"));
  // Escape and "[" open a terminal colour sequence.
  EXPECT_THAT(out, Not(HasSubstr("\x1b[")));
}

TEST_F(LoggerTest, ColoursTheLevelWhenAsked) {
  const std::string out = output_of([] {
    install_logger(true);
    spdlog::info("coloured");
  });
  EXPECT_THAT(out, HasSubstr("\x1b["));
  // Target and message must be contiguous, so no colour code may fall between them.
  EXPECT_THAT(out, HasSubstr("varnel_gui: coloured"));
}

// While standard output carries a recording (--record -), not one log line may join it.
TEST_F(LoggerTest, StandardErrorWhenAskedAndNothingOnStandardOutput) {
  ::testing::internal::CaptureStderr();
  // Standard error is already being captured around this inner capture, so both streams are
  // watched during the same calls.
  const std::string out = output_of([] {
    install_logger(false, LogOutput::StandardError);
    spdlog::info("beside the recording");
    spdlog::get("varnel::ibkr")->warn("farm broken");
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, HasSubstr(" INFO varnel_gui: beside the recording\n"));
  EXPECT_THAT(err, HasSubstr(" WARN varnel::ibkr: farm broken\n"));
}

TEST_F(LoggerTest, ASecondInstallationIsRefused) {
  output_of([] { install_logger(false); });
  try {
    install_logger(false);
    // FAIL records the failure and returns without throwing, so the handler below cannot hide it.
    FAIL() << "a second installation was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Unable to install global subscriber"));
  }
}

TEST_F(LoggerTest, GLibRecordsArriveUnderTheirDomainAndLevel) {
  const std::string out = output_of([] {
    install_logger(false);
    shell::route_glib_log();
    g_log("Gtk", G_LOG_LEVEL_WARNING, "theme %s missing", "Adwaita");
    // GLib's MESSAGE has no level of its own in the log and is expected as INFO, like GLib's INFO.
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "debug noise");
    g_log("Gtk", G_LOG_LEVEL_INFO, "info from gtk");
  });
  EXPECT_THAT(out, HasSubstr(" WARN Gtk: theme Adwaita missing\n"));
  EXPECT_THAT(out, HasSubstr(" INFO GLib-GIO: a message\n"));
  EXPECT_THAT(out, HasSubstr(" INFO Gtk: info from gtk\n"));
  EXPECT_THAT(out, Not(HasSubstr("debug noise")));
}

}  // namespace
}  // namespace varnel_gui
