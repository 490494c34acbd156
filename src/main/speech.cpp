#include "src/main/speech.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/process.h"

namespace shell {

namespace {

constexpr const char kSpeechProgram[] = "spd-say";
constexpr size_t kMaxSpokenChars = 400;

// The availability memo. Only the main thread reads or writes it, so plain
// flags serve.
bool g_tts_probed = false;
bool g_tts_available = false;

void cancel_speech() {
    // Whatever the cancel run does, the caller goes on.
    (void)os::run_and_wait(kSpeechProgram, {"-C"}, os::Output::Inherit);
}

}  // namespace

std::optional<std::string> tts_backend() {
    auto st = os::run_and_wait("which", {kSpeechProgram}, os::Output::Discard);
    if (st && st->exited_with(0)) return std::string(kSpeechProgram);
    return std::nullopt;
}

bool tts_available() {
    if (!g_tts_probed) {
        g_tts_available = tts_backend().has_value();
        g_tts_probed = true;
    }
    return g_tts_available;
}

void tts_stop() {
    if (tts_backend()) cancel_speech();
}

base::Result<void> tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate) {
    auto program = tts_backend();
    if (!program) return base::Error{"no tts backend"};

    std::string spoken = base::first_code_points(text, kMaxSpokenChars);
    if (base::is_blank(spoken)) return base::success();

    cancel_speech();

    std::vector<std::string> args{"-r", speech_rate_arg(rate)};
    if (lang) {
        args.push_back("-l");
        args.push_back(speech_lang_arg(*lang));
    }
    // The text comes from a page. spd-say reads its options with getopt, so a
    // text that begins with "-" would be taken for options (reading standard
    // input, choosing an output module, ...); "--" ends the options and the
    // text is spoken as it is.
    if (spoken.front() == '-') args.push_back("--");
    args.push_back(std::move(spoken));

    auto started = os::spawn_detached(*program, args, os::Output::Discard);
    if (!started) return started.error();
    return base::success();
}

std::string speech_rate_arg(float rate) {
    if (std::isnan(rate)) rate = 1.0f;
    rate = std::clamp(rate, 0.1f, 2.0f);
    float scaled = (rate - 1.0f) * 100.0f;
    long value = std::lround(scaled);  // halves away from zero
    value = std::clamp(value, -100L, 100L);
    return std::to_string(value);
}

std::string speech_lang_arg(std::string_view lang) {
    std::string_view code = lang.substr(0, lang.find_first_of("-_"));
    // spd-say hands its arguments to the speech server line by line, so
    // anything but a plain language code could carry commands of its own
    // (a line break and "SET all RATE 100"): that gives no language.
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    }
    return std::string(code);
}

}  // namespace shell
