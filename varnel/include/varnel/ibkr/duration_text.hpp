#pragma once
// A duration as the log and the errors say it: "5 s", "0.3 s".

#include <chrono>
#include <string>

namespace varnel::ibkr {

std::string duration_text(std::chrono::milliseconds duration);

}  // namespace varnel::ibkr
