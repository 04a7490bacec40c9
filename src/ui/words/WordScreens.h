#pragma once

// Puts the word screens into the page registry: "/word_detail" WordDetailPage and "/test" TestPage.
// Called once at start-up, before the window. (The picture search registers itself separately, as
// it needs the web view: registerPicSearchScreen in ui/words_web.)
void registerWordScreens();
