#pragma once
// The English gloss of an error, so that tests check what a message says whatever the language
// the operator reads it in.

#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

// The catalogue's English text of a catalogue error, else the error's own text.
inline std::string english_text(const Error& e) {
  return e.message() != nullptr ? message_text(*e.message(), Language::english) : e.what();
}

}  // namespace radcal
