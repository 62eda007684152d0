// The program's only window: the input pane, the output pane that shows the
// input converted, the three switches, and the Paste, Copy and Exit buttons.
#pragma once

#include "InputReader.h"
#include "InputPane.h"
#include "OutputExport.h"
#include "OutputPane.h"
#include "OutputEncoding.h"

#include <QDialog>
#include <QFutureWatcher>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vellumo {

class TAction;
class TActionList;
class TClipboardReader;
class TEncodingMenu;
class TFileLoader;
struct TClipboardText;
struct TLoadedText;
struct TConvertOptions;

class TfmMain : public QDialog {
  Q_OBJECT
 public:
  // `startFile`, when given, is loaded into the input instead of the sample
  // file, by the same rules; an error names it.
  explicit TfmMain(QWidget *parent = nullptr,
                   std::optional<std::filesystem::path> startFile = std::nullopt);
  ~TfmMain() override;

  // Components, owned by the window.
  QLabel *laIn;
  TInputPane *meIn;
  QLabel *laOut;
  TOutputPane *meOut;
  QGroupBox *gbConvert;
  QCheckBox *cbMail;
  QCheckBox *cbLink;
  QCheckBox *cbHardSpace;
  QPushButton *bnPaste;
  QPushButton *bnCopy;
  QPushButton *bnExit;
  // Shown while a load, a long paste or a long edit is under way: how far
  // it got, and the button that cancels it (Esc does too).
  QProgressBar *pbLoad;
  QPushButton *bnCancel;
  TActionList *alActions;
  TAction *acCopy;
  TAction *acPaste;
  TAction *acOpen;
  TAction *acSave;
  // In the input pane's menu: the selection, or all of the input when
  // nothing is selected, replaced by its HTML decoding as one undo step.
  TAction *acDecode;
  // In the output pane's menu, checkable, off at start: the Quotes switch.
  TAction *acQuotes;

  // The encoding of the file Save writes: the file type last chosen in the
  // save dialog ("HTML в UTF-8", "HTML в Windows-1251", "HTML в ASCII").
  TOutputEncoding SaveEncoding = TOutputEncoding::Utf8;

  // Ask the user which file to open and where to save, by the file dialogs;
  // nullopt when the dialog is cancelled. Tests put their own answer here.
  std::function<std::optional<std::filesystem::path>()> OnAskOpenFile;
  std::function<std::optional<std::filesystem::path>()> OnAskSaveFile;
  // Asks what to do when the window is closed while Save runs: stop it (the
  // old file stays) and close, close once it is done, or keep the window
  // open. Tests put their own answer here.
  enum class TStopSave { Stop, Finish, Stay };
  std::function<TStopSave()> OnAskStopSave;

  // Loads a file into the input off the GUI thread, replacing the text as one
  // undo step. Until it is in, the input is read-only and its caption says
  // "Загрузка…"; keys typed meanwhile are refused. A load that takes a while
  // shows its progress and can be cancelled, which keeps the text as it
  // was; a later load supersedes it. An error shows the error box and keeps
  // the text.
  void LoadFile(const std::filesystem::path &file);
  // True while a load, or a paste or edit too long to make at once, is under
  // way, or Copy or Save of an output too long to take at once.
  bool Loading() const;
  // Drops the load, paste, edit, Copy or Save under way; the input stays as it
  // was, and so do the clipboard and the file.
  void CancelLoad();

  // Copy and Save read and convert the output in slices: the first for up
  // to `budgetMs`, so that a short text is done before they return; a longer
  // one goes on in slices between the window's events, with progress and
  // cancel, the input read-only meanwhile. Chunks of about `chunk` bytes.
  // Tests and benchmarks may change both.
  void SetExportSlices(int budgetMs, std::size_t chunk) {
    m_exportBudgetMs = budgetMs;
    m_exportChunk = chunk;
  }
  bool Exporting() const { return m_export != nullptr; }

  // Converts the whole input under the switches and shows it in meOut.
  void UpdateResult();

  // Reads the files the input loads, off the GUI thread.
  TFileLoader *FileLoader() const { return m_loader; }

  // The input's "Кодировка" menu.
  TEncodingMenu *EncodingMenu() const { return m_encoding; }

  // Asks the clipboard for Paste without waiting on its owner.
  TClipboardReader *ClipboardReader() const { return m_clip; }

 public Q_SLOTS:
  void FormCreate();
  void meInChange();
  void bnExitClick();
  void acCopyExecute();
  void acCopyUpdate();
  void acPasteExecute();
  void acPasteUpdate();
  void acOpenExecute();
  void acSaveExecute();
  void acSaveUpdate();
  void acDecodeExecute();

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void showEvent(QShowEvent *event) override;
  // Closing while Save runs asks first (OnAskStopSave).
  void closeEvent(QCloseEvent *event) override;
  // A local file dropped anywhere on the window is loaded.
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

 private:
  void CreateComponents();
  void CreateActions();
  TConvertOptions Options() const;
  using TReadJob = std::function<std::optional<TLoadedText>()>;
  void StartLoad(TReadJob job, bool undoable);
  // Reads the last loaded file again in `choice`, as one undo step.
  void ReadAgainIn(TEncodingChoice choice);
  // Tells the user, once, that a NUL cut a paste short (NulNotice.h).
  void TellPasteCut(const TClipboardText &text);
  TEncodingMenu *m_encoding = nullptr;
  // Replaces the input's text: at once when it is short, otherwise off the
  // GUI thread with progress, the input read-only and captioned meanwhile.
  void ReplaceInput(std::string text, bool undoable, const QString &caption);
  void Busy(const QString &caption);
  void Idle();
  void ShowProgress();
  std::optional<std::filesystem::path> AskFile(bool save);
  struct TExport;
  // Runs Copy or Save of the whole output on a thread of its own into the
  // target that `target` makes, then `done` on the GUI thread: at once when
  // it ends within the budget (SetExportSlices), else with progress and
  // cancel, the input read-only meanwhile; `caption` is its caption then.
  void StartExport(const QString &caption, TOutputExport::TTargetMaker target, std::function<void()> done,
                   bool saving);
  void FinishExport();
  TStopSave AskStopSave();
  // The window's first position (see the constructor).
  void PlaceFirst();
  bool m_shown = false;
  // Close once the save under way is done (the user chose so).
  bool m_closeWhenSaved = false;
  void ContinueExport();
  void DropExport();
  std::unique_ptr<TExport> m_export;
  QTimer *m_exportNext = nullptr;
  int m_exportBudgetMs = 150;
  std::size_t m_exportChunk = std::size_t{1} << 16;
  // The clipboard reader's answers (fMainPaste.cpp).
  void ConnectClipboard();
  // The clipboard changed hands: whether it offers text is asked anew.
  void ClipboardChanged();
  TClipboardReader *m_clip = nullptr;
  // The last answer to whether the clipboard offers text. Until one comes
  // (and when the owner does not answer) Paste stays enabled, and pressing
  // it finds out.
  bool m_pasteOffered = true;
  TFileLoader *m_loader = nullptr;
  // A long text made ready for the input off the GUI thread (ReplaceInput).
  QFutureWatcher<TTextSnapshot> *m_cleaning = nullptr;
  void DropCleaning();
  std::optional<std::filesystem::path> m_startFile;
  QString m_folder;  // where the last file dialog was left
  // Shows the progress of a read that takes longer than a glance.
  QTimer *m_progressDelay = nullptr;
};

}  // namespace vellumo
