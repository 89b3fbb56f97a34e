// What a bridge call was answered: success or refusal, and the payload.
#pragma once

#include <ostream>
#include <string>

namespace quenfold::testing {

struct bridge_reply {
  bool ok = false;
  std::string payload;
  bool operator==(const bridge_reply&) const = default;
};

// Shown by googletest when an expectation fails (long payloads cut short).
inline void PrintTo(const bridge_reply& r, std::ostream* os) {
  *os << (r.ok ? "ok " : "refused ") << r.payload.substr(0, 200);
}

}  // namespace quenfold::testing
