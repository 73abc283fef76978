#pragma once
// An on/off switch without captions: a rounded track with a round thumb that sits left when
// off and right when on. A click flips it and emits toggled, as a check box would.
#include <QAbstractButton>

class TToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit TToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(40, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
