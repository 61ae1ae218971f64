#include "ui/qt/qt_resources.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/qt/qt_preview.h"

namespace tornel::ui::qt {

namespace {

const QColor kSteel(70, 130, 180);
const QColor kPale(200, 225, 250);

// A house: a roof over a body with four windows and a door, in a square
// of side 1 (scaled by the caller).
void DrawHouse(QPainter& p, const QColor& line, const QColor& fill, double pen) {
  QPainterPath roof;
  roof.moveTo(0.10, 0.50);
  roof.lineTo(0.50, 0.14);
  roof.lineTo(0.90, 0.50);
  p.setPen(QPen(line, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roof);
  QRectF body(0.22, 0.44, 0.56, 0.44);
  p.setBrush(fill);
  p.drawRect(body);
  p.setBrush(line);
  p.setPen(Qt::NoPen);
  for (double x : {0.30, 0.58})
    for (double y : {0.52, 0.66}) p.drawRect(QRectF(x, y, 0.11, 0.09));
}

QPixmap Icon(int side) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kSteel);
  p.drawRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), side * 0.18, side * 0.18);
  p.scale(side, side);
  DrawHouse(p, Qt::white, kSteel, 0.07);
  return pm;
}

// Three blocks of flats of different heights, each a grid of windows, in
// lighter blues over the window's colour, fading towards the top left.
QPixmap Background(QSize size) {
  QPixmap pm(size);
  pm.fill(kSteel);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  double w = size.width(), h = size.height();
  struct Block {
    double left, top, width;
    QColor face;
  };
  const Block blocks[] = {
      {0.06, 0.38, 0.30, QColor(88, 145, 193)},
      {0.30, 0.16, 0.34, QColor(104, 158, 203)},
      {0.62, 0.30, 0.34, QColor(94, 150, 197)},
  };
  for (const Block& b : blocks) {
    QRectF body(b.left * w, b.top * h, b.width * w, h - b.top * h);
    p.setPen(Qt::NoPen);
    p.setBrush(b.face);
    p.drawRect(body);
    // Windows: a grid with even margins.
    p.setBrush(QColor(kPale.red(), kPale.green(), kPale.blue(), 90));
    double cell = body.width() / 4;
    for (double y = body.top() + cell * 0.4; y + cell * 0.5 < body.bottom(); y += cell * 0.8)
      for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(body.left() + cell * i + cell * 0.28, y, cell * 0.44, cell * 0.38));
    p.setPen(QPen(QColor(130, 175, 215), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(body);
  }
  // Let the picture fade into the background towards its top left corner.
  QLinearGradient fade(0, 0, w * 0.6, h * 0.6);
  fade.setColorAt(0, kSteel);
  fade.setColorAt(1, QColor(kSteel.red(), kSteel.green(), kSteel.blue(), 0));
  p.fillRect(QRectF(0, 0, w, h), fade);
  return pm;
}

}  // namespace

QPixmap ResourcePixmap(const std::string& name, QSize size) {
  if (size.isEmpty()) return QPixmap();
  if (name == "TORNELBG") return Background(size);
  if (name == "TORNEL") return Icon(std::min(size.width(), size.height()));
  // The preview's tool-button pictures ("TB_PDF", ...).
  QPixmap tool(size);
  tool.fill(Qt::transparent);
  QPainter p(&tool);
  if (PaintToolImage(p, name, QRect(QPoint(0, 0), size), /*enabled=*/true)) return tool;
  return QPixmap();
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Icon(side));
  return icon;
}

}  // namespace tornel::ui::qt
