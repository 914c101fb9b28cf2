/*
 * Turns a seed into a repeatable sequence using unsigned 64-bit arithmetic that wraps. derive_seed
 * folds a symbol and a stream name into a seed, the constructor spreads it over four state words,
 * and every draw advances that state, so adding or reordering draws changes all later values.
 */
#include "market/rng.hpp"

namespace varnel::sim {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

Rng::Rng(std::uint64_t seed) {
  // splitmix64 advances seed on each call and maps distinct inputs to distinct outputs, so the
  // words can't all be zero, a state the generator would never leave.
  for (auto& word : s_) word = splitmix64(seed);
}

// xoshiro256**
std::uint64_t Rng::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::int64_t Rng::uniform(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
  if (span == 0) return static_cast<std::int64_t>(next());  // the whole 64-bit range
  // Rejection keeps the draw unbiased.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t r;
  // With span 10, limit is UINT64_MAX - 5, a multiple of 10: the six highest values are redrawn.
  do {
    r = next();
  } while (r >= limit);
  return lo + static_cast<std::int64_t>(r % span);
}

double Rng::unit() {
  // Keeps 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53.
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

std::uint64_t derive_seed(std::uint64_t seed, std::string_view symbol, std::string_view stream) {
  std::uint64_t x = seed ^ fnv1a(symbol);
  std::uint64_t mixed = splitmix64(x);
  // Mixing between the two hashes keeps a symbol equal to the stream name from cancelling out.
  x = mixed ^ fnv1a(stream);
  return splitmix64(x);
}

}  // namespace varnel::sim
