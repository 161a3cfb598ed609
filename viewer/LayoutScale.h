#pragma once

#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>

class QScreen;
class QWidget;

namespace ftok {

/// Scales a window's layout to the screen's resolution. Every window of the
/// viewer writes its positions and sizes in pixels of a 96 dpi screen, where
/// its 8 pt window font is 13 pixels tall, and passes each one through a
/// LayoutScale built for the window:
///
///     const ftok::LayoutScale scale(*this);
///     resize(scale(QSize(699, 810)));
///     edit->setGeometry(scale(QRect(24, 40, 641, 21)));
///
/// and sizes its fonts in points (SansFace, FixedFace), which Qt converts at
/// the same resolution, so that text and layout grow together.
///
/// Qt itself may already scale a window: it turns the resolution the desktop
/// announces (Xft.dpi on X11, QT_FONT_DPI anywhere) into a device-pixel ratio,
/// to which QT_SCALE_FACTOR and a Wayland compositor's scale add. Whatever Qt
/// has scaled that way it also takes out of the logical resolution it reports:
/// at Xft.dpi 192 it draws every pixel of the layout as 2 × 2 device pixels
/// and reports 96 dpi. The factor here is that reported resolution divided by
/// 96, so it covers exactly the part Qt leaves over: 1 wherever Qt's own
/// scaling matches the desktop, and the rest where Qt rounds its ratio (the
/// Floor and Round rounding policies) or is told not to scale at all
/// (QT_ENABLE_HIGHDPI_SCALING=0). Qt's ratio times this factor is the
/// desktop's resolution divided by 96, never that twice.
///
/// The text height of a face given in points is proportional to the
/// resolution, so this factor is also the text height divided by 13; it is
/// computed from the resolution rather than measured from a face so that a
/// substitute face's own rounding does not move the layout.
class LayoutScale {
 public:
  /// The resolution the layouts are written for.
  static constexpr qreal kDesignDpi = 96;

  /// The scale for a window on `screen`'s logical resolution; a null screen
  /// (none attached, as while an application shuts down) gives factor 1.
  explicit LayoutScale(const QScreen* screen);
  /// The scale for `widget`'s screen: the one its window opens on, or is on.
  explicit LayoutScale(const QWidget& widget);
  /// The scale for a logical resolution in dots per inch.
  explicit LayoutScale(qreal logicalDpi) : factor_(logicalDpi / kDesignDpi) {}

  qreal Factor() const { return factor_; }

  /// A length, rounded to the nearest pixel.
  int operator()(int pixels) const { return qRound(pixels * factor_); }
  QPoint operator()(QPoint point) const { return {(*this)(point.x()), (*this)(point.y())}; }
  QSize operator()(QSize size) const { return {(*this)(size.width()), (*this)(size.height())}; }
  /// A rectangle by its edges, so that rectangles that touch at 96 dpi still
  /// touch after rounding.
  QRect operator()(const QRect& rect) const;
  QMargins operator()(const QMargins& margins) const;

 private:
  qreal factor_;
};

/// The viewer's proportional face ("Tahoma", or what the desktop offers in its
/// place) at a size in points.
QFont SansFace(qreal points, bool bold = false);
/// The viewer's fixed-pitch face ("Courier New" or a substitute) at a size in
/// points; the bars of the token tree line up only in a fixed-pitch face.
QFont FixedFace(qreal points);

}  // namespace ftok
