// Second launches under load and hostile input at the handoff edge, under
// Wine. The end-to-end test executable (the shipped entry over the stand-in
// engine runtime) runs as real processes; every navigation it asks of the
// engine is a "navigate <address>" line of its record, so a redeem request
// lost, doubled or out of order shows there.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "shell/facilities/single_instance/payload.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "test_process.h"

namespace quenfold::shell::win32 {
namespace {

using namespace std::string_literals;
using testing::wait_for_main_window;

constexpr int kInARow = 200;
constexpr int kAtOnce = 20;
constexpr DWORD kExitWait = 30000;
// A second launch waits at most 10 s for its message to be answered; a
// message that takes longer is a hang.
constexpr UINT kSendWait = 15000;
// Wine copies a message's data onto the receiving thread's stack; the main
// thread's 1 MiB reserve leaves room for about 1,030,000 bytes, and a larger
// message ends the receiving process. The hostile messages stay below that.
constexpr std::size_t kLargeMessage = std::size_t{960} * 1024;

std::string redeem_navigation(std::string_view code) {
  return "navigate " + config::service_origin() + std::string(config::kRedeemPath) +
         "?code=" + std::string(code);
}

std::wstring deep_link(std::wstring_view code) {
  return L"quenfold://sign-in?code=" + std::wstring(code);
}

// Every main window of the program, with its process.
std::vector<std::pair<HWND, DWORD>> main_windows() {
  std::vector<std::pair<HWND, DWORD>> found;
  const std::wstring title = to_wide(config::kProductName);
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"quenfold-window", title.c_str()));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    found.emplace_back(w, owner);
  }
  return found;
}

HWND handoff_window() {
  const auto names = single_instance::names_for(config::application_identifier());
  return FindWindowW(to_wide(names.window_class).c_str(), to_wide(names.window_title).c_str());
}

// The answer to one handoff message; nullopt when it was not answered in
// time (or could not be sent).
std::optional<LRESULT> send_handoff(HWND to, ULONG_PTR form,
                                    const std::optional<std::string>& payload) {
  return testing::send_data(to, form, payload, SMTO_NORMAL | SMTO_ABORTIFHUNG, kSendWait);
}

// The payload a second launch with `args` sends.
std::string launch_payload(const std::vector<std::string>& args) {
  std::vector<std::string> all{"C:\\q.exe"};
  all.insert(all.end(), args.begin(), args.end());
  return single_instance::encode_payload("C:\\", all);
}

class WineLaunches : public testing::program_test {
 protected:
  WineLaunches() : program_test(L"quenfold-wine-reliability-record.txt") {}

  testing::process& launch(const std::vector<std::wstring>& args, DWORD flags = 0) {
    return program_test::launch(args, testing::kProgram, flags);
  }

  // A first instance started with a deep link: ready once the link has been
  // redeemed, which the start-up routine does after it listens for more.
  testing::process& first_instance(const std::wstring& code) {
    auto& first = launch({deep_link(code)});
    EXPECT_NE(wait_for_main_window(first.pid, kExitWait), nullptr);
    EXPECT_TRUE(wait_for_navigations(1)) << "the first instance's own deep link";
    return first;
  }

  // The redeem navigations in the record (the start address's is none).
  std::vector<std::string> navigations() const { return record(redeem_navigation("")); }

  // Those after the first `before`.
  std::vector<std::string> navigations_since(std::size_t before) const {
    const auto all = navigations();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
  }

  bool wait_for_navigations(std::size_t count) const {
    return wait_for(redeem_navigation(""), count, kExitWait);
  }
};

// The redeem navigations of `codes`, in order.
std::vector<std::string> redeems_of(const std::vector<std::string>& codes) {
  std::vector<std::string> expected;
  expected.reserve(codes.size());
  for (const auto& code : codes)
    expected.push_back(redeem_navigation(code));
  return expected;
}

TEST_F(WineLaunches, SecondLaunchesInARowAreEachRedeemedOnceInLaunchOrder) {
  auto& first = first_instance(L"first");
  std::vector<std::string> expected{redeem_navigation("first")};
  for (int i = 0; i < kInARow; ++i) {
    const std::wstring code = L"seq" + std::to_wstring(i);
    ASSERT_EQ(launch({deep_link(code)}).wait(kExitWait), 0) << "launch " << i;
    expected.push_back(redeem_navigation(to_utf8(code)));
  }
  // Each second launch ends only after its message has been handled, so the
  // record is complete now.
  const auto got = navigations();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(first.wait(0), -1);
  EXPECT_EQ(main_windows().size(), 1u);
}

// The first instance answers handoff messages while it waits for the web
// engine, before the setup hook listens for new links: those launches must be
// held and handled after the command line's link, not lost.
TEST_F(WineLaunches, LaunchesAtOnceMakeOneFirstInstanceAndRedeemEveryCodeOnce) {
  ASSERT_EQ(handoff_window(), nullptr) << "an instance is running already";
  std::vector<testing::process*> burst;
  std::vector<std::string> expected;
  for (int i = 0; i < kAtOnce; ++i) {
    const std::wstring code = L"par" + std::to_wstring(i);
    burst.push_back(&launch({deep_link(code)}, CREATE_SUSPENDED));
    expected.push_back(redeem_navigation(to_utf8(code)));
  }
  for (auto* p : burst) {
    ASSERT_TRUE(p->thread);
    ResumeThread(p->thread.get());
  }

  // All but one end with status 0; the one left is the first instance and
  // owns the only main window.
  const ULONGLONG until = GetTickCount64() + 60000;
  std::vector<testing::process*> running = burst;
  while (running.size() > 1 && GetTickCount64() < until) {
    std::erase_if(running, [](const testing::process* p) { return p->wait(0) != -1; });
    Sleep(50);
  }
  ASSERT_EQ(running.size(), 1u);
  for (const auto* p : burst) {
    if (p != running[0]) {
      EXPECT_EQ(p->wait(0), 0) << "process " << p->pid;
    }
  }
  ASSERT_NE(wait_for_main_window(running[0]->pid, kExitWait), nullptr);
  const auto windows = main_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].second, running[0]->pid);

  // A last message, answered only after the first instance has handled all
  // before it, closes the record.
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);
  ASSERT_EQ(send_handoff(handoff, single_instance::kNulSeparatedForm,
                         launch_payload({"quenfold://sign-in?code=last"})),
            TRUE);
  auto got = navigations();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), redeem_navigation("last"));
  got.pop_back();
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> lost;
  std::vector<std::string> extra;
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                      std::back_inserter(lost));
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(lost.empty() && extra.empty())
      << lost.size() << " lost, " << extra.size()
      << " doubled or foreign; lost: " << ::testing::PrintToString(lost)
      << "; extra: " << ::testing::PrintToString(extra);
}

TEST_F(WineLaunches, MalformedHandoffMessagesAreAnsweredAndDecodedByTheirFormOrIgnored) {
  const HWND main = wait_for_main_window(first_instance(L"first").pid, kExitWait);
  ASSERT_NE(main, nullptr);
  const HWND handoff = handoff_window();
  ASSERT_NE(handoff, nullptr);

  constexpr ULONG_PTR kNul = single_instance::kNulSeparatedForm;
  constexpr ULONG_PTR kBar = single_instance::kBarSeparatedForm;
  const std::string valid = launch_payload({"quenfold://x?code=other-form"});
  const std::string large(kLargeMessage, '\0');
  const std::string big_code(kLargeMessage - 64, 'H');
  const std::wstring wide = L"C:\\\0C:\\q.exe\0quenfold://x?code=wide"s;
  struct row {
    const char* what;
    ULONG_PTR form;
    std::optional<std::string> payload;  // nullopt: no data pointer at all
    bool forward;                        // the main window comes forward
    std::vector<std::string> codes;      // redeemed, in order
  };
  const std::vector<row> rows = {
      {"no data pointer", kNul, std::nullopt, true, {}},
      {"an empty payload", kNul, "", true, {}},
      {"a single separator", kNul, "\0"s, true, {}},
      {"three bytes", kNul, "a\0b"s, true, {}},
      {"no separator", kNul, "quenfold://x?code=nosep", true, {}},
      {"no separator, bar form", kBar, "quenfold://x?code=nosep", true, {}},
      {"a last, empty argument", kNul, launch_payload({"quenfold://x?code=two", ""}), true, {}},
      {"UTF-16 text",
       kNul,
       std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)),
       true,
       {}},
      {"the bar form ends at its first NUL",
       kBar,
       "C:\\|C:\\q.exe|quenfold://x?code=cut\0|x"s,
       true,
       {"cut"}},
      {"an odd size ending inside a UTF-8 sequence",
       kNul,
       launch_payload({"quenfold://x?code=odd"}) + "\xE2\x82",
       true,
       {"odd%EF%BF%BD"}},
      {"invalid UTF-8 in the code",
       kNul,
       launch_payload({"quenfold://x?code=\xFF\xFE-bad"}),
       true,
       {"%EF%BF%BD%EF%BF%BD-bad"}},
      {"an overlong NUL is no separator",
       kNul,
       launch_payload({"quenfold://x?code=a"}) + "\xC0\x80",
       true,
       {"a%EF%BF%BD%EF%BF%BD"}},
      {"invalid UTF-8 in the scheme",
       kNul,
       launch_payload({"quen\xFF"
                       "fold://x?code=s"}),
       true,
       {}},
      {"960 KiB of separators", kNul, large, true, {}},
      {"960 KiB of invalid UTF-8", kNul, std::string(large.size(), '\xFF'), true, {}},
      {"a code of almost 960 KiB",
       kNul,
       launch_payload({"quenfold://x?code=" + big_code}),
       true,
       {big_code}},
      {"form 0", 0, valid, false, {}},
      {"form 1541", kBar - 1, valid, false, {}},
      {"form 1544", kNul + 1, valid, false, {}},
      {"form 1543 above 32 bits", kNul + (ULONG_PTR{1} << 32), valid, false, {}},
      {"a valid launch after the rest",
       kNul,
       launch_payload({"quenfold://x?code=after"}),
       true,
       {"after"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::size_t before = navigations().size();
    ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(main));
    EXPECT_EQ(send_handoff(handoff, r.form, r.payload), TRUE);
    EXPECT_EQ(IsIconic(main) == FALSE, r.forward);
    EXPECT_EQ(navigations_since(before), redeems_of(r.codes));
    ASSERT_EQ(handoff_window(), handoff) << "the first instance is gone";
  }
}

TEST_F(WineLaunches, ArgumentsThatAreNotUtf16OrVeryLongAreConvertedOrIgnored) {
  // The first instance's own command line: one argument of 1 MiB with a lone
  // surrogate. A command line holds at most 32767 characters, so the process
  // starts with the front part of it, and redeems that.
  first_instance(L"first\xD800" + std::wstring(std::size_t{1} << 20, L'F'));
  const auto own = navigations();
  ASSERT_EQ(own.size(), 1u);
  const std::string front = redeem_navigation("first%EF%BF%BD");
  EXPECT_TRUE(own[0].starts_with(front)) << own[0].substr(0, 100);
  EXPECT_GT(own[0].size(), front.size() + 30000);
  EXPECT_EQ(own[0].find_first_not_of('F', front.size()), std::string::npos);

  const std::wstring long_code(32000, L'L');
  const std::vector<std::wstring> mebibyte(8, std::wstring(std::size_t{128} * 1024, L'x'));
  struct row {
    const char* what;
    std::vector<std::wstring> args;
    std::vector<std::string> codes;  // redeemed
  };
  const std::vector<row> rows = {
      {"a lone high surrogate", {deep_link(L"\xD83D-hi")}, {"%EF%BF%BD-hi"}},
      {"a lone low surrogate", {deep_link(L"\xDE00-lo")}, {"%EF%BF%BD-lo"}},
      {"a reversed pair", {deep_link(L"\xDE00\xD83D")}, {"%EF%BF%BD%EF%BF%BD"}},
      {"a lone surrogate at the end", {deep_link(L"end\xDBFF")}, {"end%EF%BF%BD"}},
      {"a pair, for comparison", {deep_link(L"\xD83D\xDE00")}, {"%F0%9F%98%80"}},
      {"a lone surrogate beside the link", {L"\xDC00", deep_link(L"two")}, {}},
      {"a code of 32000 characters", {deep_link(long_code)}, {to_utf8(long_code)}},
      {"1 MiB of arguments", mebibyte, {}},
      {"1 MiB of arguments after the link",
       [&] {
         auto args = mebibyte;
         args.insert(args.begin(), deep_link(L"before-mebibyte"));
         return args;
       }(),
       {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::size_t before = navigations().size();
    EXPECT_EQ(launch(r.args).wait(kExitWait), 0);
    EXPECT_EQ(navigations_since(before), redeems_of(r.codes));
  }
}

}  // namespace
}  // namespace quenfold::shell::win32
