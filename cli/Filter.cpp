#include "Filter.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Decoding.h"
#include "FileIo.h"
#include "vellumo_version.h"

namespace vellumo::cli {
namespace {

constexpr std::string_view kHelp =
    "Использование: vellumo [ФАЙЛ]\n"
    "  или:  vellumo --convert [ПАРАМЕТР]... [ФАЙЛ|-]\n"
    "  или:  vellumo --help | --version\n"
    "Делает простой текст безопасным для вставки в HTML: «&», «<» и «>» пишутся\n"
    "ссылками на символы, а по выбору также «@», двоеточие ссылок и пробелы\n"
    "в начале строк.\n"
    "\n"
    "Без --convert открывает окно; ФАЙЛ, если указан, загружается в него вместо\n"
    "sample.html.\n"
    "\n"
    "С --convert окно не открывается: ФАЙЛ (или стандартный ввод, если ФАЙЛ\n"
    "не указан или равен «-») преобразуется в стандартный вывод, в UTF-8,\n"
    "байт в байт как при копировании из окна.\n"
    "\n"
    "      --convert             преобразовать без окна\n"
    "      --no-mail             не заменять «@» на «&#64;»\n"
    "      --no-link             не заменять двоеточие в «http://», «https://»\n"
    "                            и «ftp://» на «&#58;»\n"
    "      --no-hard-space       не заменять пробелы в начале строк на «&nbsp;»;\n"
    "                            без этого параметра каждая строка кончается CR LF\n"
    "      --encoding=КОДИРОВКА  как читать байты ввода: auto (по умолчанию),\n"
    "                            utf-8 или windows-1251\n"
    "  -o, --output=ФАЙЛ         записать результат в ФАЙЛ, а не в стандартный\n"
    "                            вывод; ФАЙЛ заменяется, только когда результат\n"
    "                            записан целиком\n"
    "      --help                показать эту справку и выйти\n"
    "      --version             показать версию и выйти\n"
    "\n"
    "Кодировка auto читает ввод как окно: UTF-16 с меткой порядка байтов; UTF-8\n"
    "(метка отбрасывается, редкие ошибочные байты читаются как символы\n"
    "Windows-1251); иначе Windows-1251. При utf-8 ошибочные байты тоже читаются\n"
    "как символы Windows-1251.\n"
    "Символ NUL завершает текст, как в окне. Если после него есть байты, они\n"
    "не преобразуются: сообщение называет смещение NUL, код выхода 1.\n"
    "\n"
    "Коды выхода: 0 — успех, 1 — ошибка файла или преобразования,\n"
    "2 — ошибка в командной строке.\n";

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string Quoted(std::string_view s) { return "«" + std::string(s) + "»"; }

std::string InputName(const std::string &path) {
  return path == "-" ? std::string("стандартный ввод") : Quoted(path);
}

std::string OutputName(const std::optional<std::string> &path) {
  return path ? Quoted(*path) : std::string("стандартный вывод");
}

int ReadFailed(const std::string &path, const TIoError &error) {
  Say("vellumo: не удалось прочитать " + InputName(path) + ": " + error.Describe() + "\n");
  return 1;
}

int WriteFailed(const std::optional<std::string> &path, const TIoError &error) {
  Say("vellumo: ошибка записи в " + OutputName(path) + ": " + error.Describe() + "\n");
  return 1;
}

int PrintToStdout(std::string_view text) {
  TOutputFile out;
  TIoError error;
  if (!out.Open({}, error) || !out.Write(text.data(), text.size(), error) || !out.Commit(error))
    return WriteFailed(std::nullopt, error);
  return 0;
}

TEncoding Fixed(TInputEncoding encoding) {
  return encoding == TInputEncoding::Windows1251 ? TEncoding::Windows1251 : TEncoding::Utf8;
}

// Where the input's bytes come from in the second pass: the file again, or
// the copy held in memory when the input could be read only once.
struct TSource {
  TInputFile *file;
  std::string_view held;
  bool fromHeld;
  ssize_t Read(char *buffer, std::size_t size, TIoError &error) {
    if (!fromHeld) return file->Read(buffer, size, error);
    const std::size_t n = std::min(size, held.size());
    std::memcpy(buffer, held.data(), n);
    held.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
};

int Convert(const TCommandLine &line, const TFilterSettings &settings) {
  const std::size_t block = settings.BlockSize > 0 ? settings.BlockSize : 1;
  TIoError error;
  TInputFile input;
  if (!input.Open(line.Input, error)) return ReadFailed(line.Input, error);
  TOutputFile output;
  if (!output.Open(line.Output.value_or(std::string()), error)) return WriteFailed(line.Output, error);

  std::unique_ptr<char[]> raw(new char[block]);
  TSource source{&input, {}, false};
  std::string held;
  TEncoding encoding = Fixed(line.Encoding);
  if (line.Encoding == TInputEncoding::Auto) {
    if (input.IsRegular()) {
      // Decide over the whole file first, with one block of memory.
      TEncodingDetector detector;
      for (;;) {
        const ssize_t n = input.Read(raw.get(), block, error);
        if (n < 0) return ReadFailed(line.Input, error);
        if (n == 0) break;
        detector.Feed(std::string_view(raw.get(), static_cast<std::size_t>(n)));
      }
      encoding = detector.Result();
      if (!input.Rewind(error)) return ReadFailed(line.Input, error);
    } else {
      // A pipe cannot be read twice: it is held whole.
      for (;;) {
        const std::size_t at = held.size();
        held.resize(at + block);
        const ssize_t n = input.Read(held.data() + at, block, error);
        if (n < 0) return ReadFailed(line.Input, error);
        held.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
      }
      encoding = DetectEncoding(held);
      source.held = held;
      source.fromHeld = true;
    }
  }

  TDecoder decoder(encoding, /*stopAtNul=*/true);
  TConverter converter(line.Options);
  const std::size_t decodedRoom = TDecoder::MaxOutput(block);
  std::unique_ptr<char[]> decoded(new char[decodedRoom]);
  std::unique_ptr<char[]> converted(new char[TConverter::MaxOutput(decodedRoom)]);
  std::uint64_t total = 0;
  const auto put = [&](std::string_view text) {
    const std::size_t n = converter.Feed(text, converted.get());
    return output.Write(converted.get(), n, error);
  };
  for (;;) {
    const ssize_t n = source.Read(raw.get(), block, error);
    if (n < 0) return ReadFailed(line.Input, error);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (!put(decoder.Decode(std::string_view(raw.get(), static_cast<std::size_t>(n)), decoded.get())))
      return WriteFailed(line.Output, error);
    if (decoder.Ended()) break;
  }
  if (!put(std::string_view(decoded.get(), decoder.Finish(decoded.get())))) return WriteFailed(line.Output, error);
  if (!output.Write(converted.get(), converter.Finish(converted.get()), error))
    return WriteFailed(line.Output, error);

  // Whether anything followed the NUL: what is already read, else one more read.
  bool leftOut = false;
  if (decoder.Ended()) {
    leftOut = total > decoder.TextEnd();
    if (!leftOut) {
      const ssize_t n = source.Read(raw.get(), block, error);
      if (n < 0) return ReadFailed(line.Input, error);
      leftOut = n > 0;
    }
  }
  if (!output.Commit(error)) return WriteFailed(line.Output, error);
  if (leftOut) {
    Say("vellumo: " + InputName(line.Input) + ": символ NUL по смещению " +
        std::to_string(decoder.NulOffset()) +
        " завершает текст; байты после него не преобразованы\n");
    return 1;
  }
  return 0;
}

}  // namespace

int ReportUsageError(const std::string &error) {
  Say("vellumo: " + error + "\nПопробуйте «vellumo --help» для получения более подробного описания.\n");
  return 2;
}

int RunCommandLine(const TCommandLine &line, const TFilterSettings &settings) {
  // A closed pipe ends the program at once and quietly, as any filter, even
  // when the caller had SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  // The system's reasons in the user's language, where it has them.
  std::setlocale(LC_MESSAGES, "");
  switch (line.Mode) {
    case TCommandLine::TMode::Help: return PrintToStdout(kHelp);
    case TCommandLine::TMode::Version: return PrintToStdout("vellumo " VELLUMO_VERSION "\n");
    case TCommandLine::TMode::Usage: return ReportUsageError(line.Error);
    case TCommandLine::TMode::Convert: return Convert(line, settings);
    case TCommandLine::TMode::Window: break;
  }
  return ReportUsageError("окно не открывается из этого режима");
}

int CopyUnchanged(const std::string &inputPath, const TFilterSettings &settings) {
  std::signal(SIGPIPE, SIG_DFL);
  TIoError error;
  TInputFile input;
  if (!input.Open(inputPath, error)) return ReadFailed(inputPath, error);
  TOutputFile output;
  if (!output.Open({}, error)) return WriteFailed(std::nullopt, error);
  std::unique_ptr<char[]> raw(new char[settings.BlockSize]);
  for (;;) {
    const ssize_t n = input.Read(raw.get(), settings.BlockSize, error);
    if (n < 0) return ReadFailed(inputPath, error);
    if (n == 0) break;
    if (!output.Write(raw.get(), static_cast<std::size_t>(n), error)) return WriteFailed(std::nullopt, error);
  }
  return output.Commit(error) ? 0 : WriteFailed(std::nullopt, error);
}

}  // namespace vellumo::cli
