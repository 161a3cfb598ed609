#pragma once

#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace ftok {

/// The application's title: the program file's name without its directory,
/// cut before its first ".", with every character after the first in lower
/// case ("formula-viewer").
QString ApplicationTitle();

/// Shows a modal error box with the exception's message, an error icon and an
/// OK button, titled with ApplicationTitle(). A full stop is appended to a
/// message whose last character has a higher code than ".".
void ShowException(const std::exception& error);

/// Runs an event handler. Whatever escapes it is shown by ShowException and
/// goes no further: an exception that leaves a slot into Qt's own code is
/// undefined behaviour, so every handler of the viewer is run through here.
template <class Handler>
void HandleEvent(Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(std::runtime_error("unknown exception"));
  }
}

}  // namespace ftok
