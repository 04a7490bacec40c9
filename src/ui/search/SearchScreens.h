#pragma once

// Puts the look-up screen into the page registry (tab 2 of the home screen and "/search") and creates
// the local dictionary search. Called once at start-up, before the window.
void registerSearchScreens();
