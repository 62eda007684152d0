// The command line's messages in the user's language and character set:
// English in the code, translations from the message catalogue "vellumo"
// (po/LANG.po, built into LANG/LC_MESSAGES/vellumo.mo), converted by gettext
// to the character set of the user's locale. The window keeps texts of its
// own and does not use this.
//
// A new message: its English text inside _() where it is used, with printf
// conversions for what varies, formatted by Format and shown by Say:
//     Say(Format(_("cannot read %s: %s"), QuoteName(path).c_str(), reason));
// A text kept in a table is marked with N_() and translated with _() where
// it is shown. Then give it its Russian in po/ru.po: the po check among the
// tests fails while a message of the code has no translation there.
// This header defines the macros _ and N_: include it in .cpp files only.
#pragma once

#include <string>
#include <string_view>

namespace vellumo::cli {

inline constexpr const char *kTextDomain = "vellumo";

// The translation of `english`, or `english` itself.
__attribute__((format_arg(1))) const char *Translate(const char *english);

// printf into a string.
__attribute__((format(printf, 1, 2))) std::string Format(const char *format, ...);

// The locale of the environment for everything (LC_ALL), so that the
// system's reasons come in the same language and character set as ours, and
// the catalogue looked for in `localeDir` (empty: gettext's default place).
void InitMessages(const std::string &localeDir);

// A name (a file's, an option's) as GNU tools show it in a message: between
// the locale's quotation marks, with characters the locale cannot show
// (control characters, invalid bytes) written as backslash escapes, so that
// no byte of a name reaches the terminal as a command.
std::string QuoteName(std::string_view name);

// "vellumo: " and the message on standard error, as one line.
void Say(std::string_view message);

}  // namespace vellumo::cli

#define _(english) ::vellumo::cli::Translate(english)
#define N_(english) english
