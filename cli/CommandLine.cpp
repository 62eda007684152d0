/*
 * Turns the program's arguments into one TCommandLine that says what to run: the filter, help,
 * version, a usage error or the window. ParseCommandLine walks the arguments once, resolves long
 * options through FindLong, stores their effect through one shared lambda, and collects
 * single-dash options with their values for Qt. Whether --convert or --decode was given is known
 * only after the walk, so errors that depend on it wait in local strings until then.
 * ParseWindowOperands later checks what Qt has left of the window form's arguments. Errors are
 * returned as translated text, not printed.
 */
#include "CommandLine.h"

#include <array>
#include <string_view>

#include "Messages.h"

namespace vellumo::cli {
namespace {

// A new option needs a value here, a row in kLongOptions and a case in the switch of
// ParseCommandLine.
enum class TOption {
  Convert, Decode, Help, Version, NoMail, NoLink, NoHardSpace, Quotes, Encoding, OutputEncoding, Output
};

struct TLongOption {
  std::string_view name;
  TOption option;
  // The value is what follows "=" or else the next argument; an option without one refuses "=".
  bool takesValue;
};

// The order of the rows does not matter, but a new name can make an abbreviation ambiguous:
// "--enc" works while only one name begins so, and "--out" already fits two.
constexpr std::array<TLongOption, 11> kLongOptions = {{
    {"convert", TOption::Convert, false},
    {"decode", TOption::Decode, false},
    {"help", TOption::Help, false},
    {"version", TOption::Version, false},
    {"no-mail", TOption::NoMail, false},
    {"no-link", TOption::NoLink, false},
    {"no-hard-space", TOption::NoHardSpace, false},
    {"quotes", TOption::Quotes, false},
    {"encoding", TOption::Encoding, true},
    {"output-encoding", TOption::OutputEncoding, true},
    {"output", TOption::Output, true},
}};

// The options that Qt takes from the window form's arguments (its
// application objects and the X11 and Wayland platform plugins), single
// dash, and whether the next argument is their value. "-name=value" is
// taken only by the few that Qt reads that way.
struct TQtOption {
  std::string_view name;
  bool takesValue;
  // "-style=fusion" passes and "-platform=xcb" does not. With takesValue false, as for
  // qmljsdebugger, a value can come only after "=".
  bool takesEquals;
};

// takesValue decides whether the next argument belongs to the option: in "-title Notes a.html" it
// keeps "Notes" from being counted as a second operand.
constexpr std::array<TQtOption, 23> kQtOptions = {{
    {"platform", true, false},     {"platformpluginpath", true, false},
    {"platformtheme", true, false}, {"plugin", true, false},
    {"qwindowgeometry", true, false}, {"geometry", true, false},
    {"qwindowtitle", true, false}, {"title", true, false},
    {"qwindowicon", true, false},  {"icon", true, false},
    {"session", true, false},      {"display", true, false},
    {"name", true, false},         {"visual", true, false},
    {"style", true, true},         {"stylesheet", true, true},
    {"qmljsdebugger", false, true}, {"reverse", false, false},
    {"widgetcount", false, false}, {"testability", false, false},
    {"nograb", false, false},      {"dograb", false, false},
    {"sync", false, false},
}};

// The option named `name` or, as getopt_long does, the one option that it
// is an abbreviation of.
const TLongOption *FindLong(std::string_view name, std::string &error) {
  const TLongOption *found = nullptr;
  int matches = 0;
  for (const TLongOption &o : kLongOptions) {
    // An exact name wins at once; otherwise "--output" would be ambiguous, being also the
    // beginning of "output-encoding".
    if (o.name == name) return &o;
    if (o.name.starts_with(name)) {
      found = &o;
      ++matches;
    }
  }
  // "--v" gives version; "--no" fits three names and is refused. An empty name, as in "--=x",
  // begins every row and so is ambiguous too. `error` is written only when nullptr is returned.
  if (matches == 1) return found;
  const std::string spelled = QuoteName("--" + std::string(name));
  error = matches == 0 ? Format(_("unrecognized option %s"), spelled.c_str())
                       : Format(_("option %s is ambiguous"), spelled.c_str());
  return nullptr;
}

std::optional<TInputEncoding> ParseEncoding(std::string_view value) {
  std::string lower(value);
  // Lowers ASCII letters by hand, so the result does not depend on the locale.
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "auto") return TInputEncoding::Auto;
  if (lower == "utf-8" || lower == "utf8") return TInputEncoding::Utf8;
  if (lower == "windows-1251" || lower == "cp1251") return TInputEncoding::Windows1251;
  return std::nullopt;
}

// Starts from a fresh TCommandLine, so options already parsed do not reach the caller with the
// error.
TCommandLine Usage(std::string error) {
  TCommandLine line;
  line.Mode = TCommandLine::TMode::Usage;
  line.Error = std::move(error);
  return line;
}

std::string NeedsValue(std::string_view option) {
  return Format(_("option %s requires an argument"), QuoteName(option).c_str());
}

std::string ExtraOperand(std::string_view operand) {
  return Format(_("extra operand %s"), QuoteName(operand).c_str());
}

std::string Unrecognized(std::string_view option) {
  return Format(_("unrecognized option %s"), QuoteName(option).c_str());
}

}  // namespace

TCommandLine ParseCommandLine(int argc, char **argv) {
  TCommandLine line;
  bool convert = false;
  bool decode = false;
  std::string convertOnly;  // the first filter option seen, for the error without --convert
  // Despite its name it takes the first single-dash argument other than -o, whether Qt knows it or
  // not. It becomes an error only in the filter form.
  std::string firstUnknownShort;
  std::string qtError;  // the first argument of the window form that Qt would not take
  std::vector<std::string> operands;

  // Stores one option; on false, `error` holds the reason. `spelled` is the full name even where
  // the user abbreviated it, so messages show "--output" for "--outp". Cases that return true
  // leave convertOnly alone, while those that break are recorded there as needing --convert or
  // --decode.
  const auto apply = [&](TOption option, std::string_view spelled, const std::string *value,
                         std::string &error) -> bool {
    switch (option) {
      case TOption::Convert: convert = true; return true;
      case TOption::Decode: decode = true; return true;
      case TOption::Help:
      case TOption::Version: return true;
      case TOption::NoMail: line.Options.Mail = false; break;
      case TOption::NoLink: line.Options.Link = false; break;
      case TOption::NoHardSpace: line.Options.HardSpace = false; break;
      case TOption::Quotes: line.Options.Quotes = true; break;
      case TOption::OutputEncoding:
        if (const auto encoding = OutputEncodingByName(*value)) {
          line.OutputEncoding = *encoding;
        } else {
          error = Format(_("invalid output encoding %s; valid are utf-8, windows-1251, ascii"),
                         QuoteName(*value).c_str());
          return false;
        }
        break;
      case TOption::Encoding:
        if (const auto encoding = ParseEncoding(*value)) {
          line.Encoding = *encoding;
        } else {
          error = Format(_("invalid encoding %s; valid are auto, utf-8, windows-1251"),
                         QuoteName(*value).c_str());
          return false;
        }
        break;
      case TOption::Output:
        if (value->empty()) {
          error = Format(_("empty file name for %s"), QuoteName(spelled).c_str());
          return false;
        }
        // "-" is standard output, as "-" is standard input.
        if (*value == "-") {
          // The last output option wins, so "-o a.txt -o -" goes back to standard output.
          line.Output.reset();
        } else {
          line.Output = *value;
        }
        break;
    }
    if (convertOnly.empty()) convertOnly = std::string(spelled);
    return true;
  };

  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string error;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      // In "--enc=cp1251" the sign is at 3: the name is "enc", the value "cp1251". Only the first
      // "=" splits, so a value may contain others. Without one, npos makes the whole body the
      // name.
      const size_t eq = body.find('=');
      const TLongOption *o = FindLong(body.substr(0, eq), error);
      if (!o) return Usage(error);
      const std::string spelled = "--" + std::string(o->name);
      std::string value;
      if (o->takesValue) {
        if (eq != std::string_view::npos) {
          value = std::string(body.substr(eq + 1));
        } else if (i + 1 < argc) {
          // Taken whatever it looks like: "--output --convert" names a file "--convert" and does
          // not turn the filter on.
          value = argv[++i];
        } else {
          return Usage(NeedsValue(spelled));
        }
      } else if (eq != std::string_view::npos) {
        return Usage(Format(_("option %s doesn't allow an argument"), QuoteName(spelled).c_str()));
      }
      // Errors found earlier in the walk have already returned: "--bogus --help" is a usage error,
      // "--help --bogus" shows the help.
      if (o->option == TOption::Help || o->option == TOption::Version) {
        // As in GNU tools, --help and --version answer at once, whatever follows.
        line.Mode = o->option == TOption::Help ? TCommandLine::TMode::Help
                                               : TCommandLine::TMode::Version;
        return line;
      }
      if (!apply(o->option, spelled, &value, error)) return Usage(error);
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == 'o') {
      std::string value;
      // Takes "-ofile" as well as "-o file". This branch comes before Qt's, so every single-dash
      // argument that begins with "o" is an output name; no name in kQtOptions begins so.
      if (arg.size() > 2) {
        value = std::string(arg.substr(2));
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return Usage(NeedsValue("-o"));
      }
      if (!apply(TOption::Output, "-o", &value, error)) return Usage(error);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A single-dash option: one of Qt's, with its value, for the window.
      if (firstUnknownShort.empty()) firstUnknownShort = std::string(arg);
      line.ForQt.push_back(argv[i]);
      const std::string_view body = arg.substr(1);
      const size_t eq = body.find('=');
      const TQtOption *qt = nullptr;
      for (const TQtOption &o : kQtOptions)
        if (o.name == body.substr(0, eq) && (eq == std::string_view::npos || o.takesEquals)) qt = &o;
      if (qt == nullptr) {
        // Kept and not returned, since a later --help still has to answer and the filter form has
        // its own message for such arguments.
        if (qtError.empty()) qtError = Unrecognized(arg);
      } else if (qt->takesValue && eq == std::string_view::npos) {
        if (i + 1 >= argc) {
          if (qtError.empty()) qtError = NeedsValue(arg);
        } else {
          // The value goes along with its option and is skipped by the walk, so it does not become
          // an operand.
          line.ForQt.push_back(argv[++i]);
          if (qt->name == "platform") line.Platform = argv[i];
        }
      }
    } else {
      // A lone "-" comes here too, as the branches above want more than one character. The operand
      // also goes to Qt's list, in its place among the options.
      operands.emplace_back(arg);
      line.ForQt.push_back(argv[i]);
    }
  }
  // Kept apart from ForQt, so that a name after "--" that looks like an option is not read as one.
  for (; i < argc; ++i) line.AfterDashes.emplace_back(argv[i]);

  if (convert && decode)
    return Usage(Format(_("options %s and %s cannot be used together"),
                        QuoteName("--convert").c_str(), QuoteName("--decode").c_str()));
  if (!convert && !decode) {
    // Catches "--no-mail page.html", which would otherwise open the window and silently drop the
    // option.
    if (!convertOnly.empty())
      return Usage(Format(_("option %s works only with %s or %s"), QuoteName(convertOnly).c_str(),
                          QuoteName("--convert").c_str(), QuoteName("--decode").c_str()));
    if (!qtError.empty()) return Usage(qtError);
    operands.insert(operands.end(), line.AfterDashes.begin(), line.AfterDashes.end());
    // The first operand is the file, so the message names the second, the first one too many.
    if (operands.size() > 1) return Usage(ExtraOperand(operands[1]));
    if (!operands.empty()) line.File = operands.front();
    return line;  // the window form: Qt and ParseWindowOperands see the rest
  }
  // The filter form has no single-dash option but -o, so even a valid one of Qt's, such as
  // "-style", is refused here.
  if (!firstUnknownShort.empty()) return Usage(Unrecognized(firstUnknownShort));
  operands.insert(operands.end(), line.AfterDashes.begin(), line.AfterDashes.end());
  if (operands.size() > 1) return Usage(ExtraOperand(operands[1]));
  if (!operands.empty()) line.Input = operands.front();
  line.Decode = decode;
  line.Mode = TCommandLine::TMode::Convert;
  // The filter's result carries nothing meant for the window; its one operand is already in Input.
  line.ForQt.clear();
  line.AfterDashes.clear();
  return line;
}

// Returns the error, or nullopt when all is well. `file` is changed only when there is an operand,
// so without one the caller keeps the value it passed in.
std::optional<std::string> ParseWindowOperands(const std::vector<std::string> &leftByQt,
                                               const std::vector<std::string> &afterDashes,
                                               std::optional<std::string> &file) {
  std::vector<std::string> operands;
  for (const std::string &arg : leftByQt) {
    // Only what stood before "--" is checked for a dash, so "-- -x.html" still opens a file of
    // that name. A lone "-" counts as an operand.
    if (arg.size() > 1 && arg[0] == '-') return Unrecognized(arg);
    operands.push_back(arg);
  }
  operands.insert(operands.end(), afterDashes.begin(), afterDashes.end());
  if (operands.size() > 1) return ExtraOperand(operands[1]);
  if (!operands.empty()) file = operands.front();
  return std::nullopt;
}

}  // namespace vellumo::cli
