#include "fMain.h"
#include "fMainCaptions.h"

#include "ClipboardReader.h"
#include "Conversion.h"
#include "EncodingMenu.h"
#include "FileSaver.h"
#include "HtmlDecoding.h"
#include "InputPane.h"
#include "OutputExport.h"
#include "OutputPane.h"
#include "NulNotice.h"
#include "FileLoader.h"
#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "Files.h"
#include "TextCodec.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cstdlib>

namespace vellumo {

namespace {

// The layout is drawn for this client area; anchors follow any difference.
constexpr QSize kDesignClientSize(592, 436);
// The smallest window, 470 x 470 with its frame, as a client area.
constexpr QSize kMinimumClientSize(462, 436);

const QString kInCaption =
    QStringLiteral("Введите текст для конвертирования или вставьте из буфера обмена:");
const QString kLoadingCaption = QStringLiteral("Загрузка…");
const QString kEditingCaption = QStringLiteral("Правка…");
const QString kCopyingCaption = QStringLiteral("Копирование…");
const QString kSavingCaption = QStringLiteral("Сохранение…");
const QString kDecodingCaption = QStringLiteral("Раскодирование…");
// The save dialog's file types, in the order of TOutputEncoding.
const QStringList kSaveTypes = {QStringLiteral("HTML в UTF-8 (*.html *.htm)"),
                                QStringLiteral("HTML в Windows-1251 (*.html *.htm)"),
                                QStringLiteral("HTML в ASCII (*.html *.htm)")};
const QString kWrappingCaption = QStringLiteral("Перенос строк…");

// A slice of Copy or Save that goes on between the window's events: short
// enough that the window keeps repainting.
constexpr std::chrono::milliseconds kExportSlice(30);

// A read that takes longer than this shows its progress.
constexpr int kProgressDelayMs = 200;

template <class T, class... Args>
T *Make(QWidget *parent, const char *objectName, Args &&...args) {
  T *w = new T(std::forward<Args>(args)..., parent);
  w->setObjectName(QLatin1String(objectName));
  return w;
}

}  // namespace

TfmMain::TfmMain(QWidget *parent, std::optional<std::filesystem::path> startFile)
    : QDialog(parent), m_startFile(std::move(startFile)), m_folder(QDir::currentPath()) {
  setObjectName(QStringLiteral("fmMain"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Vellumo"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/vellumo.svg")));
  setFont(WindowFont());
  setSizeGripEnabled(false);
  resize(kDesignClientSize);
  setMinimumSize(kMinimumClientSize);
  PlaceFirst();

  CreateComponents();
  CreateActions();
  FormCreate();
}

struct TfmMain::TExport {
  std::unique_ptr<TOutputExport> work;
  std::function<void()> done;
  QString caption;
  bool busy = false;   // shown as under way: the input read-only, progress
  bool whole = false;  // a load is under way and owns the caption
  bool saving = false; // Save, not Copy: closing the window asks first
};

TfmMain::~TfmMain() = default;

void TfmMain::CreateComponents() {
  auto *anchors = new TAnchors(this, kDesignClientSize);

  laIn = Make<QLabel>(this, "laIn", kInCaption);
  meIn = Make<TInputPane>(this, "meIn");
  laOut = Make<QLabel>(
      this, "laOut",
      QStringLiteral("Результат конвертирования в текстовый формат можно скопировать в буфер обмена:"));
  meOut = Make<TOutputPane>(this, "meOut");
  gbConvert = Make<QGroupBox>(this, "gbConvert", QStringLiteral(" Преобразования "));
  cbMail = Make<QCheckBox>(gbConvert, "cbMail",
                           QStringLiteral("Не позволять преобразовывать почтовые адреса в ссылки"));
  cbLink = Make<QCheckBox>(gbConvert, "cbLink",
                           QStringLiteral("Не позволять преобразовывать ссылки в ссылки"));
  cbHardSpace = Make<QCheckBox>(gbConvert, "cbHardSpace",
                                QStringLiteral("Пробелы в начале строки заменять на неразрывные пробелы"));
  bnPaste = Make<QPushButton>(this, "bnPaste");
  bnCopy = Make<QPushButton>(this, "bnCopy");
  bnExit = Make<QPushButton>(this, "bnExit", QStringLiteral("В&ыход"));
  pbLoad = Make<QProgressBar>(this, "pbLoad");
  bnCancel = Make<QPushButton>(this, "bnCancel", QStringLiteral("Отмена"));

  anchors->Place(laIn, {8, 8, 576, 16}, akLeft | akTop | akRight);
  anchors->Place(meIn, {8, 24, 576, 81}, akLeft | akTop | akRight | akBottom);
  anchors->Place(laOut, {8, 113, 576, 16}, akLeft | akRight | akBottom);
  anchors->Place(meOut, {8, 129, 576, 169}, akLeft | akRight | akBottom);
  anchors->Place(gbConvert, {8, 304, 576, 91}, akLeft | akRight | akBottom);
  anchors->Place(bnPaste, {8, 403, 75, 25}, akLeft | akBottom);
  anchors->Place(bnCopy, {88, 403, 75, 25}, akLeft | akBottom);
  anchors->Place(bnExit, {509, 403, 75, 25}, akRight | akBottom);
  // In the caption's row, at its right end: the caption is short meanwhile.
  anchors->Place(pbLoad, {349, 8, 150, 16}, akTop | akRight);
  anchors->Place(bnCancel, {504, 7, 80, 18}, akTop | akRight);
  auto *groupAnchors = new TAnchors(gbConvert, {576, 91});
  groupAnchors->Place(cbMail, {16, 24, 544, 17}, akLeft | akTop | akRight);
  groupAnchors->Place(cbLink, {16, 41, 544, 17}, akLeft | akTop | akRight);
  groupAnchors->Place(cbHardSpace, {16, 58, 544, 17}, akLeft | akTop | akRight);

  for (QLabel *label : {laIn, laOut}) label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  laIn->setBuddy(meIn);
  laOut->setBuddy(meOut);

  for (TTextView *pane : std::initializer_list<TTextView *>{meIn, meOut}) {
    pane->setFont(PaneFont());
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  meIn->setAccessibleName(QStringLiteral("Исходный текст"));
  meOut->setAccessibleName(QStringLiteral("Результат"));

  // The caption is bold and in the link colour, the closest to a hot-track
  // colour that the palette has.
  QFont captionFont = WindowFont();
  captionFont.setBold(true);
  gbConvert->setFont(captionFont);
  QPalette captionPalette = gbConvert->palette();
  const QColor hotTrack = captionPalette.color(QPalette::Link);
  captionPalette.setColor(QPalette::WindowText, hotTrack);
  captionPalette.setColor(QPalette::Text, hotTrack);
  gbConvert->setPalette(captionPalette);
  // Children inherit every font and palette property they do not set, so the
  // switches set weight and text colours themselves.
  QFont switchFont = WindowFont();
  switchFont.setBold(false);
  QPalette switchPalette = captionPalette;
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
    switchPalette.setColor(role, QApplication::palette().color(role));
  for (QCheckBox *box : {cbMail, cbLink, cbHardSpace}) {
    box->setFont(switchFont);
    box->setPalette(switchPalette);
    box->setChecked(true);
    connect(box, &QCheckBox::toggled, this, &TfmMain::meInChange);
  }

  bnCopy->setDefault(true);
  bnExit->setToolTip(QStringLiteral("Завершить работу приложения"));
  connect(bnExit, &QPushButton::clicked, this, &TfmMain::bnExitClick);
  pbLoad->setRange(0, 1000);
  pbLoad->setFormat(QStringLiteral("%p %"));
  pbLoad->setAccessibleName(QStringLiteral("Ход загрузки"));
  pbLoad->hide();
  bnCancel->setToolTip(QStringLiteral("Прервать загрузку и оставить текст как был (Esc)"));
  bnCancel->setFocusPolicy(Qt::NoFocus);
  bnCancel->hide();
  connect(bnCancel, &QPushButton::clicked, this, &TfmMain::CancelLoad);
  m_progressDelay = new QTimer(this);
  m_progressDelay->setSingleShot(true);
  m_progressDelay->setInterval(kProgressDelayMs);
  connect(m_progressDelay, &QTimer::timeout, this, &TfmMain::ShowProgress);
  m_exportNext = new QTimer(this);
  m_exportNext->setSingleShot(true);
  m_exportNext->setInterval(kExportSlice);
  connect(m_exportNext, &QTimer::timeout, this, &TfmMain::ContinueExport);
  // The output pane is never edited by hand: no undo history to keep.
  meOut->SetInput(meIn);
  connect(meIn, &TInputPane::Change, this, &TfmMain::meInChange);
  connect(meIn, &TInputPane::ReplaceProgress, this, [this](int permille) {
    pbLoad->setRange(0, 1000);
    pbLoad->setValue(permille);
    ShowProgress();
  });
  connect(meIn, &TInputPane::ReplaceBegun, this, [this](bool pasting) {
    Busy(pasting ? kPastingCaption : kEditingCaption);
    acPasteUpdate();
  });
  // A copy of a selection of the output goes as the whole output's Copy
  // does: at once when short, else in slices with progress and cancel.
  connect(meIn, &TInputPane::ReplaceDone, this, [this](const QString &error) {
    Idle();
    if (!error.isEmpty()) ShowError(this, error);
  });

  // A pane laying a large text out at a new width says so, with a busy bar.

  // A file dropped on either pane or anywhere else on the window is loaded.
  m_loader = new TFileLoader(this);
  setAcceptDrops(true);
  connect(meIn, &TInputPane::FileDropped, this, &TfmMain::LoadFile);
  connect(meIn, &TInputPane::PasteCut, this,
          [this](std::uint64_t characters) { TellNulCut(this, NulCutMessage(std::nullopt, characters)); });

  setTabOrder(meIn, meOut);
  setTabOrder(meOut, cbMail);
  setTabOrder(cbMail, cbLink);
  setTabOrder(cbLink, cbHardSpace);
  setTabOrder(cbHardSpace, bnPaste);
  setTabOrder(bnPaste, bnCopy);
  setTabOrder(bnCopy, bnExit);
}

void TfmMain::CreateActions() {
  alActions = new TActionList(this);
  alActions->setObjectName(QStringLiteral("alActions"));
  acCopy = new TAction(QStringLiteral("&Копировать"), QStringLiteral("Копировать результат в буфер обмена"),
                       QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), alActions);
  acCopy->setObjectName(QStringLiteral("acCopy"));
  acPaste = new TAction(QStringLiteral("Вст&авить"),
                        QStringLiteral("Вставить содержимое буфера обмена для конвертирования"),
                        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V), alActions);
  acPaste->setObjectName(QStringLiteral("acPaste"));
  acOpen = new TAction(QStringLiteral("Открыть…"), QStringLiteral("Загрузить текст из файла"),
                       QKeySequence(Qt::CTRL | Qt::Key_O), alActions);
  acOpen->setObjectName(QStringLiteral("acOpen"));
  acSave = new TAction(QStringLiteral("Сохранить как…"), QStringLiteral("Сохранить результат в файл"),
                       QKeySequence(Qt::CTRL | Qt::Key_S), alActions);
  acSave->setObjectName(QStringLiteral("acSave"));
  acDecode = new TAction(QStringLiteral("Раскодировать HTML"),
                         QStringLiteral("Заменить ссылки на символы в выделенном тексте (или во всём) символами"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), alActions);
  acDecode->setObjectName(QStringLiteral("acDecode"));
  acQuotes = new TAction(QStringLiteral("Кавычки тоже (для значений атрибутов)"),
                         QStringLiteral("Заменять также «\"» на «&quot;» и «'» на «&#39;»"), QKeySequence(),
                         alActions);
  acQuotes->setObjectName(QStringLiteral("acQuotes"));
  acQuotes->setCheckable(true);
  acQuotes->setChecked(false);
  alActions->Add(acCopy);
  alActions->Add(acPaste);
  alActions->Add(acOpen);
  alActions->Add(acSave);
  alActions->Add(acDecode);
  alActions->Add(acQuotes);

  acCopy->OnUpdate = [this] { acCopyUpdate(); };
  acCopy->OnExecute = [this] { acCopyExecute(); };
  acPaste->OnUpdate = [this] { acPasteUpdate(); };
  acPaste->OnExecute = [this] { acPasteExecute(); };
  acOpen->OnExecute = [this] { acOpenExecute(); };
  acSave->OnUpdate = [this] { acSaveUpdate(); };
  acSave->OnExecute = [this] { acSaveExecute(); };
  acDecode->OnUpdate = [this] { acDecode->setEnabled(!Loading()); };
  acDecode->OnExecute = [this] { acDecodeExecute(); };
  // The output follows the switch at once, as it follows the check boxes.
  connect(acQuotes, &QAction::toggled, this, &TfmMain::meInChange);
  OnAskOpenFile = [this] { return AskFile(/*save=*/false); };
  OnAskSaveFile = [this] { return AskFile(/*save=*/true); };
  OnAskStopSave = [this] { return AskStopSave(); };
  // Every shortcut works wherever the focus is in the window; Open and Save
  // have no buttons (the layout is fixed) and show in the panes' menus.
  for (TAction *action : alActions->Actions()) addAction(action);
  acCopy->ShowOn(bnCopy);
  acPaste->ShowOn(bnPaste);
  meIn->AddMenuAction(acOpen);
  meIn->AddMenuAction(acDecode);
  m_encoding = new TEncodingMenu(this);
  meIn->AddMenuAction(m_encoding->Action());
  connect(m_encoding, &TEncodingMenu::Chosen, this, [this](TEncodingChoice choice) {
    Guarded(this, [&] { ReadAgainIn(choice); });
  });
  meOut->AddMenuAction(acSave);
  meOut->AddMenuAction(acQuotes);
  acDecode->setShortcutVisibleInContextMenu(true);

  // Enabled states change only with the output and the clipboard, so they are
  // brought up to date on those changes instead of on every idle turn: an idle
  // program then costs nothing, and on X11 each clipboard query is a round trip.
  connect(meOut, &TOutputPane::Change, this, &TfmMain::acCopyUpdate);
  connect(meOut, &TOutputPane::Change, this, &TfmMain::acSaveUpdate);
  ConnectClipboard();
  alActions->UpdateAll();
}

void TfmMain::FormCreate() {
  Guarded(this, [this] {
    UpdateResult();
    if (m_startFile) {
      StartLoad([file = *m_startFile] { return ReadNamedTextFile(file); }, /*undoable=*/false);
      return;
    }
    // The sample file: the first place that has one. Looking is cheap and
    // done here, so that without a sample nothing is in flight; reading and
    // decoding go off the GUI thread.
    std::vector<std::filesystem::path> places;
    for (std::filesystem::path &place :
         SamplePlaces(ProgramFolder(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")))
      if (MayBeFile(place)) places.push_back(std::move(place));
    if (places.empty()) return;
    StartLoad(
        [places = std::move(places)]() -> std::optional<TLoadedText> {
          for (const std::filesystem::path &place : places)
            if (std::optional<TLoadedText> text = ReadTextFile(place)) return text;
          return std::nullopt;
        },
        /*undoable=*/false);
  });
}

void TfmMain::LoadFile(const std::filesystem::path &file) {
  StartLoad([file] { return ReadNamedTextFile(file); }, /*undoable=*/true);
}

void TfmMain::ReadAgainIn(TEncodingChoice choice) {
  if (const std::optional<std::filesystem::path> &file = m_encoding->File())
    StartLoad([file = *file, choice] { return ReadNamedTextFile(file, choice); }, /*undoable=*/true);
}

void TfmMain::TellPasteCut(const TClipboardText &text) {
  if (text.nulAt) TellNulCut(this, NulCutMessage(std::nullopt, *text.nulAt));
}

bool TfmMain::Loading() const {
  return m_cleaning != nullptr || m_loader->Busy() || meIn->ReadingClipboard() || m_clip->Reading() ||
         m_export != nullptr;
}

void TfmMain::StartLoad(TReadJob job, bool undoable) {
  // A newer load supersedes whatever is under way.
  m_clip->Cancel();
  meIn->CancelPaste();
  DropCleaning();
  DropExport();
  Busy(kLoadingCaption);
  m_loader->Start(std::move(job), [this, undoable](TFileLoader::TResult &&result) {
    Guarded(this, [&] {
      if (!result.error.isEmpty()) {
        Idle();
        ShowError(this, result.error);
      } else if (result.text) {
        TLoadedText &loaded = *result.text;
        try {
          ReplaceInput(std::move(loaded.read.text), undoable, kLoadingCaption);
        } catch (const std::bad_alloc &) {
          // Named as a failure to read the file, as off the GUI thread.
          Idle();
          ShowError(this, QStringLiteral("Не удалось прочитать файл «%1»: недостаточно памяти").arg(ShownPath(loaded.file)));
          return;
        }
        m_encoding->Loaded(loaded.file, loaded.read.encoding);
        if (loaded.read.leftOut) TellNulCut(this, NulCutMessage(loaded.file, loaded.read.nulOffset));
      } else {
        Idle();
      }
    });
  });
  acPasteUpdate();
}

void TfmMain::ReplaceInput(std::string text, bool undoable, const QString &caption) {
  DropCleaning();
  // Cut at a NUL, LF breaks: at memory speed, but a text of tens of
  // megabytes would still stop the window for a while, so a long one is
  // made ready on the loader's pool meanwhile, the input busy.
  constexpr std::size_t kAtOnce = std::size_t{1} << 20;
  if (text.size() <= kAtOnce) {
    Idle();
    meIn->SetSnapshot(CleanSnapshot(text), undoable);
    return;
  }
  Busy(caption);
  m_cleaning = new QFutureWatcher<TTextSnapshot>(this);
  connect(m_cleaning, &QFutureWatcher<TTextSnapshot>::finished, this, [this, undoable] {
    Guarded(this, [&] {
      QFutureWatcher<TTextSnapshot> *done = std::exchange(m_cleaning, nullptr);
      done->deleteLater();
      Idle();
      // One store edit at any size: the old text stays in the undo record.
      meIn->SetSnapshot(done->result(), undoable);
    });
  });
  m_cleaning->setFuture(QtConcurrent::run(m_loader->Pool(), [text = std::move(text)] { return CleanSnapshot(text); }));
  acPasteUpdate();
}

void TfmMain::DropCleaning() {
  if (m_cleaning == nullptr) return;
  // The text made ready goes with it; the input stays as it was.
  m_cleaning->disconnect(this);
  m_cleaning->deleteLater();
  m_cleaning = nullptr;
}

void TfmMain::Busy(const QString &caption) {
  // Typing into text about to be replaced would be lost: the input refuses
  // keys, read-only, and says why.
  meIn->setReadOnly(true);
  m_encoding->SetBusy(true);
  laIn->setText(caption);
  // Until the text is read there is no telling how far it got.
  pbLoad->setRange(0, 0);
  if (pbLoad->isHidden()) m_progressDelay->start();
}

void TfmMain::ShowProgress() {
  if (!Loading() || !pbLoad->isHidden()) return;
  m_progressDelay->stop();
  pbLoad->show();
  bnCancel->show();
}

void TfmMain::Idle() {
  // The output's view reads the input's document as it paints: it may have
  // shown lines of a text that went in only in part and then did not stay.
  meOut->viewport()->update();
  gbConvert->setEnabled(true);
  m_progressDelay->stop();
  pbLoad->hide();
  bnCancel->hide();
  meIn->setReadOnly(false);
  m_encoding->SetBusy(false);
  laIn->setText(kInCaption);
  acPasteUpdate();
}

void TfmMain::CancelLoad() {
  if (!Loading()) return;
  m_loader->Cancel();
  m_clip->Cancel();
  meIn->CancelPaste();
  DropCleaning();
  DropExport();
  Idle();
}

std::optional<std::filesystem::path> TfmMain::AskFile(bool save) {
  QString name;
  if (save) {
    // The file type chosen is the encoding the file is written in.
    QFileDialog dialog(this, QStringLiteral("Сохранить как"),
                       QDir(m_folder).filePath(QStringLiteral("result.html")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(kSaveTypes);
    dialog.selectNameFilter(kSaveTypes[static_cast<int>(SaveEncoding)]);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const qsizetype type = kSaveTypes.indexOf(dialog.selectedNameFilter());
    if (type >= 0) SaveEncoding = static_cast<TOutputEncoding>(type);
    name = dialog.selectedFiles().front();
  } else {
    name = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть"), m_folder);
  }
  if (name.isEmpty()) return std::nullopt;
  m_folder = QFileInfo(name).absolutePath();
  return PathFromName(name);
}

TConvertOptions TfmMain::Options() const {
  TConvertOptions options;
  options.Mail = cbMail->isChecked();
  options.Link = cbLink->isChecked();
  options.HardSpace = cbHardSpace->isChecked();
  options.Quotes = acQuotes->isChecked();
  return options;
}

void TfmMain::UpdateResult() {
  // The output reads the input's store through the conversion, line by line
  // as it shows or hands them out, and follows the input's edits by itself:
  // what changes here is only the switches. When what it shows changes, it
  // goes back to the start and tells so once.
  meOut->SetOptions(Options());
}

void TfmMain::meInChange() {
  Guarded(this, [this] { UpdateResult(); });
}

void TfmMain::bnExitClick() { close(); }

void TfmMain::acCopyUpdate() { acCopy->setEnabled(!meOut->Empty()); }

void TfmMain::acSaveUpdate() { acSave->setEnabled(!meOut->Empty()); }

void TfmMain::acCopyExecute() {
  // The whole output, whatever is selected, as plain text only: the UTF-8
  // bytes that the clipboard serves anyway, read from a snapshot of the
  // input off the GUI thread.
  Guarded(this, [this] {
    auto bytes = std::make_shared<QByteArray>();
    StartExport(
        kCopyingCaption, [bytes] { return std::make_unique<TBytesTarget>(bytes); },
        [bytes] {
          auto *mime = new QMimeData;
          mime->setData(QStringLiteral("text/plain"), *bytes);
          bytes->clear();
          QGuiApplication::clipboard()->setMimeData(mime);
        },
        /*saving=*/false);
  });
}

void TfmMain::acOpenExecute() {
  Guarded(this, [this] {
    if (const std::optional<std::filesystem::path> file = OnAskOpenFile()) LoadFile(*file);
  });
}

namespace {

// A file saved in an encoding other than UTF-8: the output's bytes
// re-encoded on the export's thread as they come.
class TEncodedFileTarget : public TExportTarget {
 public:
  TEncodedFileTarget(const std::filesystem::path &file, TOutputEncoding encoding)
      : m_saver(file), m_encoder(encoding) {}
  void Write(std::string_view bytes, std::size_t) override {
    m_room.resize(TOutputEncoder::MaxOutput(bytes.size()));
    m_saver.Write(std::string_view(m_room.data(), m_encoder.Feed(bytes, m_room.data())));
  }
  void Finish() override {
    m_room.resize(TOutputEncoder::MaxOutput(0));
    m_saver.Write(std::string_view(m_room.data(), m_encoder.Finish(m_room.data())));
    m_saver.Commit();
  }

 private:
  TFileSaver m_saver;
  TOutputEncoder m_encoder;
  std::string m_room;
};

}  // namespace

void TfmMain::acSaveExecute() {
  Guarded(this, [this] {
    const std::optional<std::filesystem::path> file = OnAskSaveFile();
    if (!file) return;
    // The bytes Copy hands out (UTF-8, CR LF line breaks), in the encoding
    // chosen: what it cannot hold as references. The file takes the old
    // one's place only once all of them are written.
    const TOutputEncoding encoding = SaveEncoding;
    StartExport(
        kSavingCaption,
        [file = *file, encoding]() -> std::unique_ptr<TExportTarget> {
          if (encoding == TOutputEncoding::Utf8) return std::make_unique<TFileTarget>(file);
          return std::make_unique<TEncodedFileTarget>(file, encoding);
        },
        [] {}, /*saving=*/true);
  });
}

void TfmMain::acDecodeExecute() {
  Guarded(this, [this] {
    if (Loading() || meIn->isReadOnly()) return;
    const TConvertOptions options = Options();
    if (!meIn->HasSelection()) {
      ReplaceInput(DecodeHtml(meIn->Text(), options), /*undoable=*/true, kDecodingCaption);
      return;
    }
    // A selection that starts inside a line: its first "&nbsp;" is not at a
    // line start, which a letter before it keeps so.
    const bool inLine = meIn->Selection().first.byte > 0;
    std::string decoded = DecodeHtml((inLine ? "x" : "") + meIn->SelectedBytes().toStdString(), options);
    if (inLine) decoded.erase(0, 1);
    meIn->InsertText(decoded);
  });
}

void TfmMain::StartExport(const QString &caption, TOutputExport::TTargetMaker target, std::function<void()> done,
                          bool saving) {
  DropExport();
  auto job = std::make_unique<TExport>();
  job->done = std::move(done);
  job->caption = caption;
  job->saving = saving;
  job->whole = Loading();
  // The snapshot and the switches as they are now: edits and clicks
  // meanwhile do not change what is handed out.
  // Held: the file takes the old one's place only once this thread says so,
  // after the user had the last chance to stop it (closing the window).
  job->work = std::make_unique<TOutputExport>(meOut->Input(), meOut->Options(), std::move(target), /*held=*/true);
  m_export = std::move(job);
  // A budget of nothing (tests) always goes on between events.
  if ((m_exportBudgetMs > 0 && m_export->work->WaitFor(std::chrono::milliseconds(m_exportBudgetMs))) ||
      m_export->whole) {
    m_export->work->WaitFor(std::chrono::hours(24));
    FinishExport();
    return;
  }
  // Longer than a glance: progress and cancel, the input read-only.
  m_export->busy = true;
  Busy(caption);
  // A switch would change the output being handed out.
  gbConvert->setEnabled(false);
  pbLoad->setRange(0, 1000);
  ShowProgress();
  m_exportNext->start();
}

void TfmMain::FinishExport() {
  std::unique_ptr<TExport> finished = std::move(m_export);
  m_exportNext->stop();
  if (finished->busy) Idle();
  const bool closing = finished->saving && std::exchange(m_closeWhenSaved, false);
  finished->work->Complete();
  // Throws what the work threw (a file that could not be written, which is
  // gone by then).
  if (finished->work->Finished()) finished->done();
  finished.reset();
  if (closing) close();
}

void TfmMain::DropExport() {
  const bool busy = m_export && m_export->busy;
  // A save that does not end as it should leaves the window open: the user
  // sees why.
  m_closeWhenSaved = false;
  m_exportNext->stop();
  // A file being written is removed with its target.
  if (m_export) m_export->work->Cancel();
  m_export.reset();
  if (busy) Idle();
}

void TfmMain::ContinueExport() {
  Guarded(this, [this] {
    if (m_export == nullptr) return;
    if (m_export->work->WaitFor(std::chrono::milliseconds(0))) {
      FinishExport();
      return;
    }
    pbLoad->setValue(m_export->work->Permille());
    m_exportNext->start();
  });
}

void TfmMain::closeEvent(QCloseEvent *event) {
  // Copy under way is dropped with the window; a save is not dropped
  // without a word.
  if (m_export && m_export->saving) {
    const TStopSave answer = OnAskStopSave();
    // The save went on while the question was open, and may have ended.
    if (m_export && m_export->saving) {
      if (answer == TStopSave::Stop) {
        DropExport();
      } else {
        m_closeWhenSaved = answer == TStopSave::Finish;
        event->ignore();
        return;
      }
    } else if (answer == TStopSave::Stay) {
      event->ignore();
      return;
    }
  }
  // A Copy under way leaves the clipboard as it was.
  DropExport();
  QDialog::closeEvent(event);
}

void TfmMain::dragEnterEvent(QDragEnterEvent *event) {
  if (FirstLocalFile(event->mimeData()))
    event->acceptProposedAction();
  else
    QDialog::dragEnterEvent(event);
}

void TfmMain::dragMoveEvent(QDragMoveEvent *event) {
  if (FirstLocalFile(event->mimeData()))
    event->acceptProposedAction();
  else
    QDialog::dragMoveEvent(event);
}

void TfmMain::dropEvent(QDropEvent *event) {
  if (const std::optional<std::filesystem::path> file = FirstLocalFile(event->mimeData())) {
    event->acceptProposedAction();
    LoadFile(*file);
    return;
  }
  QDialog::dropEvent(event);
}

void TfmMain::keyPressEvent(QKeyEvent *event) {
  // Esc that the focused control leaves to the window cancels a load under
  // way; otherwise it presses the cancel button, as Alt+ы does.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (Loading())
      CancelLoad();
    else
      bnExit->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace vellumo
