#pragma once

namespace veldrin::audio {

// Sends SFML's error stream (sf::err()) to the log on "audio", one line per
// message at level 1, instead of standard error. Once per process; later
// calls do nothing. SFML's streaming threads write there too.
void RouteSfmlErrorsToLog();

}  // namespace veldrin::audio
