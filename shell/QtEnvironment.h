// What the program sets up around Qt so that unattended runs stay quiet on stderr.
#pragma once

// Before the application object exists: gives Qt a private runtime folder of this user when
// the session has none (cron sets no XDG_RUNTIME_DIR), so that Qt has nothing to warn about.
void PrepareRuntimeFolder();

// Drops the one message that Qt's offscreen platform prints whenever a window fixes its size
// ("This plugin does not support propagateSizeHints()"); every other message still reaches
// stderr as before.
void FilterOffscreenNoise();
