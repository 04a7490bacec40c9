#pragma once

// Connects the window's start and end to the database, the synchroniser and the account screens.
void installAppServices();
