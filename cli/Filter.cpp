#include "Filter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "BlockMemory.h"
#include "Decoding.h"
#include "FileIo.h"
#include "OutputEncoding.h"
#include "Transform.h"
#include "Messages.h"
#include "PipeHold.h"
#include "Workers.h"
#include "vellumo_version.h"

namespace vellumo::cli {
namespace {

// The help, a paragraph a message, so that a change to one leaves the
// others' translations alone.
constexpr const char *kHelp[] = {
    N_("Usage: vellumo [FILE]\n"
       "  or:  vellumo --convert [OPTION]... [FILE|-]\n"
       "  or:  vellumo --decode [OPTION]... [FILE|-]\n"
       "  or:  vellumo --help | --version\n"
       "Make plain text safe to place into HTML: \"&\", \"<\" and \">\" are written\n"
       "as character references, and optionally also \"@\", the colon of links and\n"
       "the spaces at the start of lines.\n"),
    N_("Without --convert or --decode, open the window; FILE, if given, is\n"
       "loaded into it instead of sample.html.\n"),
    N_("With --convert no window is opened: FILE (or standard input, when FILE\n"
       "is not given or is \"-\") is converted to standard output, in UTF-8, byte\n"
       "for byte as the window's Copy gives it.\n"),
    N_("With --decode it goes the other way: HTML's character references\n"
       "(\"&lt;\", \"&copy;\", \"&#64;\", ...) become the characters they stand for,\n"
       "by HTML's rules for the text between tags; unless --no-hard-space is\n"
       "given, the \"&nbsp;\" at the start of a line become spaces again.\n"
       "--no-mail, --no-link and --quotes do not change the decoding.\n"),
    N_("      --convert             convert without a window\n"
       "      --decode              decode HTML without a window\n"
       "      --no-mail             do not replace \"@\" with \"&#64;\"\n"
       "      --no-link             do not replace the colon of \"http://\",\n"
       "                            \"https://\" and \"ftp://\" with \"&#58;\"\n"
       "      --no-hard-space       do not replace the spaces at the start of lines\n"
       "                            with \"&nbsp;\"; without this option every line\n"
       "                            ends in CR LF\n"
       "      --quotes              also replace '\"' with \"&quot;\" and \"'\" with\n"
       "                            \"&#39;\" (for quoted attribute values)\n"
       "      --encoding=ENCODING   how to read the input's bytes: auto (the\n"
       "                            default), utf-8 or windows-1251\n"
       "      --output-encoding=ENCODING  the result's encoding: utf-8 (the\n"
       "                            default), windows-1251 or ascii; a character\n"
       "                            it cannot hold is written as \"&#NUMBER;\"\n"
       "  -o, --output=FILE         write the result to FILE instead of standard\n"
       "                            output (\"-\": standard output); FILE is\n"
       "                            replaced only once the whole result is written\n"
       "      --help                display this help and exit\n"
       "      --version             output version information and exit\n"),
    N_("The auto encoding reads the input as the window does: the text ends at\n"
       "its first NUL, and only the bytes before it decide; UTF-16 with a\n"
       "byte-order mark; UTF-8 when valid multi-byte sequences hold at least\n"
       "three quarters of the bytes from 0x80 up (the mark dropped, each stray\n"
       "byte read as its Windows-1251 character); otherwise Windows-1251. With\n"
       "utf-8, stray bytes are read as Windows-1251 characters too.\n"
       "Reading stops once a byte after the NUL is seen: bytes after it are not\n"
       "converted, the message gives the NUL's offset, and the exit status is 1.\n"),
    N_("Exit status: 0 success, 1 a file or conversion error, 2 a command-line\n"
       "error.\n"),
};

std::string Help() {
  std::string text;
  for (const char *paragraph : kHelp) {
    if (!text.empty()) text += '\n';
    text += _(paragraph);
  }
  return text;
}

std::string Version() {
  std::string text = "vellumo " VELLUMO_VERSION "\n";
  text += _("Copyright (C) 2026 Vellumo developers.\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  return text;
}

std::string InputName(const std::string &path) {
  return path == "-" ? std::string(_("standard input")) : QuoteName(path);
}

std::string OutputName(const std::optional<std::string> &path) {
  return path ? QuoteName(*path) : std::string(_("standard output"));
}

int ReadFailed(const std::string &path, const TIoError &error) {
  Say(Format(_("cannot read %s: %s"), InputName(path).c_str(), error.Describe().c_str()));
  return 1;
}

int WriteFailed(const std::optional<std::string> &path, const TIoError &error) {
  Say(Format(_("error writing %s: %s"), OutputName(path).c_str(), error.Describe().c_str()));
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

// Where another thread may start checking a file's bytes near `middle`:
// a character boundary whatever comes before (see
// TEncodingDetector::Append). `size` (none found) when the bytes there
// cannot be read.
std::uint64_t BoundaryNear(const TInputFile &input, std::uint64_t middle, std::uint64_t size) {
  unsigned char bytes[16];
  TIoError error;
  const std::uint64_t from = middle - 3;
  const ssize_t n = input.ReadAt(reinterpret_cast<char *>(bytes), sizeof bytes, from, error);
  const auto continuation = [&](ssize_t i) { return (bytes[i] & 0xC0) == 0x80; };
  for (ssize_t i = 3; i < n; ++i)
    if (!continuation(i) || (continuation(i - 1) && continuation(i - 2) && continuation(i - 3)))
      return from + static_cast<std::uint64_t>(i);
  return size;
}

// The rooms of a block's decodings and conversions. `near` lies beside the
// block's bytes, and the near rooms of all the blocks in flight share a few
// huge pages: on a virtual machine a fresh huge page can cost as much as
// converting a few megabytes, while text commonly grows by a third, and
// seldom more than twice. `decodings` and `far` have room for whatever the
// block can give, the decodings' rooms of all blocks side by side, and are
// touched only by text that grows more, or a decoding that is not the bytes
// themselves and does not fit in `near`.
struct TRooms {
  TCarver near;
  TCarver decodings;
  TCarver far;
  // Room for a conversion of `size` bytes: in `near` when it fits there.
  char *Take(std::size_t size) { return near.Left() >= size ? near.Take(size) : far.Take(size); }
  // Room for a decoding: in `near` when it leaves at least as much there
  // for the conversions, as for the short head and tail of a block, whose
  // decoding is written whenever a character runs across a block boundary.
  // The long parts' decodings are seldom written (valid UTF-8 is passed on
  // as it is) and would only crowd out the conversions.
  char *TakeDecoding(std::size_t size) {
    return near.Left() / 2 >= size ? near.Take(size) : decodings.Take(size);
  }
};

// A conversion's bytes: those in the near room, then those in the far one.
struct TPieces {
  const char *near = nullptr;
  std::size_t nearSize = 0;
  const char *far = nullptr;
  std::size_t farSize = 0;
};

// Feeds `text` to `converter` (and with `finish` finishes it): into the near
// room piece by piece, while the room for a piece (TTransform::MaxOutput of
// it) is there, then the rest at once into the far room, which must have
// MaxOutput of all of `text`, and of the finish, left. Pieces shorter than a
// 256th of the near room would cost more in calls than the room they save.
TPieces ConvertInto(TTransform &converter, std::string_view text, bool finish, TRooms &rooms) {
  TPieces out;
  const std::size_t fixed = TTransform::MaxOutput(0);
  // MaxOutput grows by a fixed number of bytes per byte.
  const std::size_t growth = TTransform::MaxOutput(1) - fixed;
  char *near = rooms.near.Open();
  const std::size_t nearRoom = rooms.near.Left();
  const std::size_t least = std::max<std::size_t>(nearRoom / 256, 16);
  out.near = near;
  while (!text.empty()) {
    const std::size_t left = nearRoom - out.nearSize;
    const std::size_t piece = std::min(text.size(), left > fixed ? (left - fixed) / growth : 0);
    if (piece < std::min(text.size(), least) || TTransform::MaxOutput(piece) > left) break;
    out.nearSize += converter.Feed(text.substr(0, piece), near + out.nearSize);
    text.remove_prefix(piece);
  }
  const bool finishNear = text.empty() && finish && nearRoom - out.nearSize >= fixed;
  if (finishNear) out.nearSize += converter.Finish(near + out.nearSize);
  rooms.near.Keep(out.nearSize);
  if (text.empty() && (finishNear || !finish)) return out;
  char *far = rooms.far.Take(TTransform::MaxOutput(text.size()) + (finish ? fixed : 0));
  out.far = far;
  out.farSize = converter.Feed(text, far);
  if (finish) out.farSize += converter.Finish(far + out.farSize);
  return out;
}

// A block in flight: its bytes and the rooms of their decodings (where they
// are not the bytes themselves) and conversions, of its own.
struct TBlock {
  char *raw = nullptr;   // the bytes read, `block` of room
  char *near = nullptr;  // see TRooms
  char *decoded = nullptr;
  char *far = nullptr;
  // Cut anew for each block read into it: the head's conversion (and its
  // finish), the tail's and the job's.
  TPieces head;
  char *tail = nullptr;
  std::size_t after = 0;  // bytes of the tail's
  bool hasJob = false;
  bool inFlight = false;
  // Written by the job.
  TPieces job;
  bool jobEnded = false;     // a NUL in its lines ended the text ...
  std::uint64_t jobNul = 0;  // ... at this offset of the input
};

// What the check of the whole text for auto found: valid UTF-8 throughout,
// and no NUL in it (see TDecoder::TrustValid, TrustNoNul).
struct TTrust {
  bool valid = false;
  bool noNul = false;
  void To(TDecoder &decoder) const {
    if (valid) decoder.TrustValid();
    if (valid && noNul) decoder.TrustNoNul();
  }
};

// The job: whole lines of a block, starting at byte `at` of the input,
// decoded (when `decode`, into `decoded`, which has MaxOutput of their size)
// and converted on their own into `rooms`.
void ConvertLines(TBlock &b, const TCommandLine &line, TEncoding encoding, const TTrust &trust,
                  bool decode, std::string_view lines, std::uint64_t at, char *decoded, TRooms &rooms) {
  std::string_view text = lines;
  if (decode) {
    TDecoder decoder = TDecoder::Within(encoding, /*stopAtNul=*/true, at);
    trust.To(decoder);
    // The lines end in a line feed: nothing is held back for Finish.
    text = decoder.Decode(lines, decoded);
    b.jobEnded = decoder.Ended();
    b.jobNul = decoder.NulOffset();
  }
  TTransform converter(line.Options, line.Decode);
  b.job = ConvertInto(converter, text, /*finish=*/true, rooms);
}

// Threads in all, the caller's included. The main thread reads a block from
// the page cache in about a sixth of the time another takes to convert
// ordinary text, so some seven threads keep it reading; more mostly add
// blocks in flight, whose fresh memory costs about what they win.
unsigned ThreadCount(const TFilterSettings &settings) {
  if (settings.Threads > 0) return std::min<unsigned>(settings.Threads, TWorkers::kMaxPlaces / 2);
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

int Convert(const TCommandLine &line, const TFilterSettings &settings) {
  const std::size_t block = settings.BlockSize > 0 ? settings.BlockSize : 1;
  TIoError error;
  TInputFile input;
  if (!input.Open(line.Input, error)) return ReadFailed(line.Input, error);
  TOutputFile output;
  if (!output.Open(line.Output.value_or(std::string()), error)) return WriteFailed(line.Output, error);
  if (output.SameFileAsInput(input)) {
    // As cat: the output would grow with what is read from it, without end.
    Say(Format(_("%s: input file is output file"), InputName(line.Input).c_str()));
    return 1;
  }

  // The blocks in flight, each read into its own buffers and written once
  // every block before it is written. A block is cut after its first and its
  // last line feed: the line that runs in from the block before (the head)
  // and the one that runs on into the next (the tail) are converted here, in
  // order, by the converter that goes on from block to block; the whole
  // lines between them are a job of their own that any thread may take.
  const unsigned threads = ThreadCount(settings);
  const int inFlight = static_cast<int>(std::max(2u, 2 * threads));
  // Each part's decoding has its own room: MaxOutput of the three parts'
  // sizes, together at most 32 bytes more than MaxOutput of the block, and
  // the carver's rounding and guards.
  const std::size_t decodedRoom = TDecoder::MaxOutput(block) + 32 + 3 * TCarver::kSlack;
  // The head's conversion and its finish, the tail's, the job's and its
  // finish: as MaxOutput grows by a fixed number of bytes per byte, at most
  // MaxOutput of the whole decoding and four times MaxOutput(0).
  const std::size_t outRoom = TTransform::MaxOutput(decodedRoom) + 4 * TTransform::MaxOutput(0) + 3 * TCarver::kSlack;
  // The near room: three times the block, for text that grows up to twice
  // and a half, with its short heads and tails and their decodings.
  if (block > SIZE_MAX / 4) throw std::bad_alloc();
  const std::size_t nearRoom = RoundUp(3 * block, 64) + 8 * TTransform::MaxOutput(0) + 8 * TCarver::kSlack;
  const std::size_t nearStride = TCarver::Takes(block) + TCarver::Takes(nearRoom);
  const std::size_t decodedStride = TCarver::Takes(decodedRoom);
  const std::size_t farStride = TCarver::Takes(outRoom);
  const std::size_t stride = nearStride + decodedStride + farStride;
  if (stride < farStride || stride > SIZE_MAX / static_cast<std::size_t>(inFlight)) throw std::bad_alloc();
  // One mapping for all: the blocks' bytes and near rooms side by side at its
  // start, which is all that most blocks touch, then the decodings' rooms,
  // then the far rooms.
  THugeRoom memory(stride * static_cast<std::size_t>(inFlight));
  std::vector<TBlock> blocks(static_cast<std::size_t>(inFlight));
  char *const decodings = memory.Data() + blocks.size() * nearStride;
  char *const fars = decodings + blocks.size() * decodedStride;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    TBlock &b = blocks[k];
    TCarver carver(memory.Data() + k * nearStride, nearStride);
    b.raw = carver.Take(block);
    b.near = carver.Take(nearRoom);
    b.decoded = decodings + k * decodedStride;
    b.far = fars + k * farStride;
  }
  const auto roomsOf = [&](const TBlock &b) {
    return TRooms{TCarver(b.near, nearRoom), TCarver(b.decoded, decodedStride), TCarver(b.far, farStride)};
  };
  // A pipe's bytes under auto, when the input could be read only once.
  TPipeHold hold;
  bool fromHold = false;
  // Every line is converted on its own (its leading spaces, its line end,
  // every pattern lie within it), so whole lines can be converted apart from
  // the rest, each run of them by a fresh converter. `front` continues the
  // text converted so far.
  TTransform front(line.Options, line.Decode);

  // The other threads, started for the first long block or file. Declared
  // after everything their jobs use, so that they are gone before it is.
  std::unique_ptr<TWorkers> workers;
  bool workersFailed = threads < 2;
  const auto startWorkers = [&] {
    if (!workers && !workersFailed) {
      try {
        workers = std::make_unique<TWorkers>(threads - 1);
      } catch (const std::system_error &) {
        workersFailed = true;
      }
    }
    return workers != nullptr;
  };

  TEncoding encoding = Fixed(line.Encoding);
  // Found valid UTF-8 throughout by the check for auto: decoded without a
  // second check (see TDecoder::TrustValid); and, found without a NUL, not
  // searched for one either.
  bool trusted = false;
  bool noNul = false;
  if (line.Encoding == TInputEncoding::Auto) {
    if (input.IsRegular()) {
      // Decide over the whole file first. A long file is cut into parts, each
      // from a character boundary, several for each thread; each thread
      // takes the next part that none has taken, reading it into a block of
      // memory of its own, until none is left, so that a thread held up on a
      // busy machine leaves its share to the others.
      const std::uint64_t size = input.Size();
      const std::uint64_t least = std::max<std::uint64_t>(settings.SplitFrom, 16);
      std::vector<std::uint64_t> cuts = {0};
      unsigned helpers = 0;
      if (size / 2 >= least && startWorkers()) {
        helpers = workers->Threads();
        const std::uint64_t chunks = std::min<std::uint64_t>(size / least, 8 * (helpers + 1));
        for (std::uint64_t k = 1; k < chunks; ++k) {
          const std::uint64_t cut = BoundaryNear(input, size / chunks * k, size);
          if (cut > cuts.back() && cut < size) cuts.push_back(cut);
        }
      }
      cuts.push_back(size);
      const std::size_t parts = cuts.size() - 1;
      if (parts == 1) helpers = 0;
      std::vector<TEncodingDetector> detectors(parts);
      std::vector<TIoError> partErrors(parts);
      std::vector<char> partFailed(parts, 0);
      // Only the text before the first NUL is judged, and nothing after it
      // is read: each part stops at a NUL of its own, or once a NUL was
      // found before it, so that a file of NULs, however long, ends at once.
      std::vector<char> partNul(parts, 0);
      std::atomic<std::uint64_t> firstNul{UINT64_MAX};
      // The detector stops counting at a NUL of its own: `from` is where
      // the bytes it was fed begin.
      const auto feed = [&](TEncodingDetector &detector, std::string_view bytes, std::uint64_t from) {
        detector.Feed(bytes);
        if (!detector.SawNul()) return false;
        const std::uint64_t at = from + detector.NulOffset();
        std::uint64_t seen = firstNul.load(std::memory_order_relaxed);
        while (at < seen && !firstNul.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
        }
        return true;
      };
      std::atomic<std::size_t> nextPart{0};
      const auto checkParts = [&](char *buffer) {
        for (std::size_t k; (k = nextPart.fetch_add(1, std::memory_order_relaxed)) < parts;) {
          for (std::uint64_t at = cuts[k]; at < cuts[k + 1];) {
            if (firstNul.load(std::memory_order_relaxed) < cuts[k]) break;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block, cuts[k + 1] - at));
            const ssize_t n = input.ReadAt(buffer, want, at, partErrors[k]);
            if (n <= 0) {
              partFailed[k] = n < 0;
              break;
            }
            if (feed(detectors[k], std::string_view(buffer, static_cast<std::size_t>(n)), cuts[k])) {
              partNul[k] = 1;
              break;
            }
            at += static_cast<std::uint64_t>(n);
          }
        }
      };
      // However this block is left, the helpers' jobs are over first.
      struct TJobsOver {
        TWorkers *workers;
        unsigned jobs;
        ~TJobsOver() {
          for (unsigned k = 0; k < jobs; ++k)
            if (workers->Busy(static_cast<int>(k))) workers->Wait(static_cast<int>(k));
        }
      } jobsOver{workers.get(), helpers};
      for (unsigned j = 0; j < helpers; ++j)
        workers->Start(static_cast<int>(j), [&checkParts, buffer = blocks[j + 1].raw] { checkParts(buffer); });
      if (parts == 1) {
        // Read to the end, wherever that now is, or to the first NUL.
        for (;;) {
          const ssize_t n = input.Read(blocks[0].raw, block, error);
          if (n < 0) return ReadFailed(line.Input, error);
          if (n == 0) break;
          if (feed(detectors[0], std::string_view(blocks[0].raw, static_cast<std::size_t>(n)), 0)) {
            partNul[0] = 1;
            break;
          }
          // A UTF-16 byte-order mark decides alone.
          if (detectors[0].Decided()) break;
        }
      } else {
        checkParts(blocks[0].raw);
      }
      for (unsigned j = 0; j < helpers; ++j) workers->Wait(static_cast<int>(j));
      // The parts up to the one with the first NUL; those after it are not
      // the text.
      for (std::size_t k = 0; k < parts; ++k) {
        if (partFailed[k]) return ReadFailed(line.Input, partErrors[k]);
        if (k > 0) detectors[0].Append(detectors[k]);
        if (partNul[k]) break;
      }
      encoding = detectors[0].Result();
      trusted = detectors[0].StrayBytes() == 0;
      noNul = firstNul.load() == UINT64_MAX;
      if (!input.Rewind(error)) return ReadFailed(line.Input, error);
    } else {
      // A pipe cannot be read twice: held until the encoding is known.
      TEncodingDetector detector;
      switch (hold.Fill(input, block, settings.HoldInMemory, detector, error)) {
        case TPipeHold::TResult::Ok: break;
        case TPipeHold::TResult::ReadFailed: return ReadFailed(line.Input, error);
        case TPipeHold::TResult::SpillFailed:
          Say(Format(_("cannot write a temporary file in %s: %s"), QuoteName(hold.SpillFolder()).c_str(),
                     error.Describe().c_str()));
          return 1;
      }
      encoding = detector.Result();
      trusted = detector.StrayBytes() == 0;
      noNul = !hold.SawNul();
      fromHold = true;
    }
  }
  // The next block of input: what was held, then what follows it, read into
  // `buffer`.
  const auto next = [&](char *buffer, std::string_view &bytes) {
    if (fromHold) {
      if (!hold.Next(buffer, block, bytes, error)) return false;
      if (!bytes.empty() || hold.SawEnd()) return true;
      fromHold = false;
    }
    const ssize_t n = input.Read(buffer, block, error);
    if (n < 0) return false;
    bytes = std::string_view(buffer, static_cast<std::size_t>(n));
    return true;
  };

  // In UTF-8 and Windows-1251 a line feed byte is a line feed, and the bytes
  // are cut: the job decodes its own lines. In UTF-16 the block is decoded
  // here and its decoding cut.
  const bool cutBytes = encoding == TEncoding::Utf8 || encoding == TEncoding::Windows1251;
  trusted = trusted && encoding == TEncoding::Utf8;
  // Decodes the head and the tail, and here alone the whole of UTF-16.
  TDecoder decoder(encoding, /*stopAtNul=*/true);
  const TTrust trust{trusted, trusted && noNul};
  trust.To(decoder);

  // In an output encoding other than UTF-8 the bytes are encoded as they go
  // out, in order, a piece at a time.
  constexpr std::size_t kEncodedPiece = 64 * 1024;
  TOutputEncoder encoder(line.OutputEncoding);
  std::vector<char> encoded(line.OutputEncoding == TOutputEncoding::Utf8
                                ? 0
                                : TOutputEncoder::MaxOutput(kEncodedPiece));
  const auto write = [&](const iovec *pieces, int count) {
    if (encoded.empty()) return output.Write(pieces, count, error);
    for (int k = 0; k < count; ++k) {
      std::string_view piece(static_cast<const char *>(pieces[k].iov_base), pieces[k].iov_len);
      for (; !piece.empty(); piece.remove_prefix(std::min(piece.size(), kEncodedPiece))) {
        const std::size_t n = encoder.Feed(piece.substr(0, kEncodedPiece), encoded.data());
        if (!output.Write(encoded.data(), n, error)) return false;
      }
    }
    return true;
  };

  int oldest = 0;  // the block in flight that is written next
  int waiting = 0;  // blocks in flight
  // Set when a job's lines held the NUL that ends the text: nothing after
  // them is written.
  bool jobEnded = false;
  std::uint64_t jobNul = 0;
  // Writes the oldest block; with `wait`, waits for its job (or does it),
  // else only if that job is done. False when it is not, or on a write error
  // (`failed`).
  bool failed = false;
  const auto writeOldest = [&](bool wait) {
    TBlock &b = blocks[static_cast<std::size_t>(oldest)];
    if (b.hasJob && workers->Busy(oldest)) {
      if (!wait && !workers->Done(oldest)) return false;
      workers->Wait(oldest);
    }
    // The head's conversion, the job's and the tail's, in one call.
    iovec pieces[TOutputFile::kMaxPieces];
    int count = 0;
    const auto add = [&](const char *at, std::size_t size) {
      pieces[count++] = iovec{const_cast<char *>(at), size};
    };
    add(b.head.near, b.head.nearSize);
    add(b.head.far, b.head.farSize);
    if (b.hasJob) {
      add(b.job.near, b.job.nearSize);
      add(b.job.far, b.job.farSize);
      if (b.jobEnded) {
        jobEnded = true;
        jobNul = b.jobNul;
      }
    }
    if (!jobEnded) add(b.tail, b.after);
    if (!write(pieces, count)) return !(failed = true);
    b.inFlight = false;
    oldest = (oldest + 1) % inFlight;
    --waiting;
    return true;
  };

  std::uint64_t total = 0;
  std::string_view bytes;
  for (int k = 0;; k = (k + 1) % inFlight) {
    TBlock &b = blocks[static_cast<std::size_t>(k)];
    if (b.inFlight && !writeOldest(true)) return WriteFailed(line.Output, error);
    if (jobEnded) break;
    if (!next(b.raw, bytes)) return ReadFailed(line.Input, error);
    if (bytes.empty()) break;
    const std::uint64_t at = total;
    total += bytes.size();
    // The block's rooms, cut anew for its parts.
    TRooms rooms = roomsOf(b);
    const std::string_view whole =
        cutBytes ? bytes : decoder.Decode(bytes, rooms.TakeDecoding(TDecoder::MaxOutput(bytes.size())));
    // The conversion's room for a part of `whole` of `n` bytes: cut bytes are
    // decoded by then.
    const auto converted = [cutBytes](std::size_t n) {
      return TTransform::MaxOutput(cutBytes ? TDecoder::MaxOutput(n) : n);
    };
    // The job's lines: from just after the first line feed to just after
    // the last.
    std::size_t from = whole.size(), to = whole.size();
    if (whole.size() >= settings.SplitFrom && !workersFailed) {
      const void *first = std::memchr(whole.data(), '\n', whole.size());
      const void *last = memrchr(whole.data(), '\n', whole.size());
      if (first != last && startWorkers()) {
        from = static_cast<std::size_t>(static_cast<const char *>(first) - whole.data()) + 1;
        to = static_cast<std::size_t>(static_cast<const char *>(last) - whole.data()) + 1;
      }
    }
    std::string_view head = whole.substr(0, from);
    if (cutBytes) head = decoder.Decode(head, rooms.TakeDecoding(TDecoder::MaxOutput(from)));
    b.after = 0;  // no tail of its own without a job
    // A NUL in the head ends the text before the job's lines.
    b.hasJob = from < to && !(cutBytes && decoder.Ended());
    // The head's conversion (and, before a job, its finish) first.
    b.head = ConvertInto(front, head, b.hasJob, rooms);
    if (b.hasJob) {
      // The rooms of the tail and its decoding and of the job's decoding,
      // then all that is left for the job's conversion.
      b.tail = rooms.Take(converted(whole.size() - to));
      char *tailDecoded = cutBytes ? rooms.TakeDecoding(TDecoder::MaxOutput(whole.size() - to)) : nullptr;
      b.job = {};
      b.jobEnded = false;
      char *jobDecoded = cutBytes ? rooms.TakeDecoding(TDecoder::MaxOutput(to - from)) : nullptr;
      workers->Start(k, [&b, &line, encoding, trust, cutBytes,
                         lines = whole.substr(from, to - from), jobAt = at + from, jobDecoded,
                         jobRooms = TRooms{rooms.near.Rest(), rooms.decodings.Rest(), rooms.far.Rest()}]() mutable {
        ConvertLines(b, line, encoding, trust, cutBytes, lines, jobAt, jobDecoded, jobRooms);
      });
      front = TTransform(line.Options, line.Decode);
      std::string_view tail = whole.substr(to);
      if (cutBytes) {
        decoder = TDecoder::Within(encoding, /*stopAtNul=*/true, at + to);
        trust.To(decoder);
        tail = decoder.Decode(tail, tailDecoded);
      }
      b.after = front.Feed(tail, b.tail);
    }
    b.inFlight = true;
    ++waiting;
    // What is ready goes out now.
    while (waiting > 0 && !jobEnded && writeOldest(false)) {
    }
    if (failed) return WriteFailed(line.Output, error);
    if (jobEnded || decoder.Ended()) break;
  }
  while (waiting > 0 && !jobEnded)
    if (!writeOldest(true)) return WriteFailed(line.Output, error);
  // Every job is over (those after a NUL dropped) before their blocks'
  // buffers are read into again.
  workers.reset();
  if (!jobEnded) {
    TBlock &b = blocks[0];
    TRooms rooms = roomsOf(b);
    char *decoded = rooms.TakeDecoding(TDecoder::MaxOutput(0));
    const std::size_t tail = decoder.Finish(decoded);
    char *out = rooms.Take(TTransform::MaxOutput(tail) + TTransform::MaxOutput(0));
    std::size_t n = front.Feed(std::string_view(decoded, tail), out);
    n += front.Finish(out + n);
    const iovec last{out, n};
    if (!write(&last, 1)) return WriteFailed(line.Output, error);
  }
  if (!encoded.empty() && !output.Write(encoded.data(), encoder.Finish(encoded.data()), error))
    return WriteFailed(line.Output, error);

  // Whether anything followed the NUL: what is already read, else one more read.
  const bool ended = jobEnded || decoder.Ended();
  const std::uint64_t nul = jobEnded ? jobNul : decoder.NulOffset();
  bool leftOut = false;
  if (ended) {
    leftOut = total > (jobEnded ? jobNul + 1 : decoder.TextEnd());
    if (!leftOut) {
      if (!next(blocks[0].raw, bytes)) return ReadFailed(line.Input, error);
      leftOut = !bytes.empty();
    }
  }
  if (!output.Commit(error)) return WriteFailed(line.Output, error);
  if (leftOut) {
    Say(Format(_("%s: the NUL at offset %s ends the text; the bytes after it were not converted"),
               InputName(line.Input).c_str(), std::to_string(nul).c_str()));
    return 1;
  }
  return 0;
}

}  // namespace

int ReportUsageError(const std::string &error) {
  Say(error);
  std::string hint = Format(_("Try '%s --help' for more information."), "vellumo");
  hint += '\n';
  (void)!write(STDERR_FILENO, hint.data(), hint.size());
  return 2;
}

int RunCommandLine(const TCommandLine &line, const TFilterSettings &settings) {
  try {
    switch (line.Mode) {
      case TCommandLine::TMode::Help: return PrintToStdout(Help());
      case TCommandLine::TMode::Version: return PrintToStdout(Version());
      case TCommandLine::TMode::Usage: return ReportUsageError(line.Error);
      case TCommandLine::TMode::Convert: return Convert(line, settings);
      case TCommandLine::TMode::Window: break;
    }
    return 2;
  } catch (const std::bad_alloc &) {
    ReportMemoryExhausted();
    return 1;
  }
}

void ReportMemoryExhausted() { Say(_("memory exhausted")); }

int CopyUnchanged(const std::string &inputPath, const TFilterSettings &settings) {
  TIoError error;
  TInputFile input;
  if (!input.Open(inputPath, error)) return ReadFailed(inputPath, error);
  TOutputFile output;
  if (!output.Open({}, error)) return WriteFailed(std::nullopt, error);
  // The block read into, as the filter's are.
  THugeRoom room(settings.BlockSize);
  char *const raw = room.Data();
  for (;;) {
    const ssize_t n = input.Read(raw, settings.BlockSize, error);
    if (n < 0) return ReadFailed(inputPath, error);
    if (n == 0) break;
    if (!output.Write(raw, static_cast<std::size_t>(n), error)) return WriteFailed(std::nullopt, error);
  }
  return output.Commit(error) ? 0 : WriteFailed(std::nullopt, error);
}

}  // namespace vellumo::cli
