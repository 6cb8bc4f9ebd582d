#pragma once
// The control's pictures, drawn as XPM text (component/pictures/) and compiled in as Qt
// resources: the 32 x 32 16-colour control picture (transparent around the envelope) and
// the 16 x 15 toolbox picture at 24 bits per pixel on light grey.
#include <QImage>
#include <QPixmap>

namespace tolvane::widgets {

QPixmap ControlPicture();
QImage ToolboxPicture();
inline constexpr QRgb kLightGrey = qRgb(192, 192, 192);

}  // namespace tolvane::widgets
