#pragma once
// A small seeded generator whose sequence is the same on every platform and standard library
// (std::*_distribution is not), so a seed names one market.

#include <cstdint>
#include <string_view>

namespace varnel::sim {

class Rng {
 public:
  explicit Rng(std::uint64_t seed);

  std::uint64_t next();
  // Uniform in [lo, hi]; lo <= hi.
  std::int64_t uniform(std::int64_t lo, std::int64_t hi);
  // Uniform in [0, 1).
  double unit();
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t s_[4];
};

// Seed of one named stream of one symbol, derived from the global seed.
std::uint64_t derive_seed(std::uint64_t seed, std::string_view symbol, std::string_view stream);

}  // namespace varnel::sim
