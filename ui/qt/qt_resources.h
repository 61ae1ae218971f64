// The program's own pictures, drawn rather than loaded: the application
// icon "TORNEL", the main window's background picture "TORNELBG" (a
// block of flats in the window's blues, fading into its background) and
// the preview's tool-button pictures "TB_..." (qt_preview.h).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <string>

namespace tornel::ui::qt {

// The picture called `name` at `size`; a null pixmap for a name the
// program does not have.
QPixmap ResourcePixmap(const std::string& name, QSize size);
// The application icon at the sizes a window system asks for.
QIcon ApplicationIcon();

}  // namespace tornel::ui::qt
