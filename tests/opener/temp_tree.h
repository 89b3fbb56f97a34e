// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace quenfold::testing {

class temp_tree {
 public:
  temp_tree() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    m_root = std::filesystem::temp_directory_path() /
             ("quenfold-opener-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(m_root);
    m_root = std::filesystem::canonical(m_root);
  }
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;
  ~temp_tree() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  const std::filesystem::path& root() const { return m_root; }
  std::filesystem::path file(const std::string& relative) const {
    auto p = m_root / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  std::filesystem::path folder(const std::string& relative) const {
    auto p = m_root / relative;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path m_root;
};

// A path as the UTF-8 text a page would send.
inline std::string utf8(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace quenfold::testing
