#pragma once
// Speech through the desktop's speech service, by its command-line client
// `spd-say`, found through PATH.
//
//   if (shell::tts_available()) shell::tts_speak("salam", "fa-IR", 1.0f);
//   shell::tts_stop();
//
// All of these run on the main thread: they wait for `which` and for the
// cancel run, never for the speaking process itself.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace shell {

// "spd-say" when `which spd-say` succeeds, else nothing. Probes afresh at
// every call.
std::optional<std::string> tts_backend();

// Whether speech is possible. The first call probes and the answer is kept
// for the rest of the process (main thread only).
bool tts_available();

// Cancels any speech still going on and speaks the first 400 characters of
// `text` without waiting. Blank text: success, and nothing is run.
// Errors: "no tts backend", or the system's text when spd-say cannot start.
base::Result<void> tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate);

// Cancels all speech when spd-say can be found; never fails.
void tts_stop();

// spd-say's "-r" value for a rate where 1.0 is normal: -90 .. 100.
std::string speech_rate_arg(float rate);

// spd-say's "-l" value: the language part of a tag ("fa-IR" gives "fa"), or
// the empty text when that part is not ASCII letters only.
std::string speech_lang_arg(std::string_view lang);

}  // namespace shell
