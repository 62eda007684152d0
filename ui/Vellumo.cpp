#include "Platform.h"
#include "fMain.h"

int main(int argc, char **argv) {
  vellumo::TApplication app(argc, argv);
  vellumo::TfmMain fmMain;
  fmMain.show();
  return app.exec();
}
