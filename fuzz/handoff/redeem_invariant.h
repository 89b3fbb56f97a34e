// What every navigation the sign-in road issues must look like, whatever its
// input: https on the www host, no port, user or fragment, the redeem path,
// and a query that is exactly one "code" pair in byte-serialised form.
// Failures abort without printing the address: it carries the code.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "web/form_urlencoded.h"
#include "web/url.h"

namespace quenfold::fuzzing {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "redeem invariant broken: %s\n", what);
  std::abort();
}

inline void check_redeem_address(std::string_view href) {
  const auto u = web::parse(href);
  if (!u)
    broken("navigation does not parse");
  if (u->href() != href)
    broken("navigation is not in serialised form");
  if (u->scheme() != "https" || u->host() != config::www_host() || u->port().has_value())
    broken("navigation leaves https on the www host");
  if (!u->username().empty() || !u->password().empty() || u->fragment().has_value())
    broken("navigation carries user information or a fragment");
  if (u->pathname() != config::kRedeemPath)
    broken("navigation is not to the redeem path");
  const auto query = u->query();
  if (!query)
    broken("navigation has no query");
  const auto pairs = web::parse_form_urlencoded(*query);
  if (pairs.size() != 1 || pairs[0].first != "code")
    broken("query is not a single code pair");
  if (*query != "code=" + web::serialize_form_urlencoded_bytes(pairs[0].second))
    broken("code is not byte-serialised");
}

}  // namespace quenfold::fuzzing
