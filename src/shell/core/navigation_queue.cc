#include "shell/core/navigation_queue.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quenfold::shell {

navigation_timeouts navigation_timeouts::from_environment() {
  navigation_timeouts limits;
  const char* text = std::getenv("QUENFOLD_TEST_NAVIGATION_TIMEOUT_MS");
  if (text == nullptr)
    return limits;
  long millis = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, millis);
  if (error != std::errc() || at != end || millis < 100 || millis > kSettle.count())
    return limits;
  limits.start = limits.settle = std::chrono::milliseconds(millis);
  return limits;
}

navigation_queue::navigation_queue(std::string home, isolation how, navigation_timeouts limits)
    : m_home(std::move(home)), m_isolation(how), m_limits(limits) {}

navigation_queue::decision navigation_queue::decide(std::string_view address) {
  if (!is_one_shot(address))
    return {};
  const bool own = m_current && m_current->phase == load_phase::issued &&
                   (m_current->step == stage::target || m_current->step == stage::fresh) &&
                   m_current->address == address;
  if (own)
    return {};
  // A load of the queue's own replaces the page anyway.
  if (busy())
    return {false, std::nullopt};
  return {false, load(m_home)};
}

navigation_queue::decision navigation_queue::user_step() {
  if (!m_current)
    return {};
  if (m_current->phase != load_phase::provisional || m_current->step == stage::blank)
    return {false, std::nullopt};
  m_current.reset();
  m_dialog_open = false;
  if (auto queued = next())
    return {false, std::move(queued)};
  return {};
}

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
  if (m_current && m_current->phase == load_phase::issued) {
    m_current->phase = load_phase::provisional;
    ++m_wait_id;
  }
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

std::optional<navigation_queue::deadline> navigation_queue::time_limit() const {
  if (!m_current || m_dialog_open)
    return std::nullopt;
  return deadline{m_current->phase == load_phase::issued ? m_limits.start : m_limits.settle,
                  m_wait_id};
}

std::optional<navigation_queue::action> navigation_queue::timed_out() {
  if (!m_current || m_dialog_open)
    return std::nullopt;
  if (m_current->phase == load_phase::provisional) {
    // Our empty document never settled: the address was not requested yet.
    if (m_current->step == stage::blank)
      return go_fresh();
    // Requested, never answered: given up (never sent again).
    std::string retry = recovery_address(m_current->address);
    m_current.reset();
    if (auto queued = next())
      return queued;
    return action{action_kind::show_stalled_page, std::move(retry)};
  }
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

bool navigation_queue::one_shot_requested() const {
  return m_current && m_current->phase == load_phase::provisional &&
         (m_current->step == stage::target || m_current->step == stage::fresh);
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
  ++m_wait_id;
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
