// The program the user starts: sets the user's locale and hands the command
// line to the engine library.
#include "app/lua_main.h"
#include "app/user_locale.h"

int main(int argc, char** argv) {
  veldrin::app::MakeUserLocaleGlobal();
  return lua_main(argc, argv);
}
