#pragma once

// Puts the study screens into the page registry: "/before_tavo" (also tab 0 of the home screen)
// BeforeTavoPage, "/tavo" TavoPage and "/finish" FinishPage. Called once at start-up.
void registerStudyScreens();
