#include "Platform.h"
#include "fMain.h"

int main(int argc, char **argv) {
  vellumo::TApplication app(argc, argv);
  // A file named on the command line (by its bytes, whatever their encoding)
  // is loaded instead of the sample file.
  std::optional<std::filesystem::path> file;
  if (argc > 1) file = std::filesystem::path(argv[1]);
  vellumo::TfmMain fmMain(nullptr, file);
  fmMain.show();
  return app.exec();
}
