#include "lib/deep_link_handler.h"

#include <string>

#include "config/config.h"
#include "web/form_urlencoded.h"

namespace quenfold {

std::optional<web::url> redeem_address_for(const web::url& link) {
  if (link.scheme() != config::kDeepLinkScheme)
    return std::nullopt;
  const auto query = link.query();
  if (!query || query->empty())
    return std::nullopt;
  // Only the first "code" pair counts; later pairs are not looked at.
  std::optional<std::string> code;
  for (auto& [name, value] : web::parse_form_urlencoded(*query)) {
    if (name == "code") {
      code = std::move(value);
      break;
    }
  }
  if (!code)
    return std::nullopt;
  auto redeem = web::parse(config::service_origin() + std::string(config::kRedeemPath));
  if (!redeem)
    return std::nullopt;
  web::url address = std::move(redeem).value();
  address.set_query("code=" + web::serialize_form_urlencoded_bytes(*code));
  return address;
}

void handle_deep_link(shell::app& application, const web::url& link) {
  const auto address = redeem_address_for(link);
  if (!address)
    return;
  shell::window* main = application.find_window(config::kMainWindowLabel);
  if (main == nullptr)
    return;
  // Each step is attempted whatever became of the one before; errors are
  // dropped without a trace.
  (void)main->navigate(*address);
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace quenfold
