// The owner of one event handler registration on an engine object: it holds
// the object and the token that add_<Event> gave, and calls the matching
// remove_<Event> once when it goes, so no handler outlives what it serves.
#pragma once

#include <windows.h>

#include <EventToken.h>

#include <utility>

#include "shell/base/owner.h"
#include "shell/win32/owned.h"

namespace quenfold::shell::win32 {

// What an event registration is removed through: the engine object and its
// remove_<Event> method, chosen per event at run time so that the owners of
// every event of one object share a type.
template <class Source>
struct event_source {
  using remove_fn = HRESULT (STDMETHODCALLTYPE Source::*)(EventRegistrationToken);
  com_ptr<Source> object;
  remove_fn remove = nullptr;
  explicit operator bool() const noexcept { return static_cast<bool>(object) && remove != nullptr; }
};

template <class Source>
void remove_event(event_source<Source>& source, EventRegistrationToken token) noexcept {
  (source.object.get()->*source.remove)(token);
}

template <class Source>
using unique_event_token =
    unique_token<event_source<Source>, EventRegistrationToken, &remove_event<Source>>;

// Registers `handler` through `add` and returns the owner that removes it
// through `remove`; empty, with the failure in `*hr`, when `add` fails.
template <class Source, class Handler>
unique_event_token<Source> add_event(
    const com_ptr<Source>& source,
    HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
    typename event_source<Source>::remove_fn remove, Handler* handler, HRESULT* hr) {
  EventRegistrationToken token{};
  *hr = (source.get()->*add)(handler, &token);
  if (FAILED(*hr))
    return {};
  return unique_event_token<Source>(event_source<Source>{source, remove}, token);
}

}  // namespace quenfold::shell::win32
