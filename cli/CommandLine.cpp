#include "CommandLine.h"

#include <array>
#include <string_view>

namespace vellumo::cli {
namespace {

enum class TOption {
  Convert, Decode, Help, Version, NoMail, NoLink, NoHardSpace, Quotes, Encoding, OutputEncoding, Output
};

struct TLongOption {
  std::string_view name;
  TOption option;
  bool takesValue;
};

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

std::string Quoted(std::string_view s) { return "«" + std::string(s) + "»"; }

// The option named `name` or, as getopt_long does, the one option that it
// is an abbreviation of.
const TLongOption *FindLong(std::string_view name, std::string &error) {
  const TLongOption *found = nullptr;
  int matches = 0;
  for (const TLongOption &o : kLongOptions) {
    if (o.name == name) return &o;
    if (o.name.starts_with(name)) {
      found = &o;
      ++matches;
    }
  }
  if (matches == 1) return found;
  error = (matches == 0 ? "неизвестный параметр " : "неоднозначный параметр ") +
          Quoted("--" + std::string(name));
  return nullptr;
}

std::optional<TInputEncoding> ParseEncoding(std::string_view value) {
  std::string lower(value);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "auto") return TInputEncoding::Auto;
  if (lower == "utf-8" || lower == "utf8") return TInputEncoding::Utf8;
  if (lower == "windows-1251" || lower == "cp1251") return TInputEncoding::Windows1251;
  return std::nullopt;
}

TCommandLine Usage(std::string error) {
  TCommandLine line;
  line.Mode = TCommandLine::TMode::Usage;
  line.Error = std::move(error);
  return line;
}

}  // namespace

TCommandLine ParseCommandLine(int argc, char **argv) {
  TCommandLine line;
  bool convert = false;
  bool decode = false;
  std::string convertOnly;  // the first filter option seen, for the error without --convert
  std::string firstUnknownShort;
  std::vector<std::string> operands;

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
          error = "неверная кодировка вывода " + Quoted(*value) +
                  "; допустимы utf-8, windows-1251, ascii";
          return false;
        }
        break;
      case TOption::Encoding:
        if (const auto encoding = ParseEncoding(*value)) {
          line.Encoding = *encoding;
        } else {
          error = "неверная кодировка " + Quoted(*value) + "; допустимы auto, utf-8, windows-1251";
          return false;
        }
        break;
      case TOption::Output:
        if (value->empty()) {
          error = "пустое имя файла для " + Quoted(spelled);
          return false;
        }
        line.Output = *value;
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
      const size_t eq = body.find('=');
      const TLongOption *o = FindLong(body.substr(0, eq), error);
      if (!o) return Usage(error);
      const std::string spelled = "--" + std::string(o->name);
      std::string value;
      if (o->takesValue) {
        if (eq != std::string_view::npos) {
          value = std::string(body.substr(eq + 1));
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return Usage("параметр " + Quoted(spelled) + " требует значения");
        }
      } else if (eq != std::string_view::npos) {
        return Usage("параметр " + Quoted(spelled) + " не принимает значения");
      }
      if (o->option == TOption::Help || o->option == TOption::Version) {
        // As in GNU tools, --help and --version answer at once, whatever follows.
        line.Mode = o->option == TOption::Help ? TCommandLine::TMode::Help
                                               : TCommandLine::TMode::Version;
        return line;
      }
      if (!apply(o->option, spelled, &value, error)) return Usage(error);
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == 'o') {
      std::string value;
      if (arg.size() > 2) {
        value = std::string(arg.substr(2));
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return Usage("параметр «-o» требует значения");
      }
      if (!apply(TOption::Output, "-o", &value, error)) return Usage(error);
    } else {
      // An operand, or a single-dash option of Qt's (a value of one, too,
      // cannot be told apart here).
      if (arg.size() > 1 && arg[0] == '-') {
        if (firstUnknownShort.empty()) firstUnknownShort = std::string(arg);
      } else {
        operands.emplace_back(arg);
      }
      line.ForQt.push_back(argv[i]);
    }
  }
  for (; i < argc; ++i) line.AfterDashes.emplace_back(argv[i]);

  if (convert && decode) return Usage("«--convert» и «--decode» несовместимы");
  if (!convert && !decode) {
    if (!convertOnly.empty())
      return Usage("параметр " + Quoted(convertOnly) +
                   " действует только вместе с «--convert» или «--decode»");
    return line;  // the window form: Qt and ParseWindowOperands see the rest
  }
  line.Decode = decode;
  if (!firstUnknownShort.empty()) return Usage("неизвестный параметр " + Quoted(firstUnknownShort));
  operands.insert(operands.end(), line.AfterDashes.begin(), line.AfterDashes.end());
  if (operands.size() > 1) return Usage("лишний операнд " + Quoted(operands[1]));
  if (!operands.empty()) line.Input = operands.front();
  line.Mode = TCommandLine::TMode::Convert;
  line.ForQt.clear();
  line.AfterDashes.clear();
  return line;
}

std::optional<std::string> ParseWindowOperands(const std::vector<std::string> &leftByQt,
                                               const std::vector<std::string> &afterDashes,
                                               std::optional<std::string> &file) {
  std::vector<std::string> operands;
  for (const std::string &arg : leftByQt) {
    if (arg.size() > 1 && arg[0] == '-') return "неизвестный параметр " + Quoted(arg);
    operands.push_back(arg);
  }
  operands.insert(operands.end(), afterDashes.begin(), afterDashes.end());
  if (operands.size() > 1) return "лишний операнд " + Quoted(operands[1]);
  if (!operands.empty()) file = operands.front();
  return std::nullopt;
}

}  // namespace vellumo::cli
