// Keeps the output pane up to date after an edit of the input pane by
// converting again only the lines the edit touched.
//
// Every conversion step matches within one line, so output line i depends on
// input line i alone. The input document holds one block per line (its breaks
// are normalised, it never holds U+2028 or NUL), and the output document holds
// the converted lines in the same blocks; with HardSpace on every line ends in
// CR LF, so the output has one more, empty, block exactly when the input's last
// block is not empty. An edit then changes a run of input blocks between an
// unchanged head and an unchanged tail, and only the matching run of output
// blocks is rebuilt.
//
// A long line is held in pieces (several blocks, see TMemo). The output then
// has the same blocks as the input: each output block holds the conversion
// of its input piece. Where the conversion of a piece depends on the piece
// before it (a link or a run of leading spaces across the cut), the two are
// converted together and the result is spread over their output blocks, the
// later ones marked as merged; an edit there converts the whole run again.
#pragma once

#include "Conversion.h"

#include <QChar>
#include <QTextDocument>
#include <QString>
#include <QTextBlock>
#include <QObject>
#include <optional>
#include <vector>

namespace vellumo {

class TMemo;
struct TLaidText;

// The run of blocks that the edits since it was last cleared may have
// touched: every edit left `head` blocks at the start of the document and
// `tail` blocks at its end as they were.
struct TTouchedBlocks {
  bool pending = false;
  int head = 0;
  int tail = 0;
  // Takes in an edit of `doc` that left the text before `position` and after
  // `position + added` as it was. After an undo the range may be wider than
  // the edit, which only costs time.
  void Add(const QTextDocument *doc, int position, int added);
};

// True when a line cut between `before` and `after` converts as the two
// halves converted apart: no link's scheme, colon or slashes, and no run of
// spaces, lies across it.
bool CutKeepsConversion(QChar before, QChar after);

// The block where the run of pieces converted together with `block` begins:
// `block` itself unless it goes on with a line across a cut that does not
// keep the conversion.
QTextBlock RunStart(QTextBlock block);

// The output blocks of `count` input blocks from `first` on (which begins a
// run), converted under `options`: one text per block, as the output pane
// lays them out. The extra empty block that HardSpace adds is not included.
std::vector<QString> ConvertRows(QTextBlock first, int count, const TConvertOptions &options);

class TLiveResult : public QObject {
 public:
  TLiveResult(TMemo *input, TMemo *output, QObject *parent);

  // Brings the output up to date after the input's edits since the last call
  // or Synced(), converting only the changed lines. Returns false when that
  // cannot be done (no edit was seen, the switches changed, the edit spans the
  // whole text, or the road is off): the caller then converts the whole text
  // and calls Synced().
  bool Apply(const TConvertOptions &options);

  // The whole input converted under `options`, laid out in the input's blocks,
  // for the output; nullopt when the input holds what breaks the mapping.
  std::optional<TLaidText> ConvertAll(const TConvertOptions &options);

  // The output now holds the whole input converted under `options`.
  void Synced(const TConvertOptions &options);

  // Off: Apply always declines, so every change takes the whole-text road.
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool Enabled() const { return m_enabled; }

 private:
  void OnContentsChange(int position, int charsRemoved, int charsAdded);
  bool ApplyPieces(const TConvertOptions &options);

  TMemo *m_input;
  TMemo *m_output;
  bool m_enabled = true;
  // The state at the last sync: whether the blocks map one to one, the input's
  // block and character counts, and the switches.
  bool m_synced = false;
  bool m_unsafe = true;  // the input may hold a character that breaks a line inside a block
  int m_blocks = 0;
  int m_chars = 0;
  TConvertOptions m_options;
  // Edits since the last sync: how many blocks at the start and at the end of
  // the input are untouched.
  TTouchedBlocks m_touched;
};

}  // namespace vellumo
