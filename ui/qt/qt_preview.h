// Recorded pages on Qt: the records of a page played onto a QPainter (the
// preview's page panel, a printer's sheet, an image), the widget of the
// preview control, and the pictures of the preview's tool buttons.
#pragma once

#include <QRectF>
#include <string>

#include "print/emf.h"
#include "ui/qt/qt_binding.h"
#include "ui/preview.h"

class QPainter;

namespace tornel::ui::qt {

// Plays `page` into `target` (in the painter's coordinates): the page's
// canvas units are mapped onto the rectangle, across and down each on its
// own. Lines are at least one device pixel wide, so thin rules stay
// visible on a small preview. Text is drawn with the recorded font,
// character by character at the recorded advances.
void PaintPage(QPainter& painter, const print::Metafile& page, const QRectF& target);

// The widget of a TPreview: the grey area, the page panel with its shadow,
// scroll bars, and the mouse and wheel reported to the model.
ControlWidget* MakePreviewWidget(QtBinding* binding, TPreview* preview, QWidget* parent);

// Draws the tool-button picture `name` ("TB_STAMPAJ", "TB_PDF", ...) centred
// in `r`, greyed when not `enabled`. False for a name it does not know.
bool PaintToolImage(QPainter& painter, const std::string& name, const QRect& r, bool enabled);

}  // namespace tornel::ui::qt
