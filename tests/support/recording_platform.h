// A recording implementation of the opener's OS interface: remembers every
// request, with the thread it came on, and fails where a test asks it to.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/facilities/opener/platform.h"

namespace quenfold::testing {

// Logs each opener request under one mutex, then looks it up in a table of planned failures and
// returns that failure or success; nothing is really opened. The setters and accessors take no
// lock, so the tables must be filled before requests start and the logs read after they stop.
class recording_platform final : public shell::opener::platform {
 public:
  struct reveal_call {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> items;
  };

  shell::result<void> open_url(std::string_view address) override {
    std::lock_guard lock(m_mutex);
    m_threads.push_back(std::this_thread::get_id());
    // Logged before the failure lookup, so a refused address still appears in opened().
    m_opened.emplace_back(address);
    if (const auto it = m_open_failures.find(std::string(address)); it != m_open_failures.end())
      return shell::fail(it->second);
    return {};
  }

  shell::opener::reveal_result reveal_in_folder(
      const std::filesystem::path& folder, std::span<const std::filesystem::path> items) override {
    std::lock_guard lock(m_mutex);
    m_threads.push_back(std::this_thread::get_id());
    // The items are copied because the span only borrows them from the caller.
    m_revealed.push_back({folder, {items.begin(), items.end()}});
    // The folder alone decides the failure, whatever the items are.
    if (const auto it = m_reveal_failures.find(folder); it != m_reveal_failures.end())
      return tl::unexpected(it->second);
    return {};
  }

  // Set up before the program runs.
  void fail_open(std::string address, std::string message) {
    // emplace keeps the first message if an address is planned twice.
    m_open_failures.emplace(std::move(address), std::move(message));
  }
  void fail_reveal(std::filesystem::path folder, shell::opener::reveal_failure failure) {
    m_reveal_failures.emplace(std::move(folder), std::move(failure));
  }

  // Read after the program has ended.
  const std::vector<std::string>& opened() const { return m_opened; }
  const std::vector<reveal_call>& revealed() const { return m_revealed; }
  // Both kinds of request add here: open, reveal, open gives three ids, but two addresses and one
  // reveal.
  const std::vector<std::thread::id>& threads() const { return m_threads; }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_open_failures;
  std::map<std::filesystem::path, shell::opener::reveal_failure> m_reveal_failures;
  std::vector<std::string> m_opened;
  std::vector<reveal_call> m_revealed;
  std::vector<std::thread::id> m_threads;
};

}  // namespace quenfold::testing
