// The window's Paste: the clipboard asked through TClipboardReader, so that
// neither its enabled state nor its run waits on the program that owns the
// clipboard.
#include "Actions.h"
#include "Application.h"
#include "ClipboardReader.h"
#include "FileLoader.h"
#include "OutputPane.h"
#include "fMain.h"
#include "fMainCaptions.h"

#include <QAction>
#include <QGuiApplication>
#include <QProgressBar>

namespace vellumo {

void TfmMain::ConnectClipboard() {
  m_clip = new TClipboardReader(this);
  connect(m_clip, &TClipboardReader::HasTextAnswered, this, [this](bool offered) {
    m_pasteOffered = offered;
    acPasteUpdate();
  });
  connect(m_clip, &TClipboardReader::HasTextUnanswered, this, [this] {
    m_pasteOffered = true;
    acPasteUpdate();
  });
  connect(m_clip, &TClipboardReader::Progress, this, [this](qint64 received, qint64 announced) {
    if (announced <= 0) return;
    pbLoad->setRange(0, 1000);
    pbLoad->setValue(static_cast<int>(std::min<qint64>(received * 1000 / announced, 1000)));
  });
  connect(m_clip, &TClipboardReader::TextRead, this, [this](const TClipboardText &text) {
    Guarded(this, [&] {
      // Paste replaces everything the user typed; keep it one undo step away.
      ReplaceInput(text.fromQt ? text.qt.toStdString() : text.utf8, /*undoable=*/true, kPastingCaption);
      TellPasteCut(text);
    });
  });
  connect(m_clip, &TClipboardReader::Failed, this, [this](TClipboardFailure failure) {
    Idle();
    if (const QString why = TClipboardReader::Describe(failure); !why.isEmpty()) ShowError(this, why);
  });
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TfmMain::ClipboardChanged);
  ClipboardChanged();
}

void TfmMain::acPasteUpdate() {
  if (Loading()) {
    acPaste->setEnabled(false);
    return;
  }
  // Never a question that waits on the clipboard's owner: the answer known
  // now, or the last one given.
  const std::optional<bool> now = m_clip->HasTextNow();
  acPaste->setEnabled(now.value_or(m_pasteOffered));
}

void TfmMain::ClipboardChanged() {
  if (!m_clip->HasTextNow()) m_clip->AskHasText();
  acPasteUpdate();
}

void TfmMain::acPasteExecute() {
  Guarded(this, [this] {
    // The text is asked for without waiting on the clipboard's owner: the
    // input is read-only and captioned meanwhile, with progress and cancel
    // after a glance. The clipboard may have lost its text since the
    // enabled state was taken, its owner may not answer in time, send none
    // (0 bytes) or a text that a NUL ends at once: then nothing happens and
    // the input is kept (an owner that did not answer is named).
    Busy(kPastingCaption);
    acPasteUpdate();
    // Where nothing waits, the answer has come when this returns.
    m_clip->RequestText();
  });
}

}  // namespace vellumo
