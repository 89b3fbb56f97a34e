// The resolved command access table that the script bridge checks every
// checked call against, and the check itself.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/url.h"
#include "web/url_pattern.h"

namespace quenfold::shell {

// Where a call came from: the local origin, or a remote document's address.
struct call_origin {
  bool local = false;
  std::optional<web::url> remote;  // set when not local
};

struct access_entry {
  bool local = false;                      // origin local ...
  std::optional<web::url_pattern> remote;  // ... or remote with this pattern
  std::vector<std::string> windows;        // glob patterns over window labels
  std::vector<std::string> webviews;       // glob patterns over webview labels
  std::optional<std::string> scope;        // key into command_scopes
};

// The entries that admitted one call, in table order. Up to kInline of them
// are held without allocating (the program's grant has three per command), so
// a check costs no allocation; more spill to the heap.
class access_matches {
 public:
  static constexpr std::size_t kInline = 4;

  void push_back(const access_entry* entry) {
    if (m_size < kInline) {
      m_inline[m_size] = entry;
    } else {
      m_spill.push_back(entry);
    }
    ++m_size;
  }
  std::size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  const access_entry* operator[](std::size_t i) const noexcept {
    return i < kInline ? m_inline[i] : m_spill[i - kInline];
  }

  class iterator {
   public:
    iterator(const access_matches* owner, std::size_t i) noexcept : m_owner(owner), m_i(i) {}
    const access_entry* operator*() const noexcept { return (*m_owner)[m_i]; }
    iterator& operator++() noexcept {
      ++m_i;
      return *this;
    }
    bool operator==(const iterator& other) const noexcept = default;

   private:
    const access_matches* m_owner;
    std::size_t m_i;
  };
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, m_size}; }

 private:
  std::array<const access_entry*, kInline> m_inline{};
  std::vector<const access_entry*> m_spill;
  std::size_t m_size = 0;
};

// Allowed and denied items of one command or group, kept as the JSON the
// permissions define (for the opener: objects with "url" and, optionally,
// application conditions).
struct scope_lists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct access_table {
  std::map<std::string, std::vector<access_entry>, std::less<>> allowed;
  std::map<std::string, std::vector<access_entry>, std::less<>> denied;
  std::map<std::string, scope_lists, std::less<>> command_scopes;
  std::map<std::string, scope_lists, std::less<>> group_scopes;  // by group name

  // The allowed entries for `command` that match the caller, or nullopt when
  // the call is refused (denied, unknown name, or no entry qualifies).
  // Allocates nothing while at most access_matches::kInline entries qualify.
  std::optional<access_matches> check(std::string_view command, std::string_view window_label,
                                      std::string_view webview_label,
                                      const call_origin& origin) const;
  // Whether any allowed entry of any command qualifies for the caller: when
  // none does, every call it makes is refused, whatever its body says.
  bool admits_any(std::string_view window_label, std::string_view webview_label,
                  const call_origin& origin) const;
};

}  // namespace quenfold::shell
