#pragma once

class QWidget;

namespace kit {

// A page just shown, or one whose control went for good: once it has built a control a screen reader
// can present, the first one Tab reaches takes the focus, when the focus is nowhere or on a filler of
// the page (the page itself, a container). Never a filler: a reader presents nothing there.
void seekFirstStop(QWidget* page);
// The control that is the page's first stop in place of the first one Tab reaches (the home screen's
// shown tab, whose button comes after the others').
void setFirstStop(QWidget* page, QWidget* stop);

// The page a widget belongs to (the router marks each page with its route), else its window: a rebuilt
// control is looked for there only, never on a page that has covered it since.
QWidget* pageOf(QWidget* widget);

} // namespace kit
