// What the program sets up around Qt so that unattended runs stay quiet on stdout and stderr.
#pragma once

// Before the application object exists: gives Qt a private runtime folder of this user when
// the session has none (cron sets no XDG_RUNTIME_DIR), so that Qt has nothing to warn about.
void PrepareRuntimeFolder();

// Drops the one message that Qt's offscreen platform prints whenever a window fixes its size
// ("This plugin does not support propagateSizeHints()"); every other message still reaches
// stderr as before.
void FilterOffscreenNoise();

// For "-scan" and "-report": standard output goes to /dev/null. These runs write nothing there
// themselves (their failures go to stderr), but the Samba libraries print some refusals there
// ("session setup failed: NT_STATUS_LOGON_FAILURE") besides the error they return, which the
// run reports on its own. Leaves standard output as it is when /dev/null cannot be opened. The
// real standard output is kept for a report whose output is named "/dev/stdout".
void SilenceStandardOutput();
