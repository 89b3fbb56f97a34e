// The OS side of keeping one instance per user: a per-user instance lock and
// a transport that carries a later launch's working directory and arguments
// to the running instance. One implementation per platform:
//
// - Windows: claim() creates the named mutex `names.mutex` asking for initial
//   ownership (ERROR_ALREADY_EXISTS means second; any other outcome, failure
//   included, means first) and, in a first instance, the hidden handoff
//   window of class `names.window_class` and title `names.window_title` on
//   the calling (main) thread; its procedure passes each WM_COPYDATA's dwData
//   and bytes to handoff_sink::on_message(). hand_over() finds that window
//   (40 attempts, 25 ms apart), calls AllowSetForegroundWindow for its owner
//   process, and sends the encode_payload() bytes with dwData 1543
//   (SMTO_NORMAL, 10 s time-out).
// - Linux: claim() asks the session bus for the name `names.identifier`; a
//   name already owned means second, and a bus that is missing or does not
//   answer within a bounded time means first. A first instance receives
//   later launches' command lines on the main loop and passes them to
//   handoff_sink::on_launch(), after putting the launch's activation token
//   into effect. hand_over() forwards the arguments, working directory and
//   the activation token of this launch, waiting at most 10 s.
//
// All members are called on the main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/facilities/single_instance/payload.h"

namespace quenfold::shell::single_instance {

// Receives later launches in the first instance.
class handoff_sink {
 public:
  // A later launch, in arrival order. Called on the main thread, dispatched
  // by the event loop (never from inside claim()), only between claim()
  // returning first and close(). The transport has already made any
  // foreground permission the launch carries take effect, so a focus request
  // made here is honoured.
  virtual void on_launch(const launch& l) = 0;

  // A raw handoff message as a byte transport carries it: `form` is the type
  // tag (the Windows dwData), `payload` the bytes. Decodes it and calls
  // on_launch(); a form other than kNulSeparatedForm or kBarSeparatedForm is
  // ignored. Same calling rules as on_launch().
  void on_message(std::uint64_t form, std::string_view payload);

 protected:
  ~handoff_sink() = default;
};

enum class instance_role : std::uint8_t {
  first,   // this process runs; later launches reach the sink
  second,  // another process runs: call hand_over(), then end with status 0
};

class instance_channel {
 public:
  virtual ~instance_channel() = default;

  // Called once, during start-up, after the event loop exists and before any
  // window. Takes the per-user instance lock named by `names`. For first, the
  // channel keeps its OS objects (lock, receiving end) until close() or its
  // destruction and delivers later launches to `sink`, which stays valid
  // until close(). A failure to take the lock or to set up the receiving end
  // is not an error: the process then runs as an unprotected first instance
  // (later launches may not reach it). Never throws.
  virtual instance_role claim(const object_names& names, handoff_sink& sink) = 0;

  // Second instance only, after claim() returned second. Delivers `l` to the
  // first instance, blocking until it was accepted or the transport gave up
  // (Windows: about 1 s of searching, then at most 10 s of sending). There is
  // no result: an undeliverable launch is lost without a message, and the
  // caller ends the process with status 0 either way. Never throws.
  virtual void hand_over(const launch& l) = 0;

  // Stops delivering: once it returns the sink is never called again and may
  // be destroyed. Releases the lock and the receiving end, so the next launch
  // becomes a first instance. Idempotent; also done by the destructor.
  virtual void close() noexcept = 0;
};

}  // namespace quenfold::shell::single_instance
