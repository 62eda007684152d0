// The streaming converter and ConvertText: pieces of input, the bytes held
// back between them, and the result string grown as it is written. The work
// on each piece is the active kernel's (Kernel.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "Conversion.h"
#include "Kernel.h"
#include "Rules.h"

namespace vellumo::conversion {

size_t LinkPrefixAtEnd(const unsigned char *p, size_t end) {
  for (size_t size = std::min(end, kMaxHeld); size > 0; --size) {
    const std::string_view tail(reinterpret_cast<const char *>(p + end - size), size);
    for (const std::string_view scheme : kSchemes) {
      const size_t whole = scheme.size() + kAfterScheme.size();
      if (size >= whole) continue;
      const size_t inScheme = std::min(size, scheme.size());
      if (EqualNoCase(tail.substr(0, inScheme), scheme.substr(0, inScheme)) &&
          tail.substr(inScheme) == kAfterScheme.substr(0, size - inScheme))
        return size;
    }
  }
  return 0;
}

}  // namespace vellumo::conversion

namespace vellumo {

using namespace conversion;

namespace {

TStep ConvertWith(const TConvertOptions &options, const char *text, size_t size, bool last,
                  TLineState line, char *out) {
  const TConvertPiece convert = ActiveKernel().convert[SwitchIndex(
      options.Quotes, options.Mail, options.Link, options.HardSpace)];
  return convert(reinterpret_cast<const unsigned char *>(text), size, last, line, out);
}

}  // namespace

// ---------------------------------------------------------------------------

TConverter::TConverter(const TConvertOptions &options) : m_options(options) {}

std::size_t TConverter::MaxOutput(std::size_t size) { return OutputBound(size); }

std::size_t TConverter::Feed(std::string_view piece, char *out) {
  if (m_ended || m_finished) return 0;
  std::uint64_t at = m_fed - m_heldSize;  // input offset of the bytes converted
  m_fed += piece.size();
  char *o = out;
  TLineState line{m_inLeading, m_lineOpen};
  if (m_heldSize > 0) {
    // The held bytes and the start of the piece, side by side. What is held
    // back again afterwards is at most kMaxHeld bytes, all inside the start
    // of the piece when it is longer than that.
    constexpr size_t kJoin = 16;
    static_assert(kJoin > kMaxHeld);
    char joined[kMaxHeld + kJoin];
    const size_t take = std::min(piece.size(), kJoin);
    std::memcpy(joined, m_held, m_heldSize);
    std::memcpy(joined + m_heldSize, piece.data(), take);
    const size_t size = m_heldSize + take;
    const TStep step = ConvertWith(m_options, joined, size, false, line, o);
    o += step.written;
    line = step.line;
    m_heldSize = 0;
    if (step.ended) {
      m_ended = true;
      m_endOffset = at + step.taken;
      m_inLeading = line.inLeading;
      m_lineOpen = line.lineOpen;
      return static_cast<size_t>(o - out);
    }
    const size_t rest = size - step.taken;
    if (take == piece.size()) {
      std::memcpy(m_held, joined + step.taken, rest);
      m_heldSize = static_cast<std::uint8_t>(rest);
      m_inLeading = line.inLeading;
      m_lineOpen = line.lineOpen;
      return static_cast<size_t>(o - out);
    }
    at += step.taken;
    piece.remove_prefix(take - rest);
  }
  const TStep step = ConvertWith(m_options, piece.data(), piece.size(), false, line, o);
  o += step.written;
  m_inLeading = step.line.inLeading;
  m_lineOpen = step.line.lineOpen;
  if (step.ended) {
    m_ended = true;
    m_endOffset = at + step.taken;
  } else {
    m_heldSize = static_cast<std::uint8_t>(piece.size() - step.taken);
    std::memcpy(m_held, piece.data() + step.taken, m_heldSize);
  }
  return static_cast<size_t>(o - out);
}

std::size_t TConverter::Finish(char *out) {
  if (m_finished) return 0;
  m_finished = true;
  char *o = out;
  if (m_heldSize > 0) {
    const TStep step = ConvertWith(m_options, m_held, m_heldSize, true,
                                   {m_inLeading, m_lineOpen}, o);
    o += step.written;
    m_lineOpen = step.line.lineOpen;
    m_heldSize = 0;
  }
  // Every line, the last included, ends in CR LF.
  if (m_options.HardSpace && m_lineOpen) {
    std::memcpy(o, kLineEnd.data(), kLineEnd.size());
    o += kLineEnd.size();
  }
  m_lineOpen = false;
  return static_cast<size_t>(o - out);
}

bool TConverter::Ended() const { return m_ended; }
std::uint64_t TConverter::EndOffset() const { return m_endOffset; }

// ---------------------------------------------------------------------------

namespace {

// The result string while it is written: `m_size` bytes written, the rest of
// its capacity room for more.
class TResult {
 public:
  size_t Size() const { return m_size; }
  size_t Room() const { return m_text.capacity() - m_size; }

  // Capacity for `size` bytes in all, keeping what is written. Into a fresh
  // string: reserve() on a string that has room already may double it
  // instead of giving what is asked.
  void Reserve(size_t size) {
    std::string larger;
    larger.reserve(size);
    larger.append(m_text.data(), m_size);
    m_text.swap(larger);
  }

  // Appends what `write(char *at)` writes, given `room` bytes of room at
  // `at`; `write` returns how many it wrote.
  template <class F>
  void Append(size_t room, F &&write) {
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The room is not zero-filled first.
    m_text.resize_and_overwrite(m_size + room, [&](char *buffer, size_t) {
      return m_size + write(buffer + m_size);
    });
    m_size = m_text.size();
#else
    // Without resize_and_overwrite the string's bytes must be set before
    // they are written: the whole capacity is zero-filled, once each time it
    // grows, and the string cut to what was written at the end.
    if (m_text.size() < m_size + room) m_text.resize(std::max(m_text.capacity(), m_size + room));
    m_size += write(m_text.data() + m_size);
#endif
  }

  std::string Take() {
    m_text.resize(m_size);
    return std::move(m_text);
  }

 private:
  std::string m_text;
  size_t m_size = 0;
};

// How much a text grows, estimated from a few samples of it converted into
// a scratch buffer: each growth step of ConvertText copies what is written,
// and a good first size avoids them.
double EstimateGrowth(std::string_view text, const TConvertOptions &options) {
  constexpr size_t kSample = 1024;
  constexpr size_t kSamples = 4;
  char scratch[OutputBound(kSample)];
  size_t in = 0, out = 0;
  for (size_t k = 0; k < kSamples; ++k) {
    const std::string_view sample = text.substr(text.size() / kSamples * k, kSample);
    TConverter converter(options);
    out += converter.Feed(sample, scratch);
    in += sample.size();
  }
  return static_cast<double>(out) / static_cast<double>(std::max(in, size_t{1}));
}

}  // namespace

std::string ConvertText(std::string_view text, const TConvertOptions &options) {
  TConverter converter(options);
  TResult result;
  // The result is written piece by piece straight into its string, each
  // piece given the converter's fixed bound as room. Pieces are as large as
  // the room allows, down to kMinPiece; then the string grows to what the
  // text converted so far promises for the rest. A short text gets its
  // bound at once; a long one what a few samples of it promise, and a
  // sixteenth more.
  constexpr size_t kMinPiece = 4096;
  constexpr size_t kShort = 16 << 10;
  const size_t minRoom = TConverter::MaxOutput(kMinPiece);
  if (text.size() <= kShort) {
    result.Reserve(TConverter::MaxOutput(text.size()));
  } else {
    const double growth = EstimateGrowth(text, options);
    result.Reserve(static_cast<size_t>(growth * 1.0625 * static_cast<double>(text.size())) +
                   minRoom);
  }
  size_t done = 0;
  while (done < text.size() && !converter.Ended()) {
    size_t room = result.Room();
    const size_t left = text.size() - done;
    if (room < TConverter::MaxOutput(std::min(left, kMinPiece))) {
      // Growth so far, applied to the rest, and an eighth more.
      const double growth = static_cast<double>(result.Size()) / static_cast<double>(done);
      const double more = growth * static_cast<double>(left) * 1.125;
      if (more > static_cast<double>(SIZE_MAX / 2)) throw std::bad_alloc();
      result.Reserve(result.Size() + static_cast<size_t>(more) + 2 * minRoom);
      room = result.Room();
    }
    size_t piece = left;
    if (TConverter::MaxOutput(piece) > room)
      piece = std::max((room - TConverter::MaxOutput(0)) / kMaxGrowth, size_t{1});
    piece = std::min(piece, left);
    result.Append(TConverter::MaxOutput(piece), [&](char *at) {
      return converter.Feed(text.substr(done, piece), at);
    });
    done += piece;
  }
  result.Append(TConverter::MaxOutput(0), [&](char *at) { return converter.Finish(at); });
  return result.Take();
}

}  // namespace vellumo
