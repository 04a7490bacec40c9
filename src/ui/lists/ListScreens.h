#pragma once

// Puts the word-list screens into the page registry: "/word_list" WordListPage, "/word_lists" and
// tab 1 WordListsPage, "/walkman" WalkmanPage. Called once at start-up, before the window.
void registerListScreens();
