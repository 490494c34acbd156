#include "src/main/title.h"

#include <array>
#include <optional>

#include "platform/base/env.h"
#include "platform/base/text.h"

namespace shell {

namespace {

constexpr std::array<std::string_view, 5> kPersianCodes = {"fa", "fas", "per", "pes", "prs"};

bool is_c_locale(std::string_view locale) {
    return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// The first piece of a ":"-separated list that is not blank, trimmed.
std::optional<std::string> first_language_entry(std::string_view list) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        size_t end = colon == std::string_view::npos ? list.size() : colon;
        std::string piece = base::trim_text(list.substr(start, end - start));
        if (!piece.empty()) return piece;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

}  // namespace

bool is_persian_tag(std::string_view tag) {
    std::string trimmed = base::trim_text(tag);
    if (trimmed.empty()) return false;
    size_t cut = trimmed.find_first_of("-.@_");
    std::string primary = base::ascii_lower(std::string_view(trimmed).substr(0, cut));
    for (std::string_view code : kPersianCodes)
        if (primary == code) return true;
    return false;
}

std::string localized_title() {
    auto language = base::read_env_var("LANGUAGE");
    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = base::read_env_var(name);
        if (!value) continue;
        std::string trimmed = base::trim_text(*value);
        if (!trimmed.empty()) {
            locale = std::move(trimmed);
            break;
        }
    }
    if (!locale || is_c_locale(*locale)) return std::string(kEnglishTitle);

    std::string tag = *locale;
    if (language) {
        if (auto entry = first_language_entry(base::trim_text(*language))) tag = std::move(*entry);
    }
    return std::string(is_persian_tag(tag) ? kPersianTitle : kEnglishTitle);
}

}  // namespace shell
