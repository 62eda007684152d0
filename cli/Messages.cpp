#include "Messages.h"

#include <langinfo.h>
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace vellumo::cli {

const char *Translate(const char *english) { return dgettext(kTextDomain, english); }

std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

void InitMessages(const std::string &localeDir) {
  std::setlocale(LC_ALL, "");
  if (!localeDir.empty()) bindtextdomain(kTextDomain, localeDir.c_str());
}

namespace {

bool LocaleIsUtf8() {
  const char *codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The opening or closing quotation mark: the translation's, else typographic
// quotes where the locale has them, else the apostrophe.
const char *QuoteMark(bool opening) {
  // TRANSLATORS: the opening quotation mark around a name in a message.
  const char *open = N_("`");
  // TRANSLATORS: the closing quotation mark around a name in a message.
  const char *close = N_("'");
  const char *english = opening ? open : close;
  const char *translated = _(english);
  if (translated != english) return translated;
  if (LocaleIsUtf8()) return opening ? "\u2018" : "\u2019";
  return "'";
}

void PutOctal(std::string &out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\%03o", byte);
  out += escape;
}

}  // namespace

std::string QuoteName(std::string_view name) {
  const char *close = QuoteMark(false);
  std::string out = QuoteMark(true);
  std::mbstate_t state{};
  while (!name.empty()) {
    wchar_t wide = 0;
    const std::size_t n = std::mbrtowc(&wide, name.data(), name.size(), &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
      // An invalid or cut sequence: its first byte as an escape, then on.
      state = std::mbstate_t{};
      PutOctal(out, static_cast<unsigned char>(name.front()));
      name.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = name.substr(0, n);
    name.remove_prefix(n);
    switch (wide) {
      case L'\a': out += "\\a"; continue;
      case L'\b': out += "\\b"; continue;
      case L'\f': out += "\\f"; continue;
      case L'\n': out += "\\n"; continue;
      case L'\r': out += "\\r"; continue;
      case L'\t': out += "\\t"; continue;
      case L'\v': out += "\\v"; continue;
      case L'\\': out += "\\\\"; continue;
      default: break;
    }
    if (!std::iswprint(static_cast<wint_t>(wide))) {
      for (const char c : bytes) PutOctal(out, static_cast<unsigned char>(c));
      continue;
    }
    // The closing mark inside the name, where it is one character.
    if (bytes == close) out += '\\';
    out += bytes;
  }
  out += close;
  return out;
}

void Say(std::string_view message) {
  std::string line = "vellumo: ";
  line += message;
  line += '\n';
  // One write, so that the line is not interleaved with another program's.
  const char *p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vellumo::cli
