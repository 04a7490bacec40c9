#pragma once

// The desktop's session bus serves a screen reader (AT-SPI) and the web view. Without one (a terminal
// with no desktop session, a display of its own), the D-Bus library starts a bus for the X display the
// first time the web view asks for it ("autolaunch"), and that bus outlives the program for as long as
// the display lives. Nobody can use it: a screen reader reaches the program only through the desktop's
// own bus.
namespace SessionBus {

// Called before anything reads the bus's address: when the environment names no session bus and the
// user's runtime folder has none, every library of the process and every process it starts is told
// that there is none to start.
void keepFromStartingOne();

} // namespace SessionBus
