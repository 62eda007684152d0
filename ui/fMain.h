// The program's only window: the input pane, the output pane that shows the
// input converted, the three switches, and the Paste, Copy and Exit buttons.
#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace vellumo {

class TAction;
class TActionList;
class TLiveResult;
class TMemo;
struct TConvertOptions;

class TfmMain : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget *parent = nullptr,
                   std::optional<std::filesystem::path> startFile = std::nullopt);

  // Components, owned by the window.
  QLabel *laIn;
  TMemo *meIn;
  QLabel *laOut;
  TMemo *meOut;
  QGroupBox *gbConvert;
  QCheckBox *cbMail;
  QCheckBox *cbLink;
  QCheckBox *cbHardSpace;
  QPushButton *bnPaste;
  QPushButton *bnCopy;
  QPushButton *bnExit;
  TActionList *alActions;
  TAction *acCopy;
  TAction *acPaste;

  // Converts the whole input under the switches and shows it in meOut.
  void UpdateResult();

  // Keeps meOut up to date after an edit of a few lines of meIn without
  // converting the whole text; benchmarks can turn it off.
  TLiveResult *LiveResult() const { return m_live; }

 public Q_SLOTS:
  void FormCreate();
  void meInChange();
  void bnExitClick();
  void acCopyExecute();
  void acCopyUpdate();
  void acPasteExecute();
  void acPasteUpdate();

 protected:
  void keyPressEvent(QKeyEvent *event) override;

 private:
  void CreateComponents();
  void CreateActions();
  TConvertOptions Options() const;
  TLiveResult *m_live = nullptr;
};

}  // namespace vellumo
