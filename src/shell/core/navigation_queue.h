// The order of a window's top-level loads, without the engine: what to load
// next when the engine reports on the load before. Addresses given to
// navigate() (a sign-in redeem, for one) are one-shot: each is requested
// exactly once, in the order given, and never again by the program (not by a
// reload, a crash recovery, a retry or a step back or forward).
//
// With `isolation::empty_document` a one-shot load is never issued from the
// page's own document: the page could cancel it (window.stop(), a navigation
// of its own) after the request left. It first replaces the page with an
// empty document of ours (the page's beforeunload handler still runs, and the
// user may stay), then loads the address from there. When the page cancels
// the empty document's load, or the engine reports nothing within the
// time-out, the address is loaded in a fresh web process, where no page can
// reach it. With `isolation::none` (an engine that ends no web process on
// request) a one-shot address is loaded directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quenfold::shell {

struct navigation_timeouts {
  // How long an issued load may go without the engine starting it (and
  // without a beforeunload dialog waiting for the user).
  static constexpr std::chrono::milliseconds kStart{3000};
  // How long a started load may go without its document committing or the
  // load failing (a service that takes the request and never answers).
  static constexpr std::chrono::milliseconds kSettle{30000};

  std::chrono::milliseconds start = kStart;
  std::chrono::milliseconds settle = kSettle;

  // The defaults, or both bounds from QUENFOLD_TEST_NAVIGATION_TIMEOUT_MS
  // (milliseconds, 100 to 30000) where a test sets it; nothing else does.
  static navigation_timeouts from_environment();
};

class navigation_queue {
 public:
  // The one-shot addresses remembered for recovery decisions.
  static constexpr std::size_t kRemembered = 64;

  enum class action_kind {
    load,                // load `address` in the web view
    load_blank,          // replace the page with our empty document
    load_fresh_process,  // end the web process, then load `address`
    // stop the load in flight and show our error page, whose "Try again"
    // goes to `address`
    show_stalled_page,
  };
  struct action {
    action_kind kind;
    std::string address;
    friend bool operator==(const action&, const action&) = default;
  };

  enum class isolation { empty_document, none };

  // `home` is the window's own first address: where recovery goes instead of
  // a one-shot address.
  explicit navigation_queue(std::string home, isolation how = isolation::empty_document,
                            navigation_timeouts limits = navigation_timeouts());

  // The window's first load (an ordinary load, not one-shot).
  std::optional<action> initial(std::string address);
  // A one-shot address from navigate(); queued behind the load in flight.
  std::optional<action> navigate(std::string address);
  // An ordinary load asked by the program (a reload key, say); dropped while
  // a load is in flight.
  std::optional<action> load(std::string address);

  // The engine's decision on a top-level navigation to `address`, before it
  // starts. A one-shot address is requested only by the queue's own load:
  // any other navigation to it (a reload, a history step, a page's script,
  // a recovery) is refused, and the start address loads instead when the
  // queue has nothing of its own under way.
  struct decision {
    bool allow = true;
    std::optional<action> instead;
  };
  decision decide(std::string_view address);
  // The user asks for a reload or a history step. It goes when nothing is in
  // flight, or when the load in flight has started (its request left: it is
  // given up, requested once and never again); then a queued one-shot
  // address goes first, in its place. A load issued but not yet started
  // (short, and bounded) keeps the step waiting.
  decision user_step();

  // What the engine reports about the main frame, with the address the view
  // shows then. While our empty document loads, a report of another address
  // is the page's own navigation, which took our document's place.
  std::optional<action> started(std::string_view address);
  std::optional<action> committed(std::string_view address);
  std::optional<action> failed();
  // The web process died (not at our request).
  std::optional<action> crashed();
  // The engine refused the load just issued: it is dropped, the next goes.
  std::optional<action> refused();
  // A beforeunload dialog opened; the user left the page, or stayed on it.
  void dialog_opened();
  std::optional<action> dialog_answered(bool leave);
  // The bound the owner's timer runs now, if any; `id` changes whenever the
  // queue starts waiting anew, so the owner re-arms only then.
  struct deadline {
    std::chrono::milliseconds after;
    std::uint64_t id = 0;
  };
  std::optional<deadline> time_limit() const;
  // The current time_limit() passed: a load never started is dropped (or
  // sent again in a fresh process when it was not requested), one never
  // settled is given up for the next queued load or our error page.
  std::optional<action> timed_out();

  bool busy() const { return m_current.has_value(); }
  bool waiting_for_start() const {
    return m_current && m_current->phase == load_phase::issued && !m_dialog_open;
  }
  // Where reloading or retrying `address` goes: `address` itself, or home
  // when it is one-shot, our empty document or empty.
  std::string recovery_address(std::string_view address) const;
  bool is_one_shot(std::string_view address) const;
  // The load in flight is a one-shot address whose request left.
  bool one_shot_requested() const;
  const std::string& home() const { return m_home; }

  // The address of our empty document as the engine reports it.
  static constexpr std::string_view kBlank = "about:blank";

 private:
  enum class load_phase { issued, provisional };
  enum class stage { ordinary, blank, target, fresh };
  struct item {
    std::string address;
    stage step = stage::ordinary;
    load_phase phase = load_phase::issued;
  };

  std::optional<action> next();
  std::optional<action> issue(item it);
  std::optional<action> finish();
  std::optional<action> go_fresh();

  std::string m_home;
  isolation m_isolation;
  navigation_timeouts m_limits;
  std::uint64_t m_wait_id = 0;  // counts the waits time_limit() reports
  std::optional<item> m_current;
  std::deque<std::string> m_waiting;  // one-shot addresses behind the current load
  std::deque<std::string> m_one_shot;
  bool m_dialog_open = false;
};

}  // namespace quenfold::shell
