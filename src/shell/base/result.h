// Error values of the window shell. Nothing in the core throws across an OS
// callback; fallible operations return result<T>.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quenfold::shell {

struct error {
  std::string message;
  // A fatal start-up error is reported by its own text, without the
  // "error encountered during setup hook" framing.
  bool fatal = false;
};

template <class T>
using result = tl::expected<T, error>;

inline tl::unexpected<error> fail(std::string message) {
  return tl::unexpected<error>(error{std::move(message)});
}

inline tl::unexpected<error> fail_fatal(std::string message) {
  return tl::unexpected<error>(error{std::move(message), true});
}

}  // namespace quenfold::shell
