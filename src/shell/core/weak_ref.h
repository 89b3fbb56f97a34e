// Weak references to an object that callbacks may outlive: the object owns a
// weak_anchor, hands out weak_refs, and every ref reads as null once the
// anchor is invalidated or destroyed. Refs may be copied on any thread; get()
// and invalidate() belong to the thread that owns the object (the main
// thread for the shell), so a non-null get() stays valid for the current task.
#pragma once

#include <memory>

namespace quenfold::shell {

template <class T>
class weak_ref {
 public:
  weak_ref() = default;
  // The object, or nullptr once it is gone.
  T* get() const noexcept {
    const auto target = m_target.lock();
    return target ? *target : nullptr;
  }
  explicit operator bool() const noexcept { return get() != nullptr; }

 private:
  template <class>
  friend class weak_anchor;
  explicit weak_ref(std::weak_ptr<T* const> target) : m_target(std::move(target)) {}
  std::weak_ptr<T* const> m_target;
};

template <class T>
class weak_anchor {
 public:
  explicit weak_anchor(T& owner) : m_target(std::make_shared<T* const>(&owner)) {}
  weak_anchor(const weak_anchor&) = delete;
  weak_anchor& operator=(const weak_anchor&) = delete;
  ~weak_anchor() = default;

  weak_ref<T> ref() const { return weak_ref<T>(m_target); }
  // Every ref handed out reads as null from now on, before the owner goes.
  void invalidate() noexcept { m_target.reset(); }

 private:
  std::shared_ptr<T* const> m_target;
};

}  // namespace quenfold::shell
