#pragma once

// Puts the account screens into the page registry: "/first" FirstPage, "/email_login" LoginPage,
// "/privacy" PrivacyPage and "/protocol" ProtocolPage. Called once at start-up, before the window.
void registerAccountScreens();
