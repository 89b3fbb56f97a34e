// Internal (Linux): the system's ICU, loaded at run time for UTS #46.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenfold::web::detail {

// A UTS #46 converter of one loaded ICU common library, with the options
// uts46_to_ascii() documents. Empty (loaded() false) when the library is not
// there or lacks a function; an empty one converts nothing. Owns the library
// handle and the converter.
class icu_idna {
 public:
  icu_idna() noexcept;
  icu_idna(icu_idna&&) noexcept;
  icu_idna& operator=(icu_idna&&) noexcept;
  ~icu_idna();

  // The library `soname`, whose functions carry the suffix _<major>.
  static icu_idna load(std::string_view soname, int major);
  // The newest ICU of the system: libicuuc.so.<major>, majors scanned from
  // newest to oldest.
  static icu_idna load_system();

  bool loaded() const noexcept { return m_state != nullptr; }
  // The ICU major in use; 0 when empty.
  int major() const noexcept;
  // The ASCII domain, or nullopt on a UTS #46 error or when empty.
  std::optional<std::string> to_ascii(std::string_view domain) const;

 private:
  struct state;
  std::unique_ptr<state> m_state;
};

}  // namespace quenfold::web::detail
