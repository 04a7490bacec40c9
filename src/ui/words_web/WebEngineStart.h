#pragma once

// Readies the web engine before its first view exists (the picture search calls it; so does main, as
// early as it can). The engine's sandbox cannot start for root, and Chromium then ends the whole
// program; run as root, the engine goes without its sandbox, and the log says so.
namespace WebEngineStart {
void prepare();
// Whether prepare() turned the sandbox off (for the log and the tests).
bool sandboxDisabledForRoot();
} // namespace WebEngineStart
