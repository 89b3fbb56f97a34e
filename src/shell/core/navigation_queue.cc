#include "shell/core/navigation_queue.h"

#include <algorithm>
#include <utility>

namespace quenfold::shell {

navigation_queue::navigation_queue(std::string home, isolation how)
    : m_home(std::move(home)), m_isolation(how) {}

std::optional<navigation_queue::action> navigation_queue::initial(std::string address) {
  return issue({std::move(address), stage::ordinary});
}

std::optional<navigation_queue::action> navigation_queue::navigate(std::string address) {
  if (!is_one_shot(address)) {
    m_one_shot.push_back(address);
    if (m_one_shot.size() > kRemembered)
      m_one_shot.pop_front();
  }
  m_waiting.push_back(std::move(address));
  if (busy())
    return std::nullopt;
  return next();
}

std::optional<navigation_queue::action> navigation_queue::load(std::string address) {
  if (busy())
    return std::nullopt;
  return issue({std::move(address), stage::ordinary});
}

std::optional<navigation_queue::action> navigation_queue::started(std::string_view address) {
  if (m_current && m_current->step == stage::blank && address != kBlank)
    return std::nullopt;  // the page's own load, not yet ours
  if (m_current && m_current->phase == load_phase::issued)
    m_current->phase = load_phase::provisional;
  return std::nullopt;
}

std::optional<navigation_queue::action> navigation_queue::committed(std::string_view address) {
  if (m_current && m_current->step == stage::blank && address != kBlank) {
    // The page navigated in place of our empty document: the one-shot
    // address has not been requested yet, and that page could stop it.
    return go_fresh();
  }
  if (!m_current || m_current->phase != load_phase::provisional)
    return std::nullopt;
  if (m_current->step == stage::blank) {
    // The page is gone; nothing of it can cancel the load that follows.
    return issue({std::move(m_current->address), stage::target});
  }
  return finish();
}

std::optional<navigation_queue::action> navigation_queue::failed() {
  // A failure before the engine started the load is not ours: the end of a
  // replaced web process reports the load it cut off. A load that never
  // starts is caught by the time-out.
  if (!m_current || m_current->phase != load_phase::provisional)
    return std::nullopt;
  if (m_current->step == stage::blank) {
    // The page cancelled our empty document (or its load failed): the
    // one-shot address has not been requested yet.
    return go_fresh();
  }
  // Requested once; never again, whatever became of it.
  return finish();
}

std::optional<navigation_queue::action> navigation_queue::crashed() {
  if (!m_current)
    return std::nullopt;
  if (m_current->step == stage::blank)
    return go_fresh();
  return finish();
}

std::optional<navigation_queue::action> navigation_queue::refused() {
  if (!m_current)
    return std::nullopt;
  return finish();
}

void navigation_queue::dialog_opened() {
  m_dialog_open = true;
}

std::optional<navigation_queue::action> navigation_queue::dialog_answered(bool leave) {
  m_dialog_open = false;
  if (leave || !m_current || m_current->phase != load_phase::issued)
    return std::nullopt;
  // The user stays on the page: this load is dropped, the next one goes.
  return finish();
}

std::optional<navigation_queue::action> navigation_queue::timed_out() {
  if (!waiting_for_start())
    return std::nullopt;
  switch (m_current->step) {
    case stage::blank:
    case stage::target:
      // Not started, so not requested: a fresh process has no page to stop it.
      if (m_isolation == isolation::empty_document)
        return go_fresh();
      break;
    case stage::fresh:
    case stage::ordinary:
      break;
  }
  return finish();
}

std::string navigation_queue::recovery_address(std::string_view address) const {
  if (address.empty() || address == kBlank || is_one_shot(address))
    return m_home;
  return std::string(address);
}

bool navigation_queue::is_one_shot(std::string_view address) const {
  return std::find(m_one_shot.begin(), m_one_shot.end(), address) != m_one_shot.end();
}

std::optional<navigation_queue::action> navigation_queue::next() {
  if (m_waiting.empty())
    return std::nullopt;
  std::string address = std::move(m_waiting.front());
  m_waiting.pop_front();
  return issue({std::move(address),
                m_isolation == isolation::empty_document ? stage::blank : stage::target});
}

std::optional<navigation_queue::action> navigation_queue::issue(item it) {
  m_current = std::move(it);
  m_current->phase = load_phase::issued;
  m_dialog_open = false;
  switch (m_current->step) {
    case stage::blank:
      return action{action_kind::load_blank, {}};
    case stage::fresh:
      return action{action_kind::load_fresh_process, m_current->address};
    case stage::ordinary:
    case stage::target:
      break;
  }
  return action{action_kind::load, m_current->address};
}

std::optional<navigation_queue::action> navigation_queue::finish() {
  m_current.reset();
  m_dialog_open = false;
  return next();
}

std::optional<navigation_queue::action> navigation_queue::go_fresh() {
  std::string address = std::move(m_current->address);
  return issue({std::move(address), stage::fresh});
}

}  // namespace quenfold::shell
