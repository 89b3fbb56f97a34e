// UTS #46 through ICU's uidna API, with the system's ICU loaded at run time.
//
// The program links no ICU: one package serves releases that ship different
// ICU majors (each its own soname, libicuuc.so.<major>, whose C functions
// carry the suffix _<major>), and a process that never meets an
// internationalised host never maps ICU at all. The headers give only the
// types, constants and function types; every call goes through a pointer
// resolved from the library that was found.
#include <dlfcn.h>
#include <unicode/uidna.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>

#include "web/idna.h"
#include "web/idna_icu.h"

namespace quenfold::web::detail {

namespace {

struct library_closer {
  void operator()(void* handle) const noexcept { dlclose(handle); }
};
using library_ptr = std::unique_ptr<void, library_closer>;

// The majors scanned, newest first: the oldest has every function used here
// with today's signatures; the newest leaves room for the releases of years
// to come (ICU makes about two a year), and each major not there costs one
// failed dlopen (about 30 us), once a process.
constexpr int kNewestMajor = 89;
constexpr int kOldestMajor = 60;

// Errors UTS #46 reports that the URL Standard switches off: CheckHyphens
// and VerifyDnsLength are false for a non-strict parse.
constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::atomic<std::uint64_t> g_calls{0};

// The library's function `name`, as ICU suffixes it with the major.
template <typename F>
bool resolve(void* library, const char* name, int major, F& out) {
  const std::string versioned = std::string(name) + "_" + std::to_string(major);
  void* symbol = dlsym(library, versioned.c_str());
  out = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

}  // namespace

// The destructor closes the converter before the members go, so the library
// that holds the converter's code is unloaded last.
struct icu_idna::state {
  library_ptr library;
  decltype(&uidna_close) close = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
  UIDNA* converter = nullptr;
  int major = 0;

  state() = default;
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    if (converter != nullptr)
      close(converter);
  }
};

icu_idna::icu_idna() noexcept = default;
icu_idna::icu_idna(icu_idna&&) noexcept = default;
icu_idna& icu_idna::operator=(icu_idna&&) noexcept = default;
icu_idna::~icu_idna() = default;

int icu_idna::major() const noexcept {
  return m_state ? m_state->major : 0;
}

icu_idna icu_idna::load(std::string_view soname, int major) {
  const std::string name(soname);
  auto s = std::make_unique<state>();
  s->library.reset(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!s->library)
    return {};
  decltype(&uidna_openUTS46) open = nullptr;
  if (!resolve(s->library.get(), "uidna_openUTS46", major, open) ||
      !resolve(s->library.get(), "uidna_close", major, s->close) ||
      !resolve(s->library.get(), "uidna_nameToASCII_UTF8", major, s->name_to_ascii))
    return {};
  UErrorCode status = U_ZERO_ERROR;
  s->converter =
      open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status) || s->converter == nullptr)
    return {};
  s->major = major;
  icu_idna out;
  out.m_state = std::move(s);
  return out;
}

icu_idna icu_idna::load_system() {
  for (int major = kNewestMajor; major >= kOldestMajor; --major) {
    icu_idna found = load("libicuuc.so." + std::to_string(major), major);
    if (found.loaded())
      return found;
  }
  return {};
}

std::optional<std::string> icu_idna::to_ascii(std::string_view domain) const {
  if (!m_state || domain.size() > INT32_MAX / 4)
    return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = m_state->name_to_ascii(m_state->converter, domain.data(),
                                             static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && n > 0) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status) || n < 0)
      return std::nullopt;
    if ((info.errors & ~kIgnored) != 0)
      return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  // Loaded at the first internationalised host; one immutable converter for
  // the process (ICU documents UTS46 instances as safe to share between
  // threads), never destroyed: ICU keeps its caches in the library, and a
  // thread converting while the process exits must not find it closed.
  // Without a usable ICU every such host fails to convert.
  static const icu_idna* const kSystem = new icu_idna(icu_idna::load_system());
  return kSystem->to_ascii(domain);
}

std::uint64_t uts46_calls_for_testing() noexcept {
  return g_calls.load(std::memory_order_relaxed);
}

}  // namespace quenfold::web::detail
