#pragma once
// The main window's title from the user's language settings: the package's
// Persian title for a Persian language, else its English title.
//
//   std::string t = shell::localized_title();   // "Marble Cove" or the Persian title
//   shell::is_persian_tag("fa_IR.UTF-8");       // true

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kEnglishTitle = "Marble Cove";
inline constexpr std::string_view kPersianTitle = "\u0645\u0631\u0645\u0631 \u06a9\u0648\u0648";

// Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG once and picks the title. The
// locale is the first of LC_ALL, LC_MESSAGES, LANG that is not blank; the C
// and POSIX locales always give English. Otherwise the first non-blank entry
// of LANGUAGE, or else the locale, decides.
std::string localized_title();

// True when the primary subtag of `tag` (after trimming, up to the first "-",
// ".", "@" or "_", ASCII letters lower-cased) is "fa", "fas", "per", "pes" or
// "prs".
bool is_persian_tag(std::string_view tag);

}  // namespace shell
