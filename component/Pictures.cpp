#include "component/Pictures.h"

#include <QtGlobal>

// Resources of a static library are registered by name, from outside any namespace.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

namespace tolvane::widgets {
namespace {

QImage Load(const char* path) {
    static const bool registered = (RegisterPictures(), true);
    (void)registered;
    return QImage(QString::fromLatin1(path));
}

}  // namespace

QPixmap ControlPicture() { return QPixmap::fromImage(Load(":/tolvane/control32.xpm")); }

QImage ToolboxPicture() { return Load(":/tolvane/toolbox16x15.xpm").convertToFormat(QImage::Format_RGB888); }

}  // namespace tolvane::widgets
