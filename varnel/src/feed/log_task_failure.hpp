#pragma once
// Completion of a detached feed task: a failure is logged, never thrown.

#include <exception>
#include <string>

#include "varnel/ibkr/log.hpp"

namespace varnel::feed::detail {

struct LogTaskFailure {
  std::string what;
  void operator()(const std::exception_ptr& failure) const {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      ibkr::logger()->error("{} failed: {}", what, e.what());
    }
  }
};

}  // namespace varnel::feed::detail
