#pragma once
// One connection lamp: a 16 x 16 picture, grey when off and green when on.
// A screen reader reads it as its label and its state, "USB Connection:
// connected", since the label is only pixels of the background.
// Both pictures are shared by all lamps. A lamp takes no clicks, so a press on
// it drags the window like a press on the background.

#include "ui/Artwork.h"

#include <QWidget>

namespace quarn {

class CLamp final : public QWidget {
    Q_OBJECT
public:
    CLamp(const CArtwork& off, const CArtwork& on, QWidget* parent = nullptr);

    // The label painted beside the lamp.
    void SetLabel(const QString& label);
    void SetOn(bool on);
    bool IsOn() const { return m_bOn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DescribeState();

    const CArtwork& m_bmpOff;
    const CArtwork& m_bmpOn;
    QString m_strLabel;
    bool m_bOn = false;
};

} // namespace quarn
