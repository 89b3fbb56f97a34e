// UTS #46 through ICU's uidna API.
#include <unicode/uidna.h>

#include <atomic>
#include <climits>
#include <memory>

#include "web/idna.h"

namespace quenfold::web::detail {
namespace {

struct uidna_closer {
  void operator()(UIDNA* p) const noexcept { uidna_close(p); }
};
using uidna_ptr = std::unique_ptr<UIDNA, uidna_closer>;

std::atomic<std::uint64_t> g_calls{0};

// One immutable converter for the process; ICU documents UTS46 instances as
// safe to share between threads.
const UIDNA* converter() {
  static const uidna_ptr kInstance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) {
      if (p != nullptr)
        uidna_close(p);
      return uidna_ptr{};
    }
    return uidna_ptr{p};
  }();
  return kInstance.get();
}

// Errors UTS #46 reports that the URL Standard switches off: CheckHyphens
// and VerifyDnsLength are false for a non-strict parse.
constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  const UIDNA* idna = converter();
  if (idna == nullptr || domain.size() > INT32_MAX / 4)
    return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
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

std::uint64_t uts46_calls_for_testing() noexcept {
  return g_calls.load(std::memory_order_relaxed);
}

}  // namespace quenfold::web::detail
