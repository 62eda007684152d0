// The window icon as the program reaches it: through the Qt resource system,
// rendered by Qt's SVG plugin.
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtTest>

namespace {

constexpr auto kIconPath = ":/icons/vellumo.svg";

// Counts the pixels that are at least half opaque.
int OpaquePixels(const QImage &image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(argb.pixel(x, y)) >= 128) ++count;
  return count;
}

}  // namespace

class IconTest : public QObject {
  Q_OBJECT

 private slots:
  // The resource is the icon that gets installed, not some other file.
  void resourceHoldsTheInstalledIcon() {
    QFile resource(kIconPath);
    QVERIFY2(resource.open(QIODevice::ReadOnly), "no :/icons/vellumo.svg in the resources");
    QFile source(QStringLiteral(VELLUMO_ICON_SOURCE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(resource.readAll(), source.readAll());
  }

  // Without Qt's SVG plugin the window would silently have no icon.
  void iconRendersAtEverySize() {
    QImageReader reader(kIconPath);
    QVERIFY2(reader.canRead(), qPrintable("cannot read the icon: " + reader.errorString()));
    const QIcon icon(kIconPath);
    QVERIFY(!icon.isNull());
    for (const int size : {16, 32, 48, 256}) {
      const QImage image = icon.pixmap(size, size).toImage();
      QCOMPARE(image.size(), QSize(size, size));
      const int opaque = OpaquePixels(image);
      // A page on a transparent square: mostly drawn, yet not a filled square.
      QVERIFY2(opaque > size * size / 3 && opaque < size * size,
               qPrintable(QStringLiteral("%1 px: %2 opaque pixels").arg(size).arg(opaque)));
    }
  }
};

QTEST_MAIN(IconTest)
#include "IconTest.moc"
