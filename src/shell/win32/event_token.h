// The owner of one event handler registration on an engine object: it holds
// the object and the token that add_<Event> gave, and calls the matching
// remove_<Event> once when it goes, so no handler outlives what it serves.
#pragma once

#include <windows.h>

#include <EventToken.h>

#include <utility>

#include "shell/win32/owned.h"

namespace quenfold::shell::win32 {

template <class Source>
class unique_event_token {
 public:
  using remove_fn = HRESULT (STDMETHODCALLTYPE Source::*)(EventRegistrationToken);

  unique_event_token() noexcept = default;
  unique_event_token(com_ptr<Source> source, remove_fn remove,
                     EventRegistrationToken token) noexcept
      : m_source(std::move(source)), m_remove(remove), m_token(token) {}
  unique_event_token(const unique_event_token&) = delete;
  unique_event_token& operator=(const unique_event_token&) = delete;
  unique_event_token(unique_event_token&& other) noexcept
      : m_source(std::move(other.m_source)), m_remove(other.m_remove), m_token(other.m_token) {}
  unique_event_token& operator=(unique_event_token&& other) noexcept {
    if (this != &other) {
      reset();
      m_source = std::move(other.m_source);
      m_remove = other.m_remove;
      m_token = other.m_token;
    }
    return *this;
  }
  ~unique_event_token() { reset(); }

  explicit operator bool() const noexcept { return static_cast<bool>(m_source); }
  void reset() noexcept {
    if (m_source && m_remove != nullptr)
      (m_source.get()->*m_remove)(m_token);
    m_source.reset();
  }

 private:
  com_ptr<Source> m_source;
  remove_fn m_remove = nullptr;
  EventRegistrationToken m_token{};
};

// Registers `handler` through `add` and returns the owner that removes it
// through `remove`; empty, with the failure in `*hr`, when `add` fails.
template <class Source, class Handler>
unique_event_token<Source> add_event(
    const com_ptr<Source>& source,
    HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
    typename unique_event_token<Source>::remove_fn remove, Handler* handler, HRESULT* hr) {
  EventRegistrationToken token{};
  *hr = (source.get()->*add)(handler, &token);
  if (FAILED(*hr))
    return {};
  return unique_event_token<Source>(source, remove, token);
}

}  // namespace quenfold::shell::win32
