#pragma once
// Deterministic random numbers for the simulator: the same seed gives the same flight on every
// machine and for any number of threads. Pixel noise is a pure function of (key, pixel index), so
// rows can be rendered in any order.

#include <cmath>
#include <cstdint>
#include <numbers>

namespace radcal::sim {

inline std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline std::uint64_t mix_key(std::uint64_t a, std::uint64_t b) {
  return splitmix64(a ^ splitmix64(b + 0x632BE59BD9B4E019ull));
}

// Uniform in (0, 1), never 0.
inline double unit_from_bits(std::uint64_t bits) {
  return (static_cast<double>(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// Standard normal number belonging to (key, index).
inline double hashed_normal(std::uint64_t key, std::uint64_t index) {
  const std::uint64_t h = mix_key(key, index);
  const double u1 = unit_from_bits(h);
  const double u2 = unit_from_bits(splitmix64(h));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// A sequential stream, for drawing the few numbers that describe a scene or a flight.
class Random {
 public:
  Random(std::uint64_t seed, std::uint64_t stream) : state_(mix_key(seed, stream)) {}
  std::uint64_t next() { return splitmix64(state_++); }
  double uniform() { return unit_from_bits(next()); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  double normal() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }
  int index(int count) { return static_cast<int>(next() % static_cast<std::uint64_t>(count)); }

 private:
  std::uint64_t state_;
};

}  // namespace radcal::sim
