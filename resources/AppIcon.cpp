// SPDX-License-Identifier: AGPL-3.0-or-later
#include "resources/StringTable.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Draws the icon on a 32-unit grid scaled to the image: a white page with a folded corner and,
// over its lower right part, a small landscape picture (sky, sun, hill) for the image output.
void PaintPageWithPicture(QPainter& painter, int size) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);

  QPainterPath page;
  page.moveTo(5, 2);
  page.lineTo(20, 2);
  page.lineTo(26, 8);
  page.lineTo(26, 30);
  page.lineTo(5, 30);
  page.closeSubpath();
  painter.setPen(QPen(QColor(0x44, 0x4c, 0x56), 1.2));
  painter.setBrush(Qt::white);
  painter.drawPath(page);

  QPainterPath fold;
  fold.moveTo(20, 2);
  fold.lineTo(20, 8);
  fold.lineTo(26, 8);
  fold.closeSubpath();
  painter.setBrush(QColor(0xd5, 0xda, 0xe1));
  painter.drawPath(fold);

  // Text lines of the page.
  painter.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 1.4));
  painter.drawLine(QPointF(8, 6), QPointF(16, 6));
  painter.setPen(QPen(QColor(0x9a, 0xa3, 0xad), 1.0));
  for (int y = 10; y <= 16; y += 3)
    painter.drawLine(QPointF(8, y), QPointF(23, y));

  // The picture corner.
  const QRectF picture(13, 17, 18, 14);
  painter.setPen(QPen(QColor(0x1f, 0x3a, 0x5f), 1.0));
  painter.setBrush(QColor(0x5d, 0xa9, 0xe9));
  painter.drawRect(picture);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xf7, 0xc9, 0x48));
  painter.drawEllipse(QPointF(26.5, 21), 2.2, 2.2);
  QPainterPath hill;
  hill.moveTo(13.5, 30.5);
  hill.lineTo(13.5, 26);
  hill.quadTo(19, 20, 24, 26);
  hill.quadTo(27, 24, 30.5, 27);
  hill.lineTo(30.5, 30.5);
  hill.closeSubpath();
  painter.setBrush(QColor(0x3c, 0x9a, 0x4a));
  painter.drawPath(hill);
}

} // namespace

QImage AppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintPageWithPicture(painter, size);
  painter.end();
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
  return icon;
}
