// The clipboard's text read without the window waiting on the program that
// owns it. On X11, Qt's own clipboard calls wait for the owner's answer (up
// to 5 s each, on the GUI thread), so there the questions go over an X11
// connection of the reader's own, on a thread of its own, and the answers
// come back to the GUI thread as queued calls. Where Qt's calls do not wait
// (Wayland, the offscreen platform, and X11 when this program owns the
// clipboard itself), Qt is asked, and the answer comes before the call
// returns.
#pragma once

#include <QClipboard>
#include <QObject>
#include <QString>

class QMimeData;

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellumo {

// Text from the clipboard: as Qt held it, or as UTF-8 read by the reader.
struct TClipboardText {
  QString qt;         // when `fromQt`
  std::string utf8;   // otherwise
  bool fromQt = false;
  // Where a NUL cut the text, in characters, when anything followed it (the
  // text ends at the NUL).
  std::optional<std::uint64_t> nulAt;
  qsizetype Size() const { return fromQt ? qt.size() : static_cast<qsizetype>(utf8.size()); }
  QString ToQString() const { return fromQt ? qt : QString::fromStdString(utf8); }
};

enum class TClipboardFailure {
  NoText,    // nothing on offer, no text among it, 0 bytes, or a NUL first
  NoAnswer,  // the owner did not answer within the bound
  NoServer,  // the X server could not be reached
};

class TClipboardReader : public QObject {
  Q_OBJECT
 public:
  explicit TClipboardReader(QObject *parent = nullptr);
  ~TClipboardReader() override;

  // How long the owner may stay silent before a read gives up.
  static constexpr std::chrono::milliseconds kDefaultBound{5000};
  void SetBound(std::chrono::milliseconds bound);

  // True when asking Qt about `mode` would wait on another program.
  static bool WaitsOnOwner(QClipboard::Mode mode);
  // The clipboard or selection whose data Qt handed out as `data`, when
  // asking that data anything (its formats, its text) would wait on another
  // program; nullopt for any other data (a drag's, this program's own).
  static std::optional<QClipboard::Mode> WaitingData(const QMimeData *data);

  // Whether the clipboard offers text, when that is known without waiting;
  // nullopt: ask with AskHasText.
  std::optional<bool> HasTextNow() const;
  // Asks whether the clipboard offers text: HasTextAnswered follows, or
  // HasTextUnanswered when the owner does not answer within the bound. A
  // newer question supersedes one still open.
  void AskHasText();

  // Reads the text of the clipboard or of the primary selection: Progress
  // now and then while a long text arrives, then exactly one of TextRead
  // and Failed, unless Cancel (or a newer request) comes first. The text is
  // cut at a NUL; bytes that are not valid UTF-8 are read by the rule files
  // follow. Where nothing waits, the answer comes before this returns.
  void RequestText(QClipboard::Mode mode = QClipboard::Clipboard);
  // Drops the read in flight: no signal of it follows.
  void Cancel();
  bool Reading() const { return m_reading != 0; }

  // The error box's text for a failure; empty when there is nothing to say
  // (no text on offer changes nothing, without a word).
  static QString Describe(TClipboardFailure failure);

 Q_SIGNALS:
  void HasTextAnswered(bool offered);
  // The owner did not answer the question within the bound.
  void HasTextUnanswered();
  // Bytes received so far, and the size the owner announced (0: unknown).
  void Progress(qint64 received, qint64 announced);
  void TextRead(const vellumo::TClipboardText &text);
  void Failed(vellumo::TClipboardFailure failure);

 private:
  struct TShared;
  void StartWorker();
  void ReadFromQt(QClipboard::Mode mode);
  std::shared_ptr<TShared> m_shared;
  std::uint64_t m_nextJob = 0;
  std::uint64_t m_asking = 0;   // the open question, 0: none
  std::uint64_t m_reading = 0;  // the read in flight, 0: none
};

}  // namespace vellumo
