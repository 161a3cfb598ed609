#include "LayoutScale.h"

#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace ftok {

namespace {

// "Tahoma" and "Courier New" are Windows faces; the other names are what
// other desktops offer in their place.
QFont Face(const QStringList& families, QFont::StyleHint hint, qreal points, bool bold) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setFixedPitch(hint == QFont::TypeWriter);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

LayoutScale::LayoutScale(const QScreen* screen)
    : LayoutScale(screen ? screen->logicalDotsPerInchY() : kDesignDpi) {}

LayoutScale::LayoutScale(const QWidget& widget) : LayoutScale(widget.screen()) {}

QRect LayoutScale::operator()(const QRect& rect) const {
  const QPoint topLeft = (*this)(rect.topLeft());
  const QPoint bottomRight = (*this)(rect.topLeft() + QPoint(rect.width(), rect.height()));
  return {topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y())};
}

QMargins LayoutScale::operator()(const QMargins& margins) const {
  return {(*this)(margins.left()), (*this)(margins.top()), (*this)(margins.right()),
          (*this)(margins.bottom())};
}

QFont SansFace(qreal points, bool bold) {
  return Face({"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans"}, QFont::SansSerif, points,
              bold);
}

QFont FixedFace(qreal points) {
  return Face({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono"},
              QFont::TypeWriter, points, false);
}

}  // namespace ftok
