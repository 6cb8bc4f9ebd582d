#pragma once
// The control's About page: its picture and its name and version on light grey, nothing
// to edit. Designer opens it from the control's context menu; Smtp::ShowAbout() opens it
// in an application.
#include <QDialog>
#include <QRect>

namespace tolvane::widgets {

class AboutPage : public QDialog {
    Q_OBJECT

public:
    explicit AboutPage(QWidget* parent = nullptr);

    static constexpr QRect kPictureGeometry{32, 64, 32, 32};
    static constexpr QRect kTitleGeometry{80, 64, 201, 17};
    static constexpr QSize kSize{320, 160};
};

}  // namespace tolvane::widgets
